// Malvar-He-Cutler demosaicing: each missing colour of a pixel is a fixed 5x5
// gradient-corrected filter of the Bayer mosaic. One thread per output pixel, reading
// the mosaic straight from global memory; nothing is shared between threads.
#include "demosaic_pixel.h"
#include "kelmora_launch.h"

namespace hdrgpu::bayer {

template <int Channels>
__global__ void MHCdemosaicPtr(unsigned char* src, unsigned char* dst, int width, int height, int bytesPerPixel,
                               int2 sourceOffset, int2 firstRed)
{
    static_assert(Channels == 3, "the output is packed BGR");
    const int x = static_cast<int>(blockIdx.x * blockDim.x + threadIdx.x);
    const int y = static_cast<int>(blockIdx.y * blockDim.y + threadIdx.y);
    demosaicPixel<Channels>(DemosaicArgs{src, dst, width, height, bytesPerPixel, sourceOffset, firstRed}, x, y);
}

namespace {

void launchGlobal(dim3 grid, dim3 block, cudaStream_t stream, const DemosaicArgs& args)
{
    kelmora::launchKernel(MHCdemosaicPtr<3>, grid, block, 0, stream, args.src, args.dst, args.width, args.height,
                          args.bytesPerPixel, args.sourceOffset, args.firstRed);
}

} // namespace

#if defined(KELMORA_CUDA)
void launchMHCdemosaic(dim3 grid, dim3 block, cudaStream_t stream, const DemosaicArgs& args)
{
    launchGlobal(grid, block, stream, args);
}
#else
void launchMHCdemosaicPerThread(dim3 grid, dim3 block, cudaStream_t stream, const DemosaicArgs& args)
{
    launchGlobal(grid, block, stream, args);
}
#endif

} // namespace hdrgpu::bayer
