// One 1920x1080 exposure set of N = 3 or 20 frames: demosaic of every frame plus the
// merge, side by side in the same run:
//   HdrSet_hdrgpu          the library on the CPU stand-in, on the best SIMD target;
//   HdrSet_hdrgpu_Target   the same on each SIMD target the processor runs (label);
//   HdrSet_Baseline_OpenCV cv::cvtColor (Bayer to BGR) per frame, then MergeDebevec;
//                          its output images are reused (warm), the temporaries
//                          MergeDebevec makes inside are allocated afresh by each call;
//   HdrSet_Baseline_memcpy memcpy on two threads moving as many bytes as the set must
//                          read plus write (raw frames and BGR images read, BGR images
//                          and the HDR image written): half that count copied, since a
//                          copy reads and writes each byte. The memory floor.
// Frames are a linear camera's view of a smooth scene spanning about 1:2000 with
// texture and noise, GBRG mosaics, exposure times spanning a factor of 16.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>
#include <thread>
#include <vector>

#include <hwy/targets.h>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#include <opencv2/photo.hpp>

#include "hdrgpu.h"

namespace {

constexpr int width = 1920, height = 1080, pixels = width * height;

// Radiance of colour channel c (0 B, 1 G, 2 R) at (x, y): a diagonal ramp over three
// decades, ripples and a colour cast.
float radiance(int x, int y, int c)
{
    const float ramp = std::pow(10.0f, 3.3f * (x + 0.5f * y) / (width + 0.5f * height));
    const float ripple = 1.0f + 0.3f * std::sin(x * 0.05f) * std::cos(y * 0.07f);
    constexpr float cast[3] = {0.7f, 1.0f, 0.85f};
    return 0.05f * ramp * ripple * cast[c];
}

struct ExposureSet {
    int count;
    std::vector<float> times;
    std::vector<std::vector<unsigned char>> frames;  // GBRG mosaics

    explicit ExposureSet(int n) : count(n)
    {
        std::mt19937 random(42);
        std::normal_distribution<float> noise(0.0f, 1.5f);
        for (int i = 0; i < n; ++i) {
            times.push_back(std::pow(16.0f, n > 1 ? static_cast<float>(i) / static_cast<float>(n - 1) : 0.0f));
            std::vector<unsigned char> frame(pixels);
            for (int y = 0; y < height; ++y)
                for (int x = 0; x < width; ++x) {
                    const int c = y % 2 == 0 ? (x % 2 == 0 ? 1 : 0) : (x % 2 == 0 ? 2 : 1);
                    const float v = radiance(x, y, c) * times[i] + noise(random);
                    frame[y * width + x] = static_cast<unsigned char>(std::clamp(v, 0.0f, 255.0f));
                }
            frames.push_back(std::move(frame));
        }
    }

    // What the set reads plus what it writes, in bytes.
    double traffic() const
    {
        const double frames = double{pixels} * count, bgr = 3.0 * pixels * count, hdr = 12.0 * pixels;
        return frames + bgr + bgr + hdr;
    }
};

const ExposureSet& exposureSet(int n)
{
    static const ExposureSet three(3), twenty(20);
    return n == 3 ? three : twenty;
}

float linearResponse(int z) { return z + 1.0f; }

std::vector<float> hatWeights()
{
    std::vector<float> w(256);
    for (int z = 0; z < 256; ++z)
        w[z] = z < 128 ? z + 1.0f : 256.0f - z;
    return w;
}

void reportSets(benchmark::State& state)
{
    state.counters["sets/s"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * exposureSet(state.range(0)).traffic()));
}

template <typename T>
T* deviceCopy(const std::vector<T>& values)
{
    void* p = nullptr;
    cudaMalloc(&p, values.size() * sizeof(T));
    cudaMemcpy(p, values.data(), values.size() * sizeof(T), cudaMemcpyHostToDevice);
    return static_cast<T*>(p);
}

void runLibrary(benchmark::State& state)
{
    const ExposureSet& set = exposureSet(static_cast<int>(state.range(0)));
    const int n = set.count;
    std::vector<unsigned char> raw;
    for (const auto& f : set.frames)
        raw.insert(raw.end(), f.begin(), f.end());
    std::vector<float> logResponse(768), logTimes;
    for (int z = 0; z < 256; ++z)
        for (int k = 0; k < 3; ++k)
            logResponse[3 * z + k] = std::log(linearResponse(z));
    for (float t : set.times)
        logTimes.push_back(std::log(t));

    unsigned char* dRaw = deviceCopy(raw);
    unsigned char* dBgr = deviceCopy(std::vector<unsigned char>(3 * static_cast<size_t>(pixels) * n));
    float* dHdr = deviceCopy(std::vector<float>(3 * static_cast<size_t>(pixels)));
    float* dResponse = deviceCopy(logResponse);
    float* dTimes = deviceCopy(logTimes);
    float* dWeights = deviceCopy(hatWeights());
    if (initMerge(pixels, n, 3) != cudaSuccess)
        state.SkipWithError("initMerge failed");

    for (auto _ : state) {
        cudaError_t status = cudaSuccess;
        for (int i = 0; i < n && status == cudaSuccess; ++i)
            status = demosaic(dRaw + static_cast<size_t>(i) * pixels, dBgr + 3 * static_cast<size_t>(i) * pixels,
                              width, height, 1, 3, nullptr);
        if (status == cudaSuccess)
            status = mergeImages(dBgr, dHdr, dResponse, dTimes, dWeights, width, height, n, 3, 256, nullptr);
        if (status == cudaSuccess)
            status = cudaDeviceSynchronize();
        if (status != cudaSuccess) {
            state.SkipWithError(cudaGetErrorName(status));
            break;
        }
    }
    reportSets(state);
    deinitMerge(cudaSuccess);
    for (void* p : {static_cast<void*>(dRaw), static_cast<void*>(dBgr), static_cast<void*>(dHdr),
                    static_cast<void*>(dResponse), static_cast<void*>(dTimes), static_cast<void*>(dWeights)})
        cudaFree(p);
}

void HdrSet_hdrgpu(benchmark::State& state) { runLibrary(state); }
BENCHMARK(HdrSet_hdrgpu)->Arg(3)->Arg(20)->Unit(benchmark::kMillisecond)->UseRealTime();

// Argument 1: the index of the target in the processor's list, best first.
void HdrSet_hdrgpu_Target(benchmark::State& state)
{
    const std::vector<int64_t> targets = hwy::SupportedAndGeneratedTargets();
    const auto index = static_cast<std::size_t>(state.range(1));
    if (index >= targets.size()) {
        state.SkipWithError("the processor has no such target");
        for (auto _ : state) {
        }
        return;
    }
    hwy::SetSupportedTargetsForTest(targets[index]);
    state.SetLabel(hwy::TargetName(targets[index]));
    runLibrary(state);
    hwy::SetSupportedTargetsForTest(0);
}
BENCHMARK(HdrSet_hdrgpu_Target)
    ->ArgsProduct({{3, 20}, {0, 1, 2, 3, 4, 5}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

void HdrSet_Baseline_OpenCV(benchmark::State& state)
{
    const ExposureSet& set = exposureSet(static_cast<int>(state.range(0)));
    std::vector<cv::Mat> raw, bgr(set.count);
    for (const auto& f : set.frames)
        raw.emplace_back(height, width, CV_8UC1, const_cast<unsigned char*>(f.data()));
    cv::Mat response(256, 1, CV_32FC3), hdr;
    for (int z = 0; z < 256; ++z)
        response.at<cv::Vec3f>(z) = cv::Vec3f::all(linearResponse(z));
    const auto merge = cv::createMergeDebevec();

    for (auto _ : state) {
        for (int i = 0; i < set.count; ++i)
            cv::cvtColor(raw[i], bgr[i], cv::COLOR_BayerGR2BGR);  // OpenCV's name for GBRG
        merge->process(bgr, hdr, set.times, response);
        benchmark::DoNotOptimize(hdr.data);
    }
    reportSets(state);
}
BENCHMARK(HdrSet_Baseline_OpenCV)->Arg(3)->Arg(20)->Unit(benchmark::kMillisecond)->UseRealTime();

void HdrSet_Baseline_memcpy(benchmark::State& state)
{
    const auto bytes = static_cast<size_t>(exposureSet(static_cast<int>(state.range(0))).traffic() / 2);
    std::vector<char> from(bytes, 1), to(bytes, 2);
    const size_t half = bytes / 2;
    for (auto _ : state) {
        std::thread other([&] { std::memcpy(to.data() + half, from.data() + half, bytes - half); });
        std::memcpy(to.data(), from.data(), half);
        other.join();
        benchmark::ClobberMemory();
    }
    reportSets(state);
}
BENCHMARK(HdrSet_Baseline_memcpy)->Arg(3)->Arg(20)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
