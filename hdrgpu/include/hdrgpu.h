// The GPU image-processing library: Bayer demosaicing and the HDR merge of an exposure
// set. Callers bind these four functions by their C++ signatures, so the parameter
// types are part of the interface. Every array lies in memory the GPU can address
// (cudaMalloc or cudaMallocManaged); the library never copies image data between host
// and device, selects no device (it works on the calling thread's current one) and
// writes no log. Every function returns a CUDA runtime status, 0 for success; the
// library's own refusals are cudaErrorInvalidValue (1).
#pragma once

#include "kelmora_cuda.h"

#define HDRGPU_API __attribute__((visibility("default")))

// Demosaics one 8-bit GBRG Bayer frame `src` (width x height bytes, rows of `width`)
// into BGR: pixel (x, y) is written at byte 3 * bytesPerPixel * (y * width + x) of
// `dst`. The two outermost rows and columns keep what `dst` held; frames of width or
// height 4 or less get nothing written.
// Refuses (1, nothing launched, `dst` untouched): channels other than 3, a null `src`
// or `dst`, bytesPerPixel below 1, or an output reaching 2^31 bytes. A width or height
// of 0 or less is reported by the launch (cudaErrorInvalidConfiguration).
// Any thread; no shared state. Queues one kernel on `stream` and returns without
// waiting; the result includes any earlier error that cudaGetLastError still held.
HDRGPU_API cudaError demosaic(unsigned char* src, unsigned char* dst, int width, int height, int bytesPerPixel,
                              int channels, cudaStream_t stream);

// Allocates the merge buffers for frames of up to pixelCount pixels and up to
// exposureCount exposures; channels must be 3.
// Refuses (1, nothing allocated) sizes below 1, channels other than 3, 3 * pixelCount
// reaching 2^31, and a second call while buffers are held: a repeated initMerge
// without deinitMerge keeps the buffers it already holds untouched and returns 1,
// because they may belong to a merge in progress; call deinitMerge first to resize.
// When an allocation fails, everything allocated so far is freed and that
// allocation's error is returned (a null pointer reported as success counts as
// cudaErrorMemoryAllocation).
// Never concurrently with mergeImages or deinitMerge (the buffers are process-wide).
HDRGPU_API cudaError initMerge(int pixelCount, int exposureCount, int channels);

// Merges exposureCount packed BGR images, back to back in `images` (image i at byte
// i * width * height * 3), into `hdr`: width * height pixels of three floats B, G, R,
// E = exp(sum_i w_i * (logResponse[3z + k] - logExposureTimes[i]) / sum_i w_i), with
// w_i the mean of weights[z] over the pixel's three values in exposure i.
// logResponse holds 256 x 3 floats, weights 256 floats; `levels` is not used.
// Refuses (1, before any synchronisation, `hdr` untouched): a null array, channels
// other than 3, no initMerge in force, and a merge larger than initMerge's sizes
// (width * height above its pixelCount, exposureCount above its exposureCount or
// negative). A width or height of 0 or less is reported by the launch.
// Blocks in cudaDeviceSynchronize until every kernel on the device has finished (so
// the host may rewrite the shared pointer tables), then queues the merge on `stream`
// and returns without waiting. An error of earlier device work is returned from that
// synchronisation. Never concurrently with initMerge or deinitMerge.
HDRGPU_API cudaError mergeImages(unsigned char* images, float* hdr, float* logResponse, float* logExposureTimes,
                                 float* weights, int width, int height, int exposureCount, int channels, int levels,
                                 cudaStream_t stream);

// Frees whatever merge buffers are held and returns `status` unchanged, so that a
// caller can end with `return deinitMerge(status);`. Safe to call at any time and
// more than once. Never concurrently with initMerge or mergeImages.
HDRGPU_API cudaError deinitMerge(cudaError status);
