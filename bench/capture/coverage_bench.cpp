// What the exposure coverage and the exposure ratios of one 1920x1080, N = 3 set cost
// the acquisition thread, beside the copy of the same three frames into the GPU frame ring that it starts for
// every set anyway. Both cycle over the board's 19 sets, so that the frames come from
// memory as they do in a capture, not from a warm cache.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <vector>

#include "exposure_coverage.h"
#include "exposure_ratios.h"
#include "merge_tables.h"

namespace {

constexpr int width = 1920, height = 1080, exposures = 3, boardSets = 19;
constexpr std::size_t frameBytes = std::size_t{width} * height;

// The board's buffers: noise over the whole range, with clipped pixels at both ends.
struct BoardBuffers {
    BoardBuffers() : bytes(frameBytes * exposures * boardSets)
    {
        std::mt19937 random(7);
        std::uniform_int_distribution<int> value(-40, 295);
        for (auto& b : bytes)
            b = static_cast<unsigned char>(std::clamp(value(random), 0, 255));
    }
    const unsigned char* frame(int set, int k) const { return bytes.data() + (std::size_t(set) * exposures + k) * frameBytes; }
    std::vector<unsigned char> bytes;
};

void BM_CoverageOfOneSet(benchmark::State& state)
{
    static const BoardBuffers board;
    int set = 0;
    for (auto _ : state) {
        const unsigned char* frames[exposures] = {board.frame(set, 0), board.frame(set, 1), board.frame(set, 2)};
        benchmark::DoNotOptimize(measureExposureCoverage(frames, width, height));
        set = (set + 1) % boardSets;
    }
}
BENCHMARK(BM_CoverageOfOneSet)->Unit(benchmark::kMicrosecond);

void BM_ExposureRatiosOfOneSet(benchmark::State& state)
{
    static const BoardBuffers board;
    const cv::Mat response = linearResponseCurve();
    const float times[exposures] = {0.001f, 0.004f, 0.016f};
    int set = 0;
    for (auto _ : state) {
        const unsigned char* frames[exposures] = {board.frame(set, 0), board.frame(set, 1), board.frame(set, 2)};
        benchmark::DoNotOptimize(measureExposureRatios(frames, width, height, response, times));
        set = (set + 1) % boardSets;
    }
}
BENCHMARK(BM_ExposureRatiosOfOneSet)->Unit(benchmark::kMicrosecond);

void BM_BaselineCopyOneSet(benchmark::State& state)
{
    static const BoardBuffers board;
    std::vector<unsigned char> ring(frameBytes * exposures);
    int set = 0;
    for (auto _ : state) {
        for (int k = 0; k < exposures; ++k)
            std::memcpy(ring.data() + k * frameBytes, board.frame(set, k), frameBytes);
        benchmark::ClobberMemory();
        set = (set + 1) % boardSets;
    }
}
BENCHMARK(BM_BaselineCopyOneSet)->Unit(benchmark::kMicrosecond);

} // namespace
