// One frame's way to the device: GDTXSys2Dev of a 1920x1080 8-bit frame (a DVP copy
// framed by dvpBegin/dvpEnd, waiting for its completion) against a plain memcpy of
// the same bytes.
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "gdtx/gdtx.h"
#include "kelmora_cuda.h"

namespace {

constexpr std::uint32_t width = 1920, height = 1080;
constexpr std::size_t frameBytes = std::size_t{width} * height;

void Sys2Dev_GDTX(benchmark::State& state)
{
    void* sys[1] = {};
    GDTXBufferPair pair{};
    if (cudaSetDevice(0) != cudaSuccess || GDTXInit(0) != 0 ||
        GDTXAllocAndBindPairs(sys, &pair, width, height, 8, 1, nullptr) != 0) {
        state.SkipWithError("no GDTX pair (see the debug output)");
        return;
    }
    std::memset(sys[0], 7, frameBytes);
    for (auto _ : state) {
        if (GDTXSys2Dev(&pair, nullptr) != 0)
            state.SkipWithError("copy failed");
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(state.iterations() * frameBytes);
    GDTXBreakAndFreePairs(&pair, 1);
    GDTXDeinit();
}
BENCHMARK(Sys2Dev_GDTX)->Unit(benchmark::kMicrosecond);

void Sys2Dev_Baseline_memcpy(benchmark::State& state)
{
    std::vector<unsigned char> from(frameBytes, 7), to(frameBytes, 0);
    for (auto _ : state) {
        std::memcpy(to.data(), from.data(), frameBytes);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(state.iterations() * frameBytes);
}
BENCHMARK(Sys2Dev_Baseline_memcpy)->Unit(benchmark::kMicrosecond);

} // namespace
