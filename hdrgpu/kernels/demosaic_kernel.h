// Launchers of hdrgpu::bayer::MHCdemosaicPtr<3>, the Malvar-He-Cutler demosaic. Like
// a <<<>>> launch they report through cudaGetLastError.
#pragma once

#include "kelmora_cuda.h"

namespace hdrgpu::bayer {

// The kernel's parameters, in its order.
struct DemosaicArgs {
    unsigned char* src;   // Bayer frame, rows of `width` bytes
    unsigned char* dst;   // BGR output, pixel (x, y) at 3 * bytesPerPixel * (y * width + x)
    int width;
    int height;
    int bytesPerPixel;
    int2 sourceOffset;    // added to (x, y) to find the window centre in `src`
    int2 firstRed;        // coordinates of a red site: the Bayer phase
};

// Launches the kernel on `stream`: the pixels its grid covers are demosaiced. The cpu
// flavour runs the CPU backend (demosaic_cpu.cpp) over the same pixels, which gives the
// same bytes without emulating every GPU thread.
void launchMHCdemosaic(dim3 grid, dim3 block, cudaStream_t stream, const DemosaicArgs& args);

#if !defined(KELMORA_CUDA)
// The __global__ kernel itself, every GPU thread emulated: what a GPU runs, kept so
// that tests can hold the CPU backend to it.
void launchMHCdemosaicPerThread(dim3 grid, dim3 block, cudaStream_t stream, const DemosaicArgs& args);
#endif

} // namespace hdrgpu::bayer
