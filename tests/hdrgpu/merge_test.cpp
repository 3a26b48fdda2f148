// mergeImages(): against OpenCV's MergeDebevec (same weighted log-domain merge with
// the same hat weights), against a plain scalar loop in the kernel's order of
// operations, and on hand-worked pixels.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/photo.hpp>

#include "gpu_test_support.h"
#include "hdrgpu.h"

namespace hdrgpu_test {
namespace {

// The device's expf may differ from the host's by up to 2 ulp; on the stand-in both
// are the same function.
#if defined(KELMORA_CUDA)
constexpr std::int64_t expUlps = 2;
#else
constexpr std::int64_t expUlps = 0;
#endif

// Distance in units in the last place, on the ordered line of float bit patterns.
std::int64_t ulpDistance(float a, float b)
{
    auto ordered = [](float f) {
        std::int32_t bits;
        std::memcpy(&bits, &f, sizeof bits);
        return bits < 0 ? std::int64_t{INT32_MIN} - bits : std::int64_t{bits};
    };
    return std::llabs(ordered(a) - ordered(b));
}

// The station's weights: z + 1 below 128, 256 - z from 128 on.
std::vector<float> hatWeights()
{
    std::vector<float> w(256);
    for (int z = 0; z < 256; ++z)
        w[z] = z < 128 ? z + 1.0f : 256.0f - z;
    return w;
}

// A linear camera with a different gain per channel (B, G, R), never 0.
float linearResponse(int z, int k)
{
    constexpr float gains[3] = {1.0f, 1.25f, 0.8f};
    return (z + 1.0f) * gains[k];
}

std::vector<float> logResponseTable()
{
    std::vector<float> table(768);
    for (int z = 0; z < 256; ++z)
        for (int k = 0; k < 3; ++k)
            table[3 * z + k] = std::log(linearResponse(z, k));
    return table;
}

struct ExposureSet {
    int width, height, count;
    std::vector<unsigned char> images;  // count packed BGR images, back to back
    std::vector<float> times;

    int pixels() const { return width * height; }
    const unsigned char* image(int i) const { return images.data() + static_cast<std::size_t>(i) * pixels() * 3; }
    std::vector<float> logTimes() const
    {
        std::vector<float> logs;
        for (float t : times)
            logs.push_back(std::log(t));
        return logs;
    }
};

std::vector<float> exposureTimes(int count)
{
    std::vector<float> times;
    for (int i = 0; i < count; ++i)
        times.push_back(0.001f * std::pow(1.8f, static_cast<float>(i)));
    return times;
}

ExposureSet randomSet(int width, int height, int count, unsigned seed)
{
    return {width, height, count, randomBytes(static_cast<std::size_t>(width) * height * 3 * count, seed),
            exposureTimes(count)};
}

// The merge one pixel at a time, in the kernel's order: channel weights summed from
// 0, divided by 3, fused multiply-adds, multiplication by the reciprocal, expf.
std::vector<float> scalarMerge(const ExposureSet& set, const std::vector<float>& logResponse,
                               const std::vector<float>& weights)
{
    const std::vector<float> logTimes = set.logTimes();
    std::vector<float> hdr(3 * static_cast<std::size_t>(set.pixels()));
    for (int p = 0; p < set.pixels(); ++p) {
        float sum = 0.0f, radiance[3] = {0.0f, 0.0f, 0.0f};
        for (int i = 0; i < set.count; ++i) {
            const unsigned char* bgr = set.image(i) + 3 * p;
            float w = 0.0f;
            for (int k = 0; k < 3; ++k)
                w += weights[bgr[k]];
            w = w / 3.0f;
            sum += w;
            for (int k = 0; k < 3; ++k)
                radiance[k] = std::fma(logResponse[3 * bgr[k] + k] - logTimes[i], w, radiance[k]);
        }
        const float reciprocal = 1.0f / sum;
        for (int k = 0; k < 3; ++k)
            hdr[3 * p + k] = std::exp(radiance[k] * reciprocal);
    }
    return hdr;
}

std::vector<float> openCvMerge(const ExposureSet& set)
{
    std::vector<cv::Mat> images;
    for (int i = 0; i < set.count; ++i)
        images.emplace_back(set.height, set.width, CV_8UC3, const_cast<unsigned char*>(set.image(i)));
    cv::Mat response(256, 1, CV_32FC3);
    for (int z = 0; z < 256; ++z)
        response.at<cv::Vec3f>(z) = cv::Vec3f(linearResponse(z, 0), linearResponse(z, 1), linearResponse(z, 2));
    cv::Mat hdr;
    cv::createMergeDebevec()->process(images, hdr, set.times, response);
    return std::vector<float>(hdr.ptr<float>(), hdr.ptr<float>() + hdr.total() * 3);
}

class MergeTest : public GpuTest {
protected:
    void TearDown() override
    {
        deinitMerge(cudaSuccess);
        GpuTest::TearDown();
    }

    // Merges `set` into a fresh output of 3P floats plus a tail, all NaN beforehand
    // (0xFF bytes) so that stale content or a write past pixel P - 1 shows.
    static cudaError_t merge(const ExposureSet& set, const std::vector<float>& weights, Managed<float>& hdr)
    {
        auto images = Managed<unsigned char>::copyOf(set.images);
        auto logTimes = Managed<float>::copyOf(set.logTimes());
        auto table = Managed<float>::copyOf(logResponseTable());
        auto weightTable = Managed<float>::copyOf(weights);
        const cudaError_t status = mergeImages(images.get(), hdr.get(), table.get(), logTimes.get(), weightTable.get(),
                                               set.width, set.height, set.count, 3, 256, nullptr);
        const cudaError_t done = cudaDeviceSynchronize();
        return status != cudaSuccess ? status : done;
    }

    static constexpr int tail = 16;
    static Managed<float> output(const ExposureSet& set)
    {
        return Managed<float>(3 * static_cast<std::size_t>(set.pixels()) + tail, 0xFF);
    }
    static void expectTailUntouched(const Managed<float>& hdr)
    {
        for (std::size_t i = hdr.size() - tail; i < hdr.size(); ++i)
            ASSERT_TRUE(std::isnan(hdr[i])) << "element " << i << " lies beyond the last pixel but was written";
    }
};

class MergeSets : public MergeTest, public ::testing::WithParamInterface<int> {};

// 67x43 is a multiple of neither 64 nor 16, so the launch has spare threads. The
// buffers are sized for more pixels and exposures than used, and two different sets
// are merged in a row through the same buffers.
TEST_P(MergeSets, AgreeWithOpenCvAndWithTheScalarLoop)
{
    const int count = GetParam();
    const ExposureSet sets[2] = {randomSet(67, 43, count, 100 + count), randomSet(67, 43, count, 200 + count)};
    const int P = sets[0].pixels();
    ASSERT_EQ(initMerge(P + 50, count + 1, 3), cudaSuccess);
    Managed<float> hdr[2] = {output(sets[0]), output(sets[1])};
    for (int s = 0; s < 2; ++s)
        ASSERT_EQ(merge(sets[s], hatWeights(), hdr[s]), cudaSuccess) << "set " << s;

    for (int s = 0; s < 2; ++s) {
        const auto openCv = openCvMerge(sets[s]);
        const auto scalar = scalarMerge(sets[s], logResponseTable(), hatWeights());
        for (int e = 0; e < 3 * P; ++e) {
            ASSERT_TRUE(std::isfinite(hdr[s][e])) << "set " << s << ", element " << e;
            ASSERT_NEAR(hdr[s][e], openCv[e], 1e-4 * std::fabs(openCv[e])) << "set " << s << ", element " << e;
            ASSERT_LE(ulpDistance(hdr[s][e], scalar[e]), expUlps)
                << "set " << s << ", element " << e << ": " << hdr[s][e] << " against " << scalar[e];
        }
        expectTailUntouched(hdr[s]);
    }
}

INSTANTIATE_TEST_SUITE_P(ExposureCounts, MergeSets, ::testing::Values(1, 2, 3, 5, 8, 20),
                         [](const auto& info) { return "N" + std::to_string(info.param); });

// With one exposure and a power-of-two weight the average is exact:
// E = expf(logResponse[3z + k] - logExposureTimes[0]).
TEST_F(MergeTest, SingleExposureWithPowerOfTwoWeightIsExactlyTheExponential)
{
    const ExposureSet set = randomSet(9, 7, 1, 7);
    ASSERT_EQ(initMerge(set.pixels(), 1, 3), cudaSuccess);
    const auto logResponse = logResponseTable();
    for (const float weight : {0.5f, 1.0f, 4.0f, 128.0f}) {
        Managed<float> hdr = output(set);
        ASSERT_EQ(merge(set, std::vector<float>(256, weight), hdr), cudaSuccess);
        for (int e = 0; e < 3 * set.pixels(); ++e) {
            const float expected = std::exp(logResponse[3 * set.images[e] + e % 3] - set.logTimes()[0]);
            ASSERT_LE(ulpDistance(hdr[e], expected), expUlps) << "weight " << weight << ", element " << e;
        }
    }
}

// One pixel worked out from E = exp(sum w_i (g(z) - ln t_i) / sum w_i) in double.
TEST_F(MergeTest, HandWorkedPixels)
{
    struct Case {
        const char* what;
        std::vector<std::vector<unsigned char>> exposures;  // BGR of the pixel in each exposure
    };
    const Case cases[] = {
        {"(0, 128, 255) weighs (1 + 128 + 1) / 3 in its exposure", {{0, 128, 255}, {128, 128, 128}}},
        {"all 0 in every exposure still weighs 1: finite", {{0, 0, 0}, {0, 0, 0}, {0, 0, 0}}},
        {"all 255 in every exposure still weighs 1: finite", {{255, 255, 255}, {255, 255, 255}}},
        {"mixed extremes", {{255, 0, 255}, {0, 255, 0}, {127, 128, 3}}},
    };
    ASSERT_EQ(initMerge(1, 3, 3), cudaSuccess);
    const auto weights = hatWeights();
    for (const Case& c : cases) {
        const int count = static_cast<int>(c.exposures.size());
        ExposureSet set{1, 1, count, {}, exposureTimes(count)};
        for (const auto& bgr : c.exposures)
            set.images.insert(set.images.end(), bgr.begin(), bgr.end());
        Managed<float> hdr = output(set);
        ASSERT_EQ(merge(set, weights, hdr), cudaSuccess) << c.what;
        for (int k = 0; k < 3; ++k) {
            double weighted = 0, weightSum = 0;
            for (int i = 0; i < set.count; ++i) {
                const auto& bgr = c.exposures[i];
                const double w = (double{weights[bgr[0]]} + weights[bgr[1]] + weights[bgr[2]]) / 3;
                weighted += w * (std::log(double{linearResponse(bgr[k], k)}) - std::log(double{set.times[i]}));
                weightSum += w;
            }
            const double expected = std::exp(weighted / weightSum);
            EXPECT_NEAR(hdr[k], expected, 1e-5 * expected) << c.what << ", channel " << k;
        }
    }
}

TEST_F(MergeTest, AllZeroWeightsGiveNaNEverywhere)
{
    const ExposureSet set = randomSet(5, 4, 3, 11);
    ASSERT_EQ(initMerge(set.pixels(), 3, 3), cudaSuccess);
    Managed<float> hdr(3 * set.pixels());  // zeros, so a NaN can only come from the merge
    ASSERT_EQ(merge(set, std::vector<float>(256, 0.0f), hdr), cudaSuccess);
    for (std::size_t e = 0; e < hdr.size(); ++e)
        EXPECT_TRUE(std::isnan(hdr[e])) << "element " << e << " is " << hdr[e];
}

} // namespace
} // namespace hdrgpu_test
