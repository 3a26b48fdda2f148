// The exported demosaic: argument checks and the launch shape of the demosaic kernel.
#include "demosaic_kernel.h"
#include "hdrgpu.h"
#include "index_limits.h"

cudaError demosaic(unsigned char* src, unsigned char* dst, int width, int height, int bytesPerPixel, int channels,
                   cudaStream_t stream)
{
    // A null frame, a non-positive pixel stride or an output past 2^31 bytes would
    // make the kernel write outside `dst`.
    if (channels != 3 || !src || !dst || bytesPerPixel < 1)
        return cudaErrorInvalidValue;
    if (width > 0 && height > 0 && hdrgpu::reachesIndexLimit({3, width, height, bytesPerPixel}))
        return cudaErrorInvalidValue;

    // A width or height of 0 or less gives an empty or negative grid extent, which the
    // launch reports.
    const dim3 grid(static_cast<unsigned>((width + 7) / 8), static_cast<unsigned>((height + 7) / 8), 1);
    const dim3 block(8, 8, 1);
    // The station's frames are GBRG: the first red site is (0, 1).
    hdrgpu::bayer::launchMHCdemosaic(grid, block, stream,
                                     {src, dst, width, height, bytesPerPixel, make_int2(0, 0), make_int2(0, 1)});
    return cudaGetLastError();
}
