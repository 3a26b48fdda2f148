// Test controls of the CPU stand-in: what a test needs to make a GPU fail on purpose
// and to see what is still allocated. Not part of CUDA; never used by the station.
#pragma once

#include <cstddef>

#include "cuda_standin/export.h"

extern "C" {
// Frees every allocation, stream, event and registration, disarms every fault and
// restores the default device memory capacity. Call between tests.
CUDA_STANDIN_API void cudaStandinReset(void);

// Device memory capacity in bytes; device and managed allocations count against it.
CUDA_STANDIN_API void cudaStandinSetDeviceMemoryCapacity(size_t bytes);
CUDA_STANDIN_API size_t cudaStandinDeviceBytesInUse(void);
// Live tracked allocations of every kind (device, managed, page-locked host).
CUDA_STANDIN_API size_t cudaStandinLiveAllocations(void);
// Host ranges registered with the driver (cuMemHostRegister / cudaHostRegister).
CUDA_STANDIN_API size_t cudaStandinRegisteredHostRanges(void);

// Makes a later call of `callName` fail with `status` (a cudaError or CUresult value):
// the call after `skip` successful ones. Names are the exported names ("cudaMalloc",
// "cuMemAlloc_v2", ...), plus "cudaLaunchKernel" for a refused launch and
// "kernelExecution" for a kernel that fails while running (reported by the next
// synchronising call). Each arming fails one call.
CUDA_STANDIN_API void cudaStandinFailCall(const char* callName, int status, unsigned skip);
}
