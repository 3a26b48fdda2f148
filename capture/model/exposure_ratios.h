// Whether the response curve and the exposure times agree with the frames: two
// neighbouring exposures of a set see the same scene, so where both measure a pixel
// well their linearised values must stand in the ratio of their exposure times. The
// merge is only right when they do.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include <opencv2/core/mat.hpp>

#include "response_levels.h"

// The consistency of exposures k and k + 1 (in set order, so below 1 when k + 1 is the
// shorter).
struct ExposureRatio {
    std::optional<double> measured;  // median of the per-pixel ratios; none with too few samples
    double expected = 0;             // exposure time k + 1 over exposure time k
    std::uint32_t samples = 0;       // pixels it was measured from
    bool operator==(const ExposureRatio&) const = default;
};

// The raw values an exposure measures well: away from black and white clipping (and
// from the noise and the knee next to them).
struct WellMeasuredWindow {
    int low = 16;
    int high = 239;
};

// The window for a camera with these levels (from its response file): 16 values in from
// each level, and never wider than the default.
WellMeasuredWindow wellMeasuredWindow(const std::optional<ResponseLevels>& levels);

// Fewest samples a ratio is measured from: fewer give no measured ratio.
constexpr std::uint32_t ratioSampleMinimum = 50;
// Most pixels a frame is sampled at for the ratios: a median needs far fewer than the
// coverage's shares, and sorting is what the ratios cost.
constexpr long ratioSampleLimit = 1 << 14;

// The ratios of each pair of neighbouring exposures of one set of GBRG Bayer frames
// (red at even x and odd y, blue at odd x and even y), on a sparse grid of at most
// ratioSampleLimit pixels that sees every colour, each value linearised with the response (256 x 1, three floats B, G, R) of its
// colour. A ratio is the median over the pixels that both exposures measure well:
// first those whose raw values are both inside `window`, then (so that the noise of
// each value does not bias the choice) the unclipped ones whose two values add up to
// what a pixel inside the window in both gives at that ratio. Fewer than
// ratioSampleMinimum such pixels give no measured ratio. Gives no pairs for fewer than
// two frames, an empty frame, a response of any other shape, or exposure times that
// are not one positive time per frame.
std::vector<ExposureRatio> measureExposureRatios(std::span<const unsigned char* const> frames, int width, int height,
                                                 const cv::Mat& responseCurve, std::span<const float> exposureTimes,
                                                 WellMeasuredWindow window = {});

// A measured ratio with two decimals, "-" for none.
std::string formatMeasuredRatio(std::optional<double> value);
// An expected ratio (above 0) with up to three significant digits, no trailing zeros,
// never in exponent form: "4", "0.25", "1.41", "1000".
std::string formatExpectedRatio(double value);

// "exposure ratios: 4.00 - (expected 4, 16)", in pair order; empty without pairs.
std::string exposureRatiosText(std::span<const ExposureRatio> ratios);
