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

// Per channel, the linear value of each raw value the window takes, 0 for the others
// and for entries of the response that no ratio can be taken of (not finite, not above 0).
using LinearTable = std::array<std::array<float, mergeLevels>, 3>;

LinearTable linearTable(const cv::Mat& responseCurve, WellMeasuredWindow window)
{
    LinearTable table{};
    for (int z = std::max(window.low, 0); z <= std::min(window.high, mergeLevels - 1); ++z) {
        const auto& entry = responseCurve.at<cv::Vec3f>(z);
        for (int c = 0; c < 3; ++c)
            table[c][z] = std::isfinite(entry[c]) && entry[c] > 0 ? entry[c] : 0;
    }
    return table;
}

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

} // namespace

std::vector<ExposureRatio> measureExposureRatios(std::span<const unsigned char* const> frames, int width, int height,
                                                 const cv::Mat& responseCurve, std::span<const float> exposureTimes,
                                                 WellMeasuredWindow window)
{
    if (frames.size() < 2 || width <= 0 || height <= 0 || !isValidResponseCurve(responseCurve) ||
        !onePositiveTimePerFrame(exposureTimes, frames.size()))
        return {};
    const LinearTable linear = linearTable(responseCurve, window);
    const std::size_t pairs = frames.size() - 1;
    const int step = coverageGridStep(width, height);
    std::vector<std::vector<float>> perPixel(pairs);
    for (auto& ratios : perPixel)
        ratios.reserve(static_cast<std::size_t>((width + step - 1) / step) * ((height + step - 1) / step));
    for (int y = 0; y < height; y += step)
        for (int x = 0; x < width; x += step) {
            const std::size_t at = static_cast<std::size_t>(y) * width + x;
            const auto& table = linear[channelAt(x, y)];
            float before = table[frames[0][at]];
            for (std::size_t k = 0; k < pairs; ++k) {
                const float after = table[frames[k + 1][at]];
                if (before > 0 && after > 0)
                    perPixel[k].push_back(after / before);
                before = after;
            }
        }
    std::vector<ExposureRatio> ratios(pairs);
    for (std::size_t k = 0; k < pairs; ++k) {
        ratios[k].expected = static_cast<double>(exposureTimes[k + 1]) / exposureTimes[k];
        ratios[k].samples = static_cast<std::uint32_t>(perPixel[k].size());
        if (ratios[k].samples >= ratioSampleMinimum)
            ratios[k].measured = median(perPixel[k]);
    }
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
