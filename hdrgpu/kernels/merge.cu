// The weighted log-domain HDR merge (Debevec and Malik): per pixel and channel, the
// log response of each exposure's value minus its log exposure time, averaged with
// one weight per pixel and exposure, then exponentiated. One thread per pixel; every
// value a thread touches belongs to its own pixel, so nothing is shared.
#include "kelmora_launch.h"
#include "merge_pixel.h"

namespace hdrgpu::hdr {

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

#if defined(KELMORA_CUDA)
void launchMerge(dim3 grid, dim3 block, cudaStream_t stream, const MergeArgs& args)
{
    launchGlobal(grid, block, stream, args);
}
#else
void launchMergePerThread(dim3 grid, dim3 block, cudaStream_t stream, const MergeArgs& args)
{
    launchGlobal(grid, block, stream, args);
}
#endif

} // namespace hdrgpu::hdr
