// The weighted log-domain HDR merge (Debevec and Malik): per pixel and channel, the
// log response of each exposure's value minus its log exposure time, averaged with
// one weight per pixel and exposure, then exponentiated. One thread per pixel; every
// value a thread touches belongs to its own pixel, so nothing is shared.
#include <math.h>

#include "kelmora_launch.h"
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

template <int Channels>
__global__ void merge(int exposureCount, unsigned char** imagePtrs, unsigned char** channelPtrs, float** responsePtrs,
                      float** responseChannelPtrs, float** hdrChannelPtrs, float* logExposureTimes, float* logResponse,
                      float* weights, float* weightSum, float** exposureWeightPtrs, int pixelCount)
{
    static_assert(Channels == 3, "the images are packed BGR");
    const int p = flatIndex(blockIdx, threadIdx, gridDim, blockDim);
    if (p > pixelCount - 1)
        return;
    mergePixel<Channels>(MergeArgs{exposureCount, imagePtrs, channelPtrs, responsePtrs, responseChannelPtrs,
                                   hdrChannelPtrs, logExposureTimes, logResponse, weights, weightSum,
                                   exposureWeightPtrs, pixelCount},
                         p);
}

namespace {

void launchGlobal(dim3 grid, dim3 block, cudaStream_t stream, const MergeArgs& a)
{
    kelmora::launchKernel(merge<3>, grid, block, 0, stream, a.exposureCount, a.imagePtrs, a.channelPtrs,
                          a.responsePtrs, a.responseChannelPtrs, a.hdrChannelPtrs, a.logExposureTimes, a.logResponse,
                          a.weights, a.weightSum, a.exposureWeightPtrs, a.pixelCount);
}

} // namespace

void launchMerge(dim3 grid, dim3 block, cudaStream_t stream, const MergeArgs& args)
{
#if defined(KELMORA_CUDA)
    launchGlobal(grid, block, stream, args);
#else
    // Each row of a block's threads is a run of consecutive pixels.
    kelmora::launchBlocks(grid, block, 0, stream, [args](uint3 b, dim3 g, dim3 shape) {
        for (unsigned ty = 0; ty < shape.y; ++ty) {
            const int first = flatIndex(b, uint3{0, ty, 0}, g, shape);
            const int end = first + static_cast<int>(shape.x) < args.pixelCount ? first + static_cast<int>(shape.x)
                                                                                 : args.pixelCount;
            for (int p = first; p < end; ++p)
                mergePixel<3>(args, p);
        }
    });
#endif
}

#if !defined(KELMORA_CUDA)
void launchMergePerThread(dim3 grid, dim3 block, cudaStream_t stream, const MergeArgs& args)
{
    launchGlobal(grid, block, stream, args);
}
#endif

} // namespace hdrgpu::hdr
