#include "exposure_ratios.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>

#include "exposure_coverage.h"
#include "merge_tables.h"

namespace {

// The response channel (B, G, R) of the mosaic's colour at (x, y).
int channelAt(int x, int y)
{
    if (x % 2 == 0 && y % 2 == 1)
        return 2;  // red
    if (x % 2 == 1 && y % 2 == 0)
        return 0;  // blue
    return 1;
}

// Per channel, the linear value of each raw value that is not clipped (1 to 254); 0 for
// the clipped ones and for entries of the response no ratio can be taken of (not
// finite, not above 0).
using LinearTable = std::array<std::array<float, mergeLevels>, 3>;

LinearTable linearTable(const cv::Mat& responseCurve)
{
    LinearTable table{};
    for (int z = 1; z < mergeLevels - 1; ++z) {
        const auto& entry = responseCurve.at<cv::Vec3f>(z);
        for (int c = 0; c < 3; ++c)
            table[c][z] = std::isfinite(entry[c]) && entry[c] > 0 ? entry[c] : 0;
    }
    return table;
}

// The window in linear units, per channel.
struct LinearWindow {
    std::array<float, 3> low, high;
};

LinearWindow linearWindow(const cv::Mat& responseCurve, WellMeasuredWindow window)
{
    const auto& low = responseCurve.at<cv::Vec3f>(std::clamp(window.low, 0, mergeLevels - 1));
    const auto& high = responseCurve.at<cv::Vec3f>(std::clamp(window.high, 0, mergeLevels - 1));
    return {{low[0], low[1], low[2]}, {high[0], high[1], high[2]}};
}

// A pixel neither exposure of a pair clips, in linear units.
struct PairSample {
    float before, after;  // exposures k and k + 1
    std::uint8_t channel;
    bool wellMeasured;  // both raw values inside the window
};

bool onePositiveTimePerFrame(std::span<const float> exposureTimes, std::size_t frames)
{
    return exposureTimes.size() == frames &&
           std::all_of(exposureTimes.begin(), exposureTimes.end(), [](float t) { return std::isfinite(t) && t > 0; });
}

double median(std::vector<float>& values)
{
    const auto middle = values.begin() + static_cast<std::ptrdiff_t>(values.size() / 2);
    std::nth_element(values.begin(), middle, values.end());
    if (values.size() % 2 == 1)
        return *middle;
    return (static_cast<double>(*std::max_element(values.begin(), middle)) + *middle) / 2;
}

// Choosing the pixels by each noisy value reads the ratio low: it keeps the pixels
// whose noise lifted the fainter value into the window and drops those whose noise
// pushed it out (by several percent at the sensor's shot noise, and more the further
// apart the exposures). The sum of the two values favours neither, so after a first
// ratio from the well-measured pixels, the ratio is taken again, twice, over the
// unclipped pixels whose sum puts both values inside the window at the ratio found.
constexpr int ratioRefinements = 2;

ExposureRatio measurePair(std::span<const PairSample> samples, const LinearWindow& window, double expected)
{
    ExposureRatio result{std::nullopt, expected, 0};
    // Filled without a branch per pixel: which pixels pass is as good as random.
    std::vector<float> ratios(samples.size());
    std::size_t kept = 0;
    for (const PairSample& s : samples) {
        ratios[kept] = s.after / s.before;
        kept += s.wellMeasured;
    }
    ratios.resize(kept);
    for (int pass = 0;; ++pass) {
        result.samples = static_cast<std::uint32_t>(ratios.size());
        if (ratios.size() < ratioSampleMinimum)
            return result;
        const double ratio = median(ratios);
        if (pass == ratioRefinements) {
            result.measured = ratio;
            return result;
        }
        // before = sum / (1 + ratio) and after = sum * ratio / (1 + ratio), both inside.
        const double lowFactor = std::max(1 + ratio, 1 + 1 / ratio), highFactor = std::min(1 + ratio, 1 + 1 / ratio);
        ratios.resize(samples.size());
        kept = 0;
        for (const PairSample& s : samples) {
            const double sum = static_cast<double>(s.before) + s.after;
            ratios[kept] = s.after / s.before;
            kept += sum >= window.low[s.channel] * lowFactor && sum <= window.high[s.channel] * highFactor;
        }
        ratios.resize(kept);
    }
}

} // namespace

std::vector<ExposureRatio> measureExposureRatios(std::span<const unsigned char* const> frames, int width, int height,
                                                 const cv::Mat& responseCurve, std::span<const float> exposureTimes,
                                                 WellMeasuredWindow window)
{
    if (frames.size() < 2 || width <= 0 || height <= 0 || !isValidResponseCurve(responseCurve) ||
        !onePositiveTimePerFrame(exposureTimes, frames.size()))
        return {};
    const LinearTable linear = linearTable(responseCurve);
    auto wellMeasured = [&](unsigned char z) { return z >= window.low && z <= window.high; };
    const std::size_t pairs = frames.size() - 1;
    const int step = sampleGridStep(width, height, ratioSampleLimit);
    std::vector<std::vector<PairSample>> samples(pairs);
    for (auto& pair : samples)
        pair.reserve(static_cast<std::size_t>((width + step - 1) / step) * ((height + step - 1) / step));
    for (int y = 0; y < height; y += step)
        for (int x = 0; x < width; x += step) {
            const std::size_t at = static_cast<std::size_t>(y) * width + x;
            const int channel = channelAt(x, y);
            unsigned char zBefore = frames[0][at];
            for (std::size_t k = 0; k < pairs; ++k) {
                const unsigned char zAfter = frames[k + 1][at];
                const float before = linear[channel][zBefore], after = linear[channel][zAfter];
                if (before > 0 && after > 0)
                    samples[k].push_back({before, after, static_cast<std::uint8_t>(channel),
                                          wellMeasured(zBefore) && wellMeasured(zAfter)});
                zBefore = zAfter;
            }
        }
    const LinearWindow linearBounds = linearWindow(responseCurve, window);
    std::vector<ExposureRatio> ratios(pairs);
    for (std::size_t k = 0; k < pairs; ++k)
        ratios[k] = measurePair(samples[k], linearBounds, static_cast<double>(exposureTimes[k + 1]) / exposureTimes[k]);
    return ratios;
}

std::string formatExpectedRatio(double value)
{
    const int exponent = static_cast<int>(std::floor(std::log10(std::abs(value))));
    if (exponent > 2) {
        const double unit = std::pow(10.0, exponent - 2);
        value = std::round(value / unit) * unit;
    }
    char text[64];
    std::snprintf(text, sizeof text, "%.*f", std::max(0, 2 - exponent), value);
    std::string s = text;
    if (s.find('.') != std::string::npos) {
        s.erase(s.find_last_not_of('0') + 1);
        if (s.back() == '.')
            s.pop_back();
    }
    return s;
}

std::string formatMeasuredRatio(std::optional<double> value)
{
    char text[64] = "-";
    if (value)
        std::snprintf(text, sizeof text, "%.2f", *value);
    return text;
}

std::string exposureRatiosText(std::span<const ExposureRatio> ratios)
{
    if (ratios.empty())
        return {};
    std::string measured, expected;
    for (const ExposureRatio& r : ratios) {
        measured += (measured.empty() ? "" : " ") + formatMeasuredRatio(r.measured);
        expected += (expected.empty() ? "" : ", ") + formatExpectedRatio(r.expected);
    }
    return "exposure ratios: " + measured + " (expected " + expected + ")";
}

WellMeasuredWindow wellMeasuredWindow(const std::optional<ResponseLevels>& levels)
{
    WellMeasuredWindow window;
    if (levels) {
        window.low = std::max(window.low, levels->black + 16);
        window.high = std::min(window.high, levels->white - 16);
    }
    return window;
}
