// The CPU stand-in's cost against plain host code: a 25 MB device-to-device copy
// against memcpy (should be about equal), and launching an empty kernel over a
// 1920x1080 grid of 8x8 blocks, per emulated thread and as 1080 row ranges (the form
// the kernels' CPU backends use).
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "kelmora_launch.h"

namespace {

constexpr size_t copyBytes = 25'000'000;

void DeviceToDeviceCopy_StandIn(benchmark::State& state)
{
    void *a = nullptr, *b = nullptr;
    cudaMalloc(&a, copyBytes);
    cudaMalloc(&b, copyBytes);
    cudaMemset(a, 1, copyBytes);
    cudaMemset(b, 2, copyBytes);
    for (auto _ : state) {
        if (cudaMemcpy(b, a, copyBytes, cudaMemcpyDeviceToDevice) != cudaSuccess)
            state.SkipWithError("copy failed");
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(state.iterations() * copyBytes);
    cudaFree(a);
    cudaFree(b);
}
BENCHMARK(DeviceToDeviceCopy_StandIn)->Unit(benchmark::kMicrosecond);

void DeviceToDeviceCopy_Baseline_memcpy(benchmark::State& state)
{
    std::vector<char> a(copyBytes, 1), b(copyBytes, 2);
    for (auto _ : state) {
        std::memcpy(b.data(), a.data(), copyBytes);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(state.iterations() * copyBytes);
}
BENCHMARK(DeviceToDeviceCopy_Baseline_memcpy)->Unit(benchmark::kMicrosecond);

__global__ void emptyKernel(int) {}

const dim3 fullHdBlocks((1920 + 7) / 8, (1080 + 7) / 8);
const dim3 block8x8(8, 8);

void EmptyKernel1080p_PerThread(benchmark::State& state)
{
    for (auto _ : state) {
        kelmora::launchKernel(emptyKernel, fullHdBlocks, block8x8, 0, nullptr, 0);
        if (cudaGetLastError() != cudaSuccess)
            state.SkipWithError("launch failed");
    }
}
BENCHMARK(EmptyKernel1080p_PerThread)->Unit(benchmark::kMicrosecond)->UseRealTime();

void EmptyKernel1080p_PerRow(benchmark::State& state)
{
    for (auto _ : state) {
        kelmora::launchRanges(fullHdBlocks, block8x8, nullptr, 1080, 1,
                              [](unsigned long long first, unsigned long long) { benchmark::DoNotOptimize(first); });
        if (cudaGetLastError() != cudaSuccess)
            state.SkipWithError("launch failed");
    }
}
BENCHMARK(EmptyKernel1080p_PerRow)->Unit(benchmark::kMicrosecond)->UseRealTime();

} // namespace
