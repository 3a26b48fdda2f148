// Malvar-He-Cutler demosaicing: each missing colour of a pixel is a fixed 5x5
// gradient-corrected filter of the Bayer mosaic. One thread per output pixel, reading
// the mosaic straight from global memory; nothing is shared between threads.
#include <math.h>

#include "demosaic_kernel.h"
#include "kelmora_launch.h"

namespace hdrgpu::bayer {

namespace {

// Round half to even, then saturate to 0..255. Comparisons rather than fminf/fmaxf,
// which g++ leaves as library calls.
__host__ __device__ __forceinline__ unsigned char toByte(float value)
{
    const float rounded = rintf(value);
    return static_cast<unsigned char>(rounded < 0.0f ? 0.0f : rounded > 255.0f ? 255.0f : rounded);
}

__host__ __device__ __forceinline__ float sample(const unsigned char* src, int width, int sx, int sy, int dx, int dy)
{
    return static_cast<float>(src[(sy + dy) * width + (sx + dx)]);
}

} // namespace

// Output pixel (x, y). Pixels whose 5x5 window would leave the frame are not written,
// so no coordinate is ever clamped.
template <int Channels>
__host__ __device__ __forceinline__ void demosaicPixel(const DemosaicArgs& args, int x, int y)
{
    if (x < 2 || x >= args.width - 2 || y < 2 || y >= args.height - 2)
        return;
    const int sx = x + args.sourceOffset.x, sy = y + args.sourceOffset.y, w = args.width;
    const float centre = sample(args.src, w, sx, sy, 0, 0);
    const float diagonal = sample(args.src, w, sx, sy, -1, -1) + sample(args.src, w, sx, sy, -1, 1) +
                           sample(args.src, w, sx, sy, 1, -1) + sample(args.src, w, sx, sy, 1, 1);
    const float vertical2 = sample(args.src, w, sx, sy, 0, -2) + sample(args.src, w, sx, sy, 0, 2);
    const float vertical1 = sample(args.src, w, sx, sy, 0, -1) + sample(args.src, w, sx, sy, 0, 1);
    const float horizontal2 = sample(args.src, w, sx, sy, -2, 0) + sample(args.src, w, sx, sy, 2, 0);
    const float horizontal1 = sample(args.src, w, sx, sy, -1, 0) + sample(args.src, w, sx, sy, 1, 0);

    // The filter weights in eighths, applied as exact binary fractions: every term is
    // a multiple of 1/16 below 512, so each step is exact in any order.
    const float cross = fmaf(-0.125f, vertical2 + horizontal2, fmaf(0.25f, vertical1 + horizontal1, 0.5f * centre));
    const float checker = fmaf(-0.1875f, vertical2 + horizontal2, fmaf(0.25f, diagonal, 0.75f * centre));
    const float alongRow =
        fmaf(0.5f, horizontal1, fmaf(0.0625f, vertical2, fmaf(-0.125f, diagonal + horizontal2, 0.625f * centre)));
    const float alongColumn =
        fmaf(0.5f, vertical1, fmaf(0.0625f, horizontal2, fmaf(-0.125f, diagonal + vertical2, 0.625f * centre)));

    // Site parities: (0, 0) red, (1, 1) blue, otherwise green with red to the sides
    // (a = 1) or blue to the sides (a = 0).
    const int a = (x + args.firstRed.x) & 1;
    const int b = (y + args.firstRed.y) & 1;
    float blue, green, red;
    if (a == b) {
        green = cross;
        red = a ? checker : centre;
        blue = a ? centre : checker;
    } else {
        green = centre;
        red = a ? alongRow : alongColumn;
        blue = a ? alongColumn : alongRow;
    }
    unsigned char* out = args.dst + Channels * args.bytesPerPixel * (y * args.width + x);
    out[0] = toByte(blue);
    out[1] = toByte(green);
    out[2] = toByte(red);
}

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

void launchMHCdemosaic(dim3 grid, dim3 block, cudaStream_t stream, const DemosaicArgs& args)
{
#if defined(KELMORA_CUDA)
    launchGlobal(grid, block, stream, args);
#else
    // Each block's pixels as plain row loops (threads along z would only repeat them).
    kelmora::launchBlocks(grid, block, 0, stream, [args](uint3 b, dim3, dim3 shape) {
        for (unsigned ty = 0; ty < shape.y; ++ty)
            for (unsigned tx = 0; tx < shape.x; ++tx)
                demosaicPixel<3>(args, static_cast<int>(b.x * shape.x + tx), static_cast<int>(b.y * shape.y + ty));
    });
#endif
}

#if !defined(KELMORA_CUDA)
void launchMHCdemosaicPerThread(dim3 grid, dim3 block, cudaStream_t stream, const DemosaicArgs& args)
{
    launchGlobal(grid, block, stream, args);
}
#endif

} // namespace hdrgpu::bayer
