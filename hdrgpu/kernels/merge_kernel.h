// Launchers of hdrgpu::hdr::merge<3>, the weighted log-domain HDR merge. Like a
// <<<>>> launch they report through cudaGetLastError.
#pragma once

#include "kelmora_cuda.h"

namespace hdrgpu::hdr {

// The kernel's parameters, in its order. N = exposureCount, P = pixelCount, k a
// channel (0 B, 1 G, 2 R).
struct MergeArgs {
    int exposureCount;
    unsigned char** imagePtrs;    // N packed BGR images
    unsigned char** channelPtrs;  // entry 3i + k = imagePtrs[i] + k
    float** responsePtrs;         // N scratch images of 3 floats per pixel
    float** responseChannelPtrs;  // entry 3i + k = responsePtrs[i] + k
    float** hdrChannelPtrs;       // entry k = HDR output + k
    float* logExposureTimes;      // N floats
    float* logResponse;           // 256 x 3 floats, element 3z + k
    float* weights;               // 256 floats
    float* weightSum;             // P floats, zero on entry
    float** exposureWeightPtrs;   // N images of P floats, zero on entry
    int pixelCount;
};

// Launches the kernel on `stream`; thread index p handles pixel p, threads beyond
// P - 1 do nothing. The cpu flavour runs the CPU backend (merge_cpu.cpp) over the same
// pixels: the same HDR values, but it leaves the per-exposure responses, weights and
// weight sums (scratch that no caller reads) unwritten.
void launchMerge(dim3 grid, dim3 block, cudaStream_t stream, const MergeArgs& args);

#if !defined(KELMORA_CUDA)
// The __global__ kernel itself, every GPU thread emulated: what a GPU runs, kept so
// that tests can hold the CPU backend to it.
void launchMergePerThread(dim3 grid, dim3 block, cudaStream_t stream, const MergeArgs& args);
#endif

} // namespace hdrgpu::hdr
