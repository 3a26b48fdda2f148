// The merge's process-wide buffers and the three exported merge functions. No lock
// guards the buffers: callers never run initMerge, mergeImages and deinitMerge at the
// same time.
#include <array>
#include <cstddef>

#include "hdrgpu.h"
#include "index_limits.h"
#include "merge_kernel.h"

namespace {

constexpr int channelCount = 3;

// The nine merge resources, null while unallocated.
struct MergeResources {
    unsigned char** imagePtrs;
    unsigned char** channelPtrs;
    float* responseImages;
    float** responsePtrs;
    float** responseChannelPtrs;
    float* weightSum;
    float* exposureWeights;
    float** exposureWeightPtrs;
    float** hdrChannelPtrs;
};
MergeResources resources{};

// What the held buffers were sized for; 0 while unallocated.
int heldPixels = 0;
int heldExposures = 0;

struct Slot {
    void** pointer;
    bool managed;  // cudaMallocManaged (the host fills it), else cudaMalloc
};

template <typename T>
Slot slot(T*& pointer, bool managed)
{
    return {reinterpret_cast<void**>(&pointer), managed};
}

// In allocation order, which is also the release order.
std::array<Slot, 9> slots()
{
    MergeResources& r = resources;
    return {slot(r.imagePtrs, true),       slot(r.channelPtrs, true),     slot(r.responseImages, false),
            slot(r.responsePtrs, true),    slot(r.responseChannelPtrs, true), slot(r.weightSum, false),
            slot(r.exposureWeights, false), slot(r.exposureWeightPtrs, true),  slot(r.hdrChannelPtrs, true)};
}

// A failure returned to the caller is also taken out of the runtime's last error, so
// that the caller's next call (which ends in cudaGetLastError) does not report it
// again as its own.
cudaError taken(cudaError status)
{
    if (status != cudaSuccess)
        (void)cudaGetLastError();
    return status;
}

} // namespace

cudaError initMerge(int pixelCount, int exposureCount, int channels)
{
    if (resources.imagePtrs)  // the held buffers may be in use: never pulled away
        return cudaErrorInvalidValue;
    if (pixelCount < 1 || exposureCount < 1 || channels != channelCount ||
        hdrgpu::reachesIndexLimit({channelCount, pixelCount}))
        return cudaErrorInvalidValue;

    // With 3P below 2^31 none of these products overflows 64 bits.
    const std::size_t P = static_cast<std::size_t>(pixelCount), N = static_cast<std::size_t>(exposureCount);
    const std::size_t Ch = channelCount, pointer = sizeof(void*);
    const std::array<std::size_t, 9> bytes = {N * pointer,           N * Ch * pointer, P * N * Ch * sizeof(float),
                                              N * pointer,           N * Ch * pointer, P * sizeof(float),
                                              P * N * sizeof(float), N * pointer,      Ch * pointer};
    const std::array<Slot, 9> table = slots();
    for (std::size_t i = 0; i < table.size(); ++i) {
        void* allocation = nullptr;
        const cudaError status = table[i].managed ? cudaMallocManaged(&allocation, bytes[i], cudaMemAttachGlobal)
                                                  : cudaMalloc(&allocation, bytes[i]);
        if (status != cudaSuccess)
            return deinitMerge(taken(status));
        if (!allocation)  // nothing to merge into: not a success
            return deinitMerge(cudaErrorMemoryAllocation);
        *table[i].pointer = allocation;
    }
    heldPixels = pixelCount;
    heldExposures = exposureCount;
    return cudaSuccess;
}

cudaError mergeImages(unsigned char* images, float* hdr, float* logResponse, float* logExposureTimes, float* weights,
                      int width, int height, int exposureCount, int channels, int /*levels*/, cudaStream_t stream)
{
    if (!images || !hdr || !logResponse || !logExposureTimes || !weights || channels != channelCount)
        return cudaErrorInvalidValue;
    // The kernel would index past the buffers initMerge sized.
    const long long pixels = width > 0 && height > 0 ? static_cast<long long>(width) * height : 0;
    if (!resources.imagePtrs || pixels > heldPixels || exposureCount < 0 || exposureCount > heldExposures)
        return cudaErrorInvalidValue;

    const int P = static_cast<int>(pixels);
    const dim3 block(64, 16, 1);
    // A width or height of 0 or less gives an empty or negative grid extent, which the
    // launch reports.
    const dim3 grid(static_cast<unsigned>((width + 63) / 64), static_cast<unsigned>((height + 15) / 16), 1);
    // The kernel's flat thread index is an int as well.
    if (P > 0 && hdrgpu::reachesIndexLimit({grid.x, block.x, grid.y, block.y}))
        return cudaErrorInvalidValue;

    // Every kernel on the device, the previous merge included, finishes before the
    // host rewrites the managed tables.
    if (const cudaError status = cudaDeviceSynchronize())
        return taken(status);

    MergeResources& r = resources;
    const std::ptrdiff_t imageElements = static_cast<std::ptrdiff_t>(P) * channelCount;
    for (int i = 0; i < exposureCount; ++i) {
        r.imagePtrs[i] = images + i * imageElements;
        for (int k = 0; k < channelCount; ++k)
            r.channelPtrs[channelCount * i + k] = r.imagePtrs[i] + k;
    }
    for (int i = 0; i < exposureCount; ++i) {
        r.responsePtrs[i] = r.responseImages + i * imageElements;
        for (int k = 0; k < channelCount; ++k)
            r.responseChannelPtrs[channelCount * i + k] = r.responsePtrs[i] + k;
    }
    for (int k = 0; k < channelCount; ++k)
        r.hdrChannelPtrs[k] = hdr + k;

#if defined(KELMORA_CUDA)
    // The GPU kernel accumulates into the weight sums and per-exposure weights. The CPU
    // backend's vector runs never read them (their sums stay in registers) and its
    // scalar tail clears its own few pixels', so the cpu flavour spares itself clearing
    // 4 (N + 1) bytes per pixel on every set.
    const std::size_t weightBytes = static_cast<std::size_t>(P) * sizeof(float);
    if (const cudaError status = cudaMemset(r.weightSum, 0, weightBytes))
        return taken(status);
    if (const cudaError status = cudaMemset(r.exposureWeights, 0, weightBytes * exposureCount))
        return taken(status);
#endif
    for (int i = 0; i < exposureCount; ++i)
        r.exposureWeightPtrs[i] = r.exposureWeights + static_cast<std::ptrdiff_t>(i) * P;

    hdrgpu::hdr::launchMerge(grid, block, stream,
                             {exposureCount, r.imagePtrs, r.channelPtrs, r.responsePtrs, r.responseChannelPtrs,
                              r.hdrChannelPtrs, logExposureTimes, logResponse, weights, r.weightSum,
                              r.exposureWeightPtrs, P});
    return cudaGetLastError();
}

cudaError deinitMerge(cudaError status)
{
    for (const Slot& s : slots()) {
        if (*s.pointer) {
            (void)taken(cudaFree(*s.pointer));  // nothing useful to do about a failed free
            *s.pointer = nullptr;
        }
    }
    heldPixels = 0;
    heldExposures = 0;
    return status;
}
