// The CUDA runtime calls the station makes, under CUDA's public names, types and
// error numbers, implemented on the CPU by libcuda_standin. Only what the station
// calls is here; anything else should fail to compile rather than silently differ.
#pragma once

#include <cstddef>

#include "cuda_standin/export.h"
#include "cuda_standin/vector_types.h"

// The runtime's public error numbers. Those at 0 to 3, 100, 101, 400, 712, 713, 801 and 999 equal
// the driver's CUresult for the same kind of failure in driver_api.h; 9, 12, 17, 21, 35, 209, 600,
// 700 and 719 exist only on the runtime side.
enum cudaError {
    cudaSuccess = 0,
    cudaErrorInvalidValue = 1,
    cudaErrorMemoryAllocation = 2,
    cudaErrorInitializationError = 3,
    cudaErrorInvalidConfiguration = 9,
    cudaErrorInvalidPitchValue = 12,
    cudaErrorInvalidDevicePointer = 17,
    cudaErrorInvalidMemcpyDirection = 21,
    cudaErrorInsufficientDriver = 35,
    cudaErrorNoDevice = 100,
    cudaErrorInvalidDevice = 101,
    cudaErrorNoKernelImageForDevice = 209,
    cudaErrorInvalidResourceHandle = 400,
    cudaErrorNotReady = 600,
    cudaErrorIllegalAddress = 700,
    cudaErrorHostMemoryAlreadyRegistered = 712,
    cudaErrorHostMemoryNotRegistered = 713,
    cudaErrorLaunchFailure = 719,
    cudaErrorNotSupported = 801,
    cudaErrorUnknown = 999,
};
typedef enum cudaError cudaError_t;

// cudaMemcpyDefault lets the runtime infer the direction from where the two pointers live.
enum cudaMemcpyKind {
    cudaMemcpyHostToHost = 0,
    cudaMemcpyHostToDevice = 1,
    cudaMemcpyDeviceToHost = 2,
    cudaMemcpyDeviceToDevice = 3,
    cudaMemcpyDefault = 4,
};

struct CUstream_st;
// The same type as the driver's CUstream.
typedef struct CUstream_st* cudaStream_t;

// The legacy and per-thread default streams are fixed small values, not allocations; they and a
// null stream are accepted as valid without a lookup.
#define cudaStreamLegacy ((cudaStream_t)0x1)
#define cudaStreamPerThread ((cudaStream_t)0x2)
#define cudaStreamDefault 0x00
#define cudaStreamNonBlocking 0x01
// Flags for cudaMallocManaged; merge.cpp passes cudaMemAttachGlobal, which makes the memory
// reachable from every stream.
#define cudaMemAttachGlobal 0x01
#define cudaMemAttachHost 0x02

extern "C" {
CUDA_STANDIN_API cudaError_t cudaGetDeviceCount(int* count);
CUDA_STANDIN_API cudaError_t cudaSetDevice(int device);
CUDA_STANDIN_API cudaError_t cudaGetDevice(int* device);
// Waits for all prior device work; a kernel that fails while running is reported by this or
// another synchronising call.
CUDA_STANDIN_API cudaError_t cudaDeviceSynchronize(void);
CUDA_STANDIN_API cudaError_t cudaMemGetInfo(size_t* freeBytes, size_t* totalBytes);

CUDA_STANDIN_API cudaError_t cudaMalloc(void** devPtr, size_t size);
CUDA_STANDIN_API cudaError_t cudaMallocManaged(void** devPtr, size_t size, unsigned int flags);
CUDA_STANDIN_API cudaError_t cudaMallocHost(void** ptr, size_t size);
CUDA_STANDIN_API cudaError_t cudaFree(void* devPtr);
CUDA_STANDIN_API cudaError_t cudaFreeHost(void* ptr);

CUDA_STANDIN_API cudaError_t cudaMemset(void* devPtr, int value, size_t count);
CUDA_STANDIN_API cudaError_t cudaMemcpy(void* dst, const void* src, size_t count, enum cudaMemcpyKind kind);
CUDA_STANDIN_API cudaError_t cudaMemcpyAsync(void* dst, const void* src, size_t count, enum cudaMemcpyKind kind,
                                             cudaStream_t stream);

CUDA_STANDIN_API cudaError_t cudaStreamCreate(cudaStream_t* stream);
CUDA_STANDIN_API cudaError_t cudaStreamCreateWithFlags(cudaStream_t* stream, unsigned int flags);
CUDA_STANDIN_API cudaError_t cudaStreamDestroy(cudaStream_t stream);
CUDA_STANDIN_API cudaError_t cudaStreamSynchronize(cudaStream_t stream);

// cudaGetLastError returns the calling thread's last error and resets it to cudaSuccess;
// cudaPeekAtLastError returns it and leaves it set.
CUDA_STANDIN_API cudaError_t cudaGetLastError(void);
CUDA_STANDIN_API cudaError_t cudaPeekAtLastError(void);
CUDA_STANDIN_API const char* cudaGetErrorString(cudaError_t error);
CUDA_STANDIN_API const char* cudaGetErrorName(cudaError_t error);
}
