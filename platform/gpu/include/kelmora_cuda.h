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
