// How well an exposure set covers its scene: per exposure, the share of pixels clipped
// black (0) and white (255), and the share of the scene that every exposure clips, so
// that no exposure measures it and the merge can only guess there.
#pragma once

#include <span>
#include <vector>

#include "exposure_ratios.h"

struct ExposureClipping {
    double low = 0;   // share of pixels at 0, 0..1
    double high = 0;  // share of pixels at 255, 0..1
    bool operator==(const ExposureClipping&) const = default;
};

struct ExposureCoverage {
    std::vector<ExposureClipping> exposures;  // in exposure order
    double unmeasured = 0;                    // share clipped (low or high) in every exposure
    std::vector<ExposureRatio> ratios{};      // of neighbouring exposures (measureExposureRatios)
    bool operator==(const ExposureCoverage&) const = default;
};

// Most pixels a frame is sampled at: frames up to this size are counted whole.
constexpr long coverageSampleLimit = 1 << 14;

// The step, in x and y, of a grid of at most `limit` samples over frames of `width` x
// `height`: odd, so that the grid sees every colour of the Bayer mosaic.
int sampleGridStep(int width, int height, long limit);

// The coverage of the 8-bit frames of one set (one byte per pixel, rows of `width`
// bytes, all the same size), counted on a sparse grid of at most coverageSampleLimit
// pixels. An empty set or frame gives no exposures or all zero shares; no ratios.
ExposureCoverage measureExposureCoverage(std::span<const unsigned char* const> frames, int width, int height);
