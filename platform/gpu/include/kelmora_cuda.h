// The one header through which the station's code reaches CUDA: the real runtime and
// driver headers in the `cuda` flavour, the CPU stand-in's in the `cpu` flavour.
#pragma once

#if defined(KELMORA_CUDA)
#include <cuda.h>
#include <cuda_runtime.h>
#else
#include "cuda_standin/driver_api.h"
#include "cuda_standin/keywords.h"
#include "cuda_standin/runtime_api.h"
#endif

// Whether device memory is host memory (the CPU stand-in): the host may read what a
// kernel wrote, once it has finished, without a copy.
#if defined(KELMORA_CUDA)
inline constexpr bool deviceMemoryIsHostMemory = false;
#else
inline constexpr bool deviceMemoryIsHostMemory = true;
#endif
