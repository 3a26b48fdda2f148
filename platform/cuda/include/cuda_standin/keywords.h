// CUDA's kernel keywords and built-in index variables for kernels compiled by g++.
// The indices are per host thread: the grid runner sets them before it calls a
// kernel body, so kernels read them exactly as on a GPU.
#pragma once

#include "cuda_standin/export.h"
#include "cuda_standin/vector_types.h"

#define __global__
#define __device__
#define __host__
#define __forceinline__ inline __attribute__((always_inline))

#define CUDA_STANDIN_TLS CUDA_STANDIN_API __attribute__((tls_model("initial-exec")))
extern thread_local uint3 blockIdx CUDA_STANDIN_TLS;
extern thread_local uint3 threadIdx CUDA_STANDIN_TLS;
extern thread_local dim3 blockDim CUDA_STANDIN_TLS;
extern thread_local dim3 gridDim CUDA_STANDIN_TLS;
