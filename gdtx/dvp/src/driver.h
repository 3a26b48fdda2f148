// The CUDA driver entry points the layer (and GDTX's device allocations) use,
// resolved by name from the driver library at initialisation, so that libGDTX.so
// loads on machines without a driver and fails there with a status instead.
#pragma once

#include <string>

#include "kelmora_cuda.h"

namespace dvp {

#define DVP_DRIVER_CALLS(X)                                                                                        \
    X(cuInit)                                                                                                      \
    X(cuGetExportTable)                                                                                            \
    X(cuDeviceGetCount)                                                                                            \
    X(cuDeviceGetAttribute)                                                                                        \
    X(cuCtxGetCurrent)                                                                                             \
    X(cuCtxGetDevice)                                                                                              \
    X(cuCtxPushCurrent_v2)                                                                                         \
    X(cuCtxPopCurrent_v2)                                                                                          \
    X(cuMemAlloc_v2)                                                                                               \
    X(cuMemFree_v2)                                                                                                \
    X(cuMemHostRegister_v2)                                                                                        \
    X(cuMemHostUnregister)                                                                                         \
    X(cuMemcpyHtoDAsync_v2)                                                                                        \
    X(cuMemcpyDtoHAsync_v2)                                                                                        \
    X(cuStreamCreate)                                                                                              \
    X(cuStreamDestroy_v2)                                                                                          \
    X(cuEventCreate)                                                                                               \
    X(cuEventRecord)                                                                                               \
    X(cuEventSynchronize)                                                                                          \
    X(cuEventDestroy_v2)

struct DriverApi {
#define DVP_DRIVER_MEMBER(name) decltype(&::name) name = nullptr;
    DVP_DRIVER_CALLS(DVP_DRIVER_MEMBER)
#undef DVP_DRIVER_MEMBER
};

// Loads the driver library and resolves every call; on failure says why in `error`
// and leaves nothing loaded.
bool loadDriver(DriverApi& api, void** library, std::string& error);
void unloadDriver(void* library);

} // namespace dvp
