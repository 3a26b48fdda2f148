// The radiometric yardstick of the station's HDR values: an exposure set merged the way
// the processing thread merges it (demosaic, then the merge with the response's tables),
// held against the simulated scene's true radiance with one global scale fitted, since
// a response curve fixes radiance only up to scale.
#pragma once

#include <algorithm>
#include <cmath>
#include <optional>
#include <vector>

#include <opencv2/core.hpp>

#include "hdrgpu.h"
#include "kelmora_cuda.h"
#include "merge_tables.h"

// The demosaiced frames of a set (width x height x 3 bytes each) and its merge.
struct MergedSet {
    std::vector<std::vector<unsigned char>> bgr;
    std::vector<float> hdr;  // width x height x 3 floats, B, G, R
};

inline MergedSet mergeSet(const std::vector<const unsigned char*>& frames, int width, int height,
                          const cv::Mat& curve, const std::optional<ResponseLevels>& levels,
                          const std::vector<float>& exposureTimes)
{
    const int n = static_cast<int>(frames.size());
    const std::size_t pixels = static_cast<std::size_t>(width) * height;
    MergedSet out;
    unsigned char *raw = nullptr, *images = nullptr;
    float *hdr = nullptr, *logResponse = nullptr, *logTimes = nullptr, *weights = nullptr;
    cudaMalloc(reinterpret_cast<void**>(&raw), pixels);
    cudaMallocManaged(reinterpret_cast<void**>(&images), n * pixels * 3, cudaMemAttachGlobal);
    cudaMallocManaged(reinterpret_cast<void**>(&hdr), pixels * 12, cudaMemAttachGlobal);
    cudaMallocManaged(reinterpret_cast<void**>(&logResponse), mergeResponseFloats * sizeof(float), cudaMemAttachGlobal);
    cudaMallocManaged(reinterpret_cast<void**>(&logTimes), n * sizeof(float), cudaMemAttachGlobal);
    cudaMallocManaged(reinterpret_cast<void**>(&weights), mergeLevels * sizeof(float), cudaMemAttachGlobal);
    cudaMemset(images, 0, n * pixels * 3);  // the demosaic leaves the outermost rows and columns alone
    for (int k = 0; k < n; ++k) {
        cudaMemcpy(raw, frames[k], pixels, cudaMemcpyHostToDevice);
        EXPECT_EQ(demosaic(raw, images + k * pixels * 3, width, height, 1, 3, nullptr), cudaSuccess);
        cudaDeviceSynchronize();
        out.bgr.emplace_back(images + k * pixels * 3, images + (k + 1) * pixels * 3);
    }
    fillLogResponse(curve, logResponse);
    fillLogExposureTimes(exposureTimes, logTimes);
    fillMergeWeights(weights, levels);
    EXPECT_EQ(initMerge(static_cast<int>(pixels), n, 3), cudaSuccess);
    EXPECT_EQ(mergeImages(images, hdr, logResponse, logTimes, weights, width, height, n, 3, mergeLevels, nullptr),
              cudaSuccess);
    cudaDeviceSynchronize();
    out.hdr.assign(hdr, hdr + pixels * 3);
    deinitMerge(cudaSuccess);
    for (void* p : {static_cast<void*>(raw), static_cast<void*>(images), static_cast<void*>(hdr),
                    static_cast<void*>(logResponse), static_cast<void*>(logTimes), static_cast<void*>(weights)})
        cudaFree(p);
    return out;
}

struct Accuracy {
    double median = 0, p95 = 0;   // of |relative error|, over the measured values
    std::size_t measured = 0;     // values (pixel and colour) measured
    std::size_t nonFinite = 0;    // over the whole image
};

// The values measured: each (pixel and colour, away from the two-pixel border the
// demosaic leaves) whose best exposure (the longest that reads at most 223) reads 32 or
// more, so that neither 8-bit steps nor clipping decide the figure.
inline std::vector<bool> measuredValues(const MergedSet& merged, int width, int height,
                                        const std::vector<float>& exposureTimes)
{
    std::vector<int> byTime(exposureTimes.size());
    for (std::size_t k = 0; k < byTime.size(); ++k)
        byTime[k] = static_cast<int>(k);
    std::sort(byTime.begin(), byTime.end(), [&](int i, int j) { return exposureTimes[i] > exposureTimes[j]; });
    std::vector<bool> measured(merged.hdr.size(), false);
    for (int y = 2; y < height - 2; ++y)
        for (int x = 2; x < width - 2; ++x)
            for (int c = 0; c < 3; ++c) {
                const std::size_t i = (static_cast<std::size_t>(y) * width + x) * 3 + c;
                for (int k : byTime)
                    if (merged.bgr[k][i] <= 223) {
                        measured[i] = merged.bgr[k][i] >= 32;
                        break;
                    }
            }
    return measured;
}

// |relative error| over the values `measured` marks, one global scale fitted (the mean
// of the log ratio), and the non-finite values of the whole image.
inline Accuracy measureAccuracy(const MergedSet& merged, const std::vector<float>& truth,
                                const std::vector<bool>& measured)
{
    Accuracy a;
    std::vector<double> logRatio;
    for (std::size_t i = 0; i < merged.hdr.size(); ++i) {
        const float v = merged.hdr[i];
        a.nonFinite += !std::isfinite(v);
        if (measured[i] && std::isfinite(v) && v > 0 && truth[i] > 0)
            logRatio.push_back(std::log(v / truth[i]));
    }
    a.measured = logRatio.size();
    if (logRatio.empty())
        return a;
    double mean = 0;
    for (double r : logRatio)
        mean += r / logRatio.size();
    std::vector<double> error;
    for (double r : logRatio)
        error.push_back(std::fabs(std::exp(r - mean) - 1));
    auto quantile = [&](double q) {
        auto k = error.begin() + static_cast<std::ptrdiff_t>(q * (error.size() - 1));
        std::nth_element(error.begin(), k, error.end());
        return *k;
    };
    a.median = quantile(0.5);
    a.p95 = quantile(0.95);
    return a;
}
