// The exposure ratios on synthetic sets of a scene whose radiance is known: linear and
// gamma cameras, each colour of the mosaic with its own response, sets too dark to
// measure, and exposures in any order.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <functional>
#include <optional>
#include <random>
#include <vector>

#include <opencv2/core.hpp>

#include "exposure_ratios.h"
#include "merge_tables.h"

namespace {

// The raw value a camera gives for exposure `e` (radiance x time) on a colour channel
// (0 blue, 1 green, 2 red), before rounding and clipping.
using Camera = std::function<double(double e, int channel)>;

double linear(double e, int) { return e; }
// A camera with a gamma of 2.2, that reaches 255 at the same exposure as the linear one.
double gamma22(double e, int) { return 255 * std::pow(e / 255, 1 / 2.2); }
// A different gamma for each colour: only a response read per colour linearises it.
double gammaPerColour(double e, int channel)
{
    const double gammas[] = {1.5, 1.0, 2.2};
    return 255 * std::pow(e / 255, 1 / gammas[channel]);
}

// The response curve that undoes `camera`, entry 0 kept above 0.
cv::Mat responseOf(const Camera& camera)
{
    cv::Mat curve(mergeLevels, 1, CV_32FC3);
    for (int z = 0; z < mergeLevels; ++z)
        for (int c = 0; c < 3; ++c) {
            // The camera is increasing: bisect for the exposure that gives z.
            double low = 0, high = 1e4;
            for (int i = 0; i < 60; ++i)
                (camera((low + high) / 2, c) < z ? low : high) = (low + high) / 2;
            curve.at<cv::Vec3f>(z)[c] = static_cast<float>(std::max(high, 1e-3));
        }
    return curve;
}

// GBRG: red at even x and odd y, blue at odd x and even y.
int channelAt(int x, int y) { return x % 2 == 0 && y % 2 == 1 ? 2 : x % 2 == 1 && y % 2 == 0 ? 0 : 1; }

// A scene of radiances spread evenly in log between `darkest` and 300 times it (per
// second of exposure time), shuffled over the frame so that every colour sees every
// level; each colour (B, G, R) scaled by its share of the light; with shot noise as a
// sensor's (variance = signal) if `noisy`.
struct Scene {
    double darkest = 2;
    std::array<double, 3> colours{1, 1, 1};
    bool noisy = false;
    double radiance(int x, int y) const
    {
        const double u = ((x * 7919 + y * 104729) % 1009) / 1009.0;
        return colours[channelAt(x, y)] * darkest * std::pow(300.0, u);
    }
};

std::vector<ExposureRatio> ratiosOf(const Scene& scene, const Camera& camera, const cv::Mat& curve,
                                    const std::vector<float>& times, int width, int height)
{
    std::vector<std::vector<unsigned char>> frames(times.size(), std::vector<unsigned char>(std::size_t(width) * height));
    std::vector<const unsigned char*> pointers;
    std::mt19937 random(3);
    std::normal_distribution<double> normal;
    for (std::size_t k = 0; k < times.size(); ++k) {
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x) {
                double e = scene.radiance(x, y) * times[k];
                if (scene.noisy)
                    e += std::sqrt(e) * normal(random);
                const double z = std::round(camera(std::max(e, 0.0), channelAt(x, y)));
                frames[k][std::size_t(y) * width + x] = static_cast<unsigned char>(std::clamp(z, 0.0, 255.0));
            }
        pointers.push_back(frames[k].data());
    }
    return measureExposureRatios(pointers, width, height, curve, times);
}

TEST(ExposureRatios, MeasuredRatiosOfSyntheticSets)
{
    const cv::Mat linearCurve = linearResponseCurve();
    constexpr double right = 0.01;  // measured within 1 % of the expected ratio
    const struct {
        const char* name;
        Scene scene;
        Camera camera;
        cv::Mat curve;
        std::vector<float> times;
        int width, height;
        // Per pair: the measured ratio (nullopt: none), how close it must be (right:
        // within 1 %, else off by more than that share).
        std::vector<std::optional<double>> measured;
        double closeness;
    } cases[] = {
        {"linear frames 4x apart", {}, linear, linearCurve, {0.25f, 1, 4}, 320, 240, {4.0, 4.0}, right},
        {"a gamma camera read with its own response", {}, gamma22, responseOf(gamma22), {1, 4, 16}, 320, 240,
         {4.0, 4.0}, right},
        {"each colour with its own gamma, sampled on a sparse grid", {}, gammaPerColour, responseOf(gammaPerColour),
         {1, 4, 16}, 640, 480, {4.0, 4.0}, right},
        // The others dark: a colour read with another's response would be off.
        {"red light alone", {2, {0, 0, 1}}, gammaPerColour, responseOf(gammaPerColour), {1, 4}, 640, 480, {4.0},
         right},
        {"green light alone", {2, {0, 1, 0}}, gammaPerColour, responseOf(gammaPerColour), {1, 4}, 640, 480, {4.0},
         right},
        {"blue light alone", {2, {1, 0, 0}}, gammaPerColour, responseOf(gammaPerColour), {1, 4}, 640, 480, {4.0},
         right},
        {"a gamma camera merged with the linear curve is clearly off", {}, gamma22, linearCurve, {1, 4, 16}, 320, 240,
         {std::pow(4.0, 1 / 2.2), std::pow(4.0, 1 / 2.2)}, right},
        // Choosing pixels by each noisy value would read these several percent low.
        {"a noisy camera, 4x apart", {2, {1, 1, 1}, true}, linear, linearCurve, {1, 4}, 640, 480, {4.0}, right},
        {"a noisy camera, 10x apart", {2, {1, 1, 1}, true}, linear, linearCurve, {1, 10}, 640, 480, {10.0}, right},
        {"exposures in any order", {}, linear, linearCurve, {4, 1, 8}, 320, 240, {0.25, 8.0}, right},
        {"a scene too dark to measure well in the short exposure", {0.01, {1, 1, 1}}, linear, linearCurve, {1, 4}, 320, 240,
         {std::nullopt}, right},
    };
    for (const auto& c : cases) {
        const auto got = ratiosOf(c.scene, c.camera, c.curve, c.times, c.width, c.height);
        ASSERT_EQ(got.size(), c.times.size() - 1) << c.name;
        for (std::size_t k = 0; k < got.size(); ++k) {
            EXPECT_FLOAT_EQ(got[k].expected, c.times[k + 1] / c.times[k]) << c.name << ", pair " << k;
            ASSERT_EQ(got[k].measured.has_value(), c.measured[k].has_value()) << c.name << ", pair " << k;
            if (!c.measured[k]) {
                EXPECT_LT(got[k].samples, ratioSampleMinimum) << c.name << ", pair " << k;
                continue;
            }
            EXPECT_GE(got[k].samples, ratioSampleMinimum) << c.name << ", pair " << k;
            EXPECT_NEAR(*got[k].measured / *c.measured[k], 1, c.closeness) << c.name << ", pair " << k;
        }
    }
    // The gamma camera read as linear is off by far more than the warning's 5 %.
    const auto off = ratiosOf({}, gamma22, linearCurve, {1, 4}, 320, 240);
    ASSERT_TRUE(off[0].measured);
    EXPECT_LT(*off[0].measured, 0.9 * off[0].expected);
}

// The samples counted: pixels well measured in both exposures, and a ratio only from
// ratioSampleMinimum of them; no pairs where none can be formed.
TEST(ExposureRatios, SamplesAndPairs)
{
    const cv::Mat linearCurve = linearResponseCurve();
    auto ratiosOfFlat = [&](std::vector<unsigned char> values, int width, int height, const cv::Mat& curve,
                            std::vector<float> times, WellMeasuredWindow window = {}) {
        std::vector<std::vector<unsigned char>> frames;
        std::vector<const unsigned char*> pointers;
        for (unsigned char v : values)
            frames.emplace_back(std::size_t(width) * height, v);
        for (const auto& f : frames)
            pointers.push_back(f.data());
        return measureExposureRatios(pointers, width, height, curve, times, window);
    };
    const struct {
        const char* name;
        std::vector<ExposureRatio> got;
        std::vector<ExposureRatio> expected;
    } cases[] = {
        {"fewer samples than the minimum", ratiosOfFlat({20, 80}, 7, 7, linearCurve, {1, 4}), {{std::nullopt, 4, 49}}},
        {"the minimum", ratiosOfFlat({20, 80}, 10, 5, linearCurve, {1, 4}), {{4.0, 4, 50}}},
        {"the window's low end is well measured", ratiosOfFlat({16, 64}, 10, 5, linearCurve, {1, 4}),
         {{4.0, 4, 50}}},
        {"below the window", ratiosOfFlat({15, 80}, 10, 5, linearCurve, {1, 4}), {{std::nullopt, 4, 0}}},
        {"above the window", ratiosOfFlat({20, 240}, 10, 5, linearCurve, {1, 4}), {{std::nullopt, 4, 0}}},
        {"a narrower window", ratiosOfFlat({20, 80}, 10, 5, linearCurve, {1, 4}, {30, 200}), {{std::nullopt, 4, 0}}},
        {"one exposure", ratiosOfFlat({80}, 10, 5, linearCurve, {1}), {}},
        {"an empty frame", ratiosOfFlat({20, 80}, 0, 5, linearCurve, {1, 4}), {}},
        {"a time missing", ratiosOfFlat({20, 80}, 10, 5, linearCurve, {1}), {}},
        {"a time not above 0", ratiosOfFlat({20, 80}, 10, 5, linearCurve, {1, 0}), {}},
        {"a response of another shape", ratiosOfFlat({20, 80}, 10, 5, cv::Mat(10, 1, CV_32FC3), {1, 4}), {}},
        {"a response at 0 measures nothing",
         ratiosOfFlat({20, 80}, 10, 5, cv::Mat(mergeLevels, 1, CV_32FC3, cv::Scalar::all(0)), {1, 4}),
         {{std::nullopt, 4, 0}}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.got, c.expected) << c.name;
}

// A camera's levels narrow the window to 16 values in from each; never beyond the default.
TEST(ExposureRatios, WindowOfACameraWithLevels)
{
    const struct {
        std::optional<ResponseLevels> levels;
        int low, high;
    } cases[] = {{std::nullopt, 16, 239}, {{{8, 250}}, 24, 234}, {{{0, 255}}, 16, 239}, {{{40, 200}}, 56, 184}};
    for (const auto& c : cases) {
        const WellMeasuredWindow w = wellMeasuredWindow(c.levels);
        EXPECT_EQ(w.low, c.low);
        EXPECT_EQ(w.high, c.high);
    }
}

TEST(ExposureRatios, Text)
{
    const struct {
        std::vector<ExposureRatio> ratios;
        const char* text;
    } cases[] = {
        {{{4.0, 4, 900}, {4.0123, 4, 800}}, "exposure ratios: 4.00 4.01 (expected 4, 4)"},
        {{{std::nullopt, 16, 3}, {0.2549, 0.25f, 800}}, "exposure ratios: - 0.25 (expected 16, 0.25)"},
        {{{1.4142, std::sqrt(2.0), 900}, {333.3, 1000 / 3.0, 900}, {3.9996, 3.9996, 900}},
         "exposure ratios: 1.41 333.30 4.00 (expected 1.41, 333, 4)"},
        {{{std::nullopt, 0.0314159, 0}, {std::nullopt, 12345, 0}}, "exposure ratios: - - (expected 0.0314, 12300)"},
        {{}, ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(exposureRatiosText(c.ratios), c.text);
}

} // namespace
