// The demosaic's per-pixel arithmetic, shared by the CUDA kernel and the CPU backend:
// the reference every backend is held to, bit for bit.
#pragma once

#include <math.h>

#include "demosaic_kernel.h"

namespace hdrgpu::bayer {

namespace detail {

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

} // namespace detail

// Output pixel (x, y). Pixels whose 5x5 window would leave the frame are not written,
// so no coordinate is ever clamped.
template <int Channels>
__host__ __device__ __forceinline__ void demosaicPixel(const DemosaicArgs& args, int x, int y)
{
    if (x < 2 || x >= args.width - 2 || y < 2 || y >= args.height - 2)
        return;
    const int sx = x + args.sourceOffset.x, sy = y + args.sourceOffset.y, w = args.width;
    const float centre = detail::sample(args.src, w, sx, sy, 0, 0);
    const float diagonal = detail::sample(args.src, w, sx, sy, -1, -1) + detail::sample(args.src, w, sx, sy, -1, 1) +
                           detail::sample(args.src, w, sx, sy, 1, -1) + detail::sample(args.src, w, sx, sy, 1, 1);
    const float vertical2 = detail::sample(args.src, w, sx, sy, 0, -2) + detail::sample(args.src, w, sx, sy, 0, 2);
    const float vertical1 = detail::sample(args.src, w, sx, sy, 0, -1) + detail::sample(args.src, w, sx, sy, 0, 1);
    const float horizontal2 = detail::sample(args.src, w, sx, sy, -2, 0) + detail::sample(args.src, w, sx, sy, 2, 0);
    const float horizontal1 = detail::sample(args.src, w, sx, sy, -1, 0) + detail::sample(args.src, w, sx, sy, 1, 0);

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
    out[0] = detail::toByte(blue);
    out[1] = detail::toByte(green);
    out[2] = detail::toByte(red);
}

} // namespace hdrgpu::bayer
