// Kernel launches on the CPU. A launch is checked as a GPU checks it (shape, stream;
// errors through cudaGetLastError), then every block of the grid is run, blocks spread
// over the cores; or, for a kernel's CPU backend, a range of items of its own choosing
// (rows, pixels) is shared out over the cores under the same checks. The launch returns when the grid has run: finishing early is a valid
// schedule under CUDA's ordering rules.
#pragma once

#include <cstddef>

#include "cuda_standin/export.h"
#include "cuda_standin/runtime_api.h"

// Called once per block, on any of the runner's threads; `context` is the launcher's.
typedef void (*CudaStandinBlockFunction)(void* context, uint3 block, dim3 grid, dim3 blockShape);
// Called with disjoint chunks [first, end) that together cover the launch's range.
typedef void (*CudaStandinRangeFunction)(void* context, unsigned long long first, unsigned long long end);

extern "C" {
// Returns the launch's error as cudaGetLastError will report it (and records it there).
CUDA_STANDIN_API cudaError_t cudaStandinLaunchGrid(dim3 grid, dim3 block, size_t sharedBytes, cudaStream_t stream,
                                                   CudaStandinBlockFunction runBlock, void* context);
// The launch of `grid` x `block` checked as above, then [0, count) run in chunks whose
// edges are multiples of `alignment` (so that chunks written by different cores do not
// share cache lines).
CUDA_STANDIN_API cudaError_t cudaStandinLaunchRanges(dim3 grid, dim3 block, cudaStream_t stream,
                                                     unsigned long long count, unsigned long long alignment,
                                                     CudaStandinRangeFunction run, void* context);
}
