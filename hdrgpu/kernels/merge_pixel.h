// The merge's per-pixel arithmetic, shared by the CUDA kernel and the CPU backend: the
// reference every backend is held to, bit for bit.
#pragma once

#include <math.h>

#include "merge_kernel.h"

namespace hdrgpu::hdr {

// Pixel p through all exposures. The running sums stay in registers and each buffer
// of `args` is written once (they hold the intermediate values on return); the
// arithmetic order fixes every rounding.
template <int Channels>
__host__ __device__ __forceinline__ void mergePixel(const MergeArgs& args, int p)
{
    const int element = Channels * p;
    float hdr[Channels];
    for (int k = 0; k < Channels; ++k)
        hdr[k] = 0.0f;
    float weightSum = args.weightSum[p];
    for (int i = 0; i < args.exposureCount; ++i) {
        float weight = args.exposureWeightPtrs[i][p];
        float logResponse[Channels];
        for (int k = 0; k < Channels; ++k) {
            const int z = args.imagePtrs[i][element + k];
            logResponse[k] = args.logResponse[Channels * z + k];
            args.responsePtrs[i][element + k] = logResponse[k];
            weight += args.weights[args.channelPtrs[Channels * i + k][element]];
        }
        // One weight per pixel and exposure, the mean over its channels.
        weight = weight / static_cast<float>(Channels);
        args.exposureWeightPtrs[i][p] = weight;
        weightSum += weight;
        for (int k = 0; k < Channels; ++k)
            hdr[k] = fmaf(logResponse[k] - args.logExposureTimes[i], weight, hdr[k]);
    }
    // A zero weight sum has no fallback: the result is NaN or infinite.
    weightSum = 1.0f / weightSum;
    args.weightSum[p] = weightSum;
    for (int k = 0; k < Channels; ++k)
        args.hdrChannelPtrs[k][element] = expf(hdr[k] * weightSum);
}

// The flat thread index of a launch whose z extents are 1: distinct for every thread,
// from 0 to the thread count - 1 (the caller keeps that count within int).
__host__ __device__ __forceinline__ int flatIndex(uint3 block, uint3 thread, dim3 grid, dim3 shape)
{
    return static_cast<int>(((block.y * shape.y + thread.y) * grid.x + block.x) * shape.x + thread.x);
}

} // namespace hdrgpu::hdr
