// One 1920x1080 set of N = 3 frames as the processing thread handles it (demosaic of
// each frame, merge) until its HDR image is in host memory for delivery, three ways
// side by side in the same run, timed in wall time and in the process's CPU time:
//   HdrToHost_Baseline_cudaMemcpy  merge into a device buffer, then cudaMemcpy of the
//                                  25 MB image to the host (a plain memcpy on the
//                                  CPU stand-in);
//   HdrToHost_CopyOnTwoThreads     the same, the copy split over two threads (what a
//                                  parallel copy in the stand-in would do);
//   HdrToHost_MergeIntoHostImage   merge straight into the host image, then wait for
//                                  the merge (the cpu flavour's way).
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <random>
#include <thread>
#include <vector>

#include "hdrgpu.h"

namespace {

constexpr int width = 1920, height = 1080, exposures = 3;
constexpr std::size_t pixels = std::size_t{width} * height, hdrBytes = 12 * pixels;

template <typename T>
T* deviceArray(std::size_t count)
{
    void* p = nullptr;
    return cudaMalloc(&p, count * sizeof(T)) == cudaSuccess ? static_cast<T*>(p) : nullptr;
}

enum class ToHost { cudaMemcpy, copyOnTwoThreads, mergeIntoHostImage };

void copyOnTwoThreads(float* to, const float* from)
{
    const std::size_t half = hdrBytes / 2;
    std::thread other([&] { std::memcpy(to, from, half); });
    std::memcpy(reinterpret_cast<char*>(to) + half, reinterpret_cast<const char*>(from) + half, hdrBytes - half);
    other.join();
}

void runSet(benchmark::State& state, ToHost way)
{
    unsigned char* raw = deviceArray<unsigned char>(pixels * exposures);
    unsigned char* bgr = deviceArray<unsigned char>(3 * pixels * exposures);
    float* deviceHdr = deviceArray<float>(3 * pixels);
    float* logResponse = deviceArray<float>(768);
    float* logTimes = deviceArray<float>(exposures);
    float* weights = deviceArray<float>(256);
    const std::unique_ptr<float[]> hostHdr(new float[3 * pixels]());
    if (!raw || !bgr || !deviceHdr || !logResponse || !logTimes || !weights ||
        initMerge(static_cast<int>(pixels), exposures, 3) != cudaSuccess) {
        state.SkipWithError("allocation failed");
        return;
    }
    std::mt19937 random(7);
    for (std::size_t i = 0; i < pixels * exposures; ++i)
        raw[i] = static_cast<unsigned char>(random());
    std::memset(bgr, 0, 3 * pixels * exposures);
    for (int z = 0; z < 256; ++z) {
        for (int k = 0; k < 3; ++k)
            logResponse[3 * z + k] = std::log(z + 1.0f);
        weights[z] = z < 128 ? z + 1.0f : 256.0f - z;
    }
    for (int i = 0; i < exposures; ++i)
        logTimes[i] = 1.4f * i;

    float* merged = way == ToHost::mergeIntoHostImage ? hostHdr.get() : deviceHdr;
    for (auto _ : state) {
        cudaError_t status = cudaSuccess;
        for (int i = 0; i < exposures && status == cudaSuccess; ++i)
            status = demosaic(raw + i * pixels, bgr + 3 * i * pixels, width, height, 1, 3, nullptr);
        if (status == cudaSuccess)
            status = mergeImages(bgr, merged, logResponse, logTimes, weights, width, height, exposures, 3, 256,
                                 nullptr);
        if (status == cudaSuccess) {
            if (way == ToHost::cudaMemcpy)
                status = cudaMemcpy(hostHdr.get(), deviceHdr, hdrBytes, cudaMemcpyDeviceToHost);
            else if ((status = cudaDeviceSynchronize()) == cudaSuccess && way == ToHost::copyOnTwoThreads)
                copyOnTwoThreads(hostHdr.get(), deviceHdr);
        }
        if (status != cudaSuccess) {
            state.SkipWithError(cudaGetErrorName(status));
            break;
        }
        benchmark::DoNotOptimize(hostHdr[0]);
    }
    state.counters["sets/s"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
    deinitMerge(cudaSuccess);
    for (void* p : {static_cast<void*>(raw), static_cast<void*>(bgr), static_cast<void*>(deviceHdr),
                    static_cast<void*>(logResponse), static_cast<void*>(logTimes), static_cast<void*>(weights)})
        cudaFree(p);
}

void HdrToHost_Baseline_cudaMemcpy(benchmark::State& state) { runSet(state, ToHost::cudaMemcpy); }
void HdrToHost_CopyOnTwoThreads(benchmark::State& state) { runSet(state, ToHost::copyOnTwoThreads); }
void HdrToHost_MergeIntoHostImage(benchmark::State& state) { runSet(state, ToHost::mergeIntoHostImage); }

BENCHMARK(HdrToHost_Baseline_cudaMemcpy)->Unit(benchmark::kMillisecond)->UseRealTime()->MeasureProcessCPUTime();
BENCHMARK(HdrToHost_CopyOnTwoThreads)->Unit(benchmark::kMillisecond)->UseRealTime()->MeasureProcessCPUTime();
BENCHMARK(HdrToHost_MergeIntoHostImage)->Unit(benchmark::kMillisecond)->UseRealTime()->MeasureProcessCPUTime();

} // namespace
