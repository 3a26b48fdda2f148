// Names and texts of the errors the stand-in can return, as CUDA words them.
#include "cuda_standin/driver_api.h"
#include "cuda_standin/runtime_api.h"

namespace {

// A null name means the code has no name in that API, and lookup treats the row as absent for it.
struct ErrorText {
    int code;
    const char* runtimeName;
    const char* driverName;
    const char* text;
};

// One row per code; rows carry both names where the runtime and driver codes share a number.
constexpr ErrorText errorTexts[] = {
    {0, "cudaSuccess", "CUDA_SUCCESS", "no error"},
    {1, "cudaErrorInvalidValue", "CUDA_ERROR_INVALID_VALUE", "invalid argument"},
    {2, "cudaErrorMemoryAllocation", "CUDA_ERROR_OUT_OF_MEMORY", "out of memory"},
    {3, "cudaErrorInitializationError", "CUDA_ERROR_NOT_INITIALIZED", "initialization error"},
    {9, "cudaErrorInvalidConfiguration", nullptr, "invalid configuration argument"},
    {12, "cudaErrorInvalidPitchValue", nullptr, "invalid pitch argument"},
    {17, "cudaErrorInvalidDevicePointer", nullptr, "invalid device pointer"},
    {21, "cudaErrorInvalidMemcpyDirection", nullptr, "invalid copy direction for memcpy"},
    {35, "cudaErrorInsufficientDriver", nullptr, "CUDA driver version is insufficient for CUDA runtime version"},
    {100, "cudaErrorNoDevice", "CUDA_ERROR_NO_DEVICE", "no CUDA-capable device is detected"},
    {101, "cudaErrorInvalidDevice", "CUDA_ERROR_INVALID_DEVICE", "invalid device ordinal"},
    {201, nullptr, "CUDA_ERROR_INVALID_CONTEXT", "invalid device context"},
    {209, "cudaErrorNoKernelImageForDevice", nullptr, "no kernel image is available for execution on the device"},
    {400, "cudaErrorInvalidResourceHandle", "CUDA_ERROR_INVALID_HANDLE", "invalid resource handle"},
    {500, nullptr, "CUDA_ERROR_NOT_FOUND", "named symbol not found"},
    {600, "cudaErrorNotReady", nullptr, "device not ready"},
    {700, "cudaErrorIllegalAddress", nullptr, "an illegal memory access was encountered"},
    {712, "cudaErrorHostMemoryAlreadyRegistered", "CUDA_ERROR_HOST_MEMORY_ALREADY_REGISTERED",
     "part or all of the requested memory range is already mapped"},
    {713, "cudaErrorHostMemoryNotRegistered", "CUDA_ERROR_HOST_MEMORY_NOT_REGISTERED",
     "pointer does not correspond to a registered memory region"},
    {719, "cudaErrorLaunchFailure", nullptr, "unspecified launch failure"},
    {801, "cudaErrorNotSupported", "CUDA_ERROR_NOT_SUPPORTED", "operation not supported"},
    {999, "cudaErrorUnknown", "CUDA_ERROR_UNKNOWN", "unknown error"},
};

// Linear scan: lookup(201, false) finds the row but it has no runtime name, so the result is null.
const ErrorText* lookup(int code, bool driver)
{
    for (const ErrorText& e : errorTexts)
        if (e.code == code && (driver ? e.driverName : e.runtimeName))
            return &e;
    return nullptr;
}

} // namespace

extern "C" {

const char* cudaGetErrorString(cudaError_t error)
{
    const ErrorText* e = lookup(error, false);
    // Codes with no runtime row, driver-only ones like 201 included, get a fixed fallback text.
    return e ? e->text : "unrecognized error code";
}

const char* cudaGetErrorName(cudaError_t error)
{
    const ErrorText* e = lookup(error, false);
    // Any code without a runtime name falls back to the name of code 999.
    return e ? e->runtimeName : "cudaErrorUnknown";
}

CUresult cuGetErrorName(CUresult error, const char** name)
{
    const ErrorText* e = lookup(error, true);
    // Unlike the runtime calls, an unknown code fails and *name is left unchanged; code 9 does,
    // since it has no driver name.
    if (!name || !e)
        return CUDA_ERROR_INVALID_VALUE;
    *name = e->driverName;
    return CUDA_SUCCESS;
}

CUresult cuGetErrorString(CUresult error, const char** text)
{
    const ErrorText* e = lookup(error, true);
    // Code 700 has a text but no driver name, so it fails here too.
    if (!text || !e)
        return CUDA_ERROR_INVALID_VALUE;
    *text = e->text;
    return CUDA_SUCCESS;
}

} // extern "C"
