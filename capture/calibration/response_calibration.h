// Recovers a camera's response from exposure sets of still scenes: for each colour of
// the GBRG mosaic, the curve that maps an 8-bit value to the light that produced it
// (radiance x exposure time, up to one scale), as the merge needs it.
//
// The fit is Debevec and Malik's: every sampled pixel contributes, per exposure, the
// equation g(z) = ln E + ln t, weighted by a hat between the black and white level, plus
// a smoothness term. Two changes make it hold on real data: all pixels of all sets are
// used (the pixels' own unknowns are eliminated in closed form, so the system stays
// 256 x 256 however many there are), and smoothness is asked of g over ln(z - black),
// in which gamma and linear sensors are straight lines. With exposures a constant
// ratio apart the data cannot tell g from g plus a wave of that ratio's period; a
// smoothness over z alone lets noise pick such a wave.
#pragma once

#include <array>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include <opencv2/core/mat.hpp>

#include "response_levels.h"

// One exposure set: its frames in exposure order (8-bit GBRG mosaics, rows of `width`
// bytes), all of one still scene.
using StillSet = std::vector<const unsigned char*>;

struct ResponseCalibration {
    cv::Mat curve;          // 256 x 1, CV_32FC3 (B, G, R): positive, strictly increasing
    ResponseLevels levels;  // as found in the frames
    // Per colour (B, G, R), the share of the values 0..255 that some sampled pixel read
    // in an exposure where the fit used it (between the levels).
    std::array<double, 3> valuesSampled{};
    double residual = 0;    // RMS of the weighted fit's residuals, natural log units
    std::size_t samples = 0;  // pixels that entered the fit (seen well in two exposures or more)
    std::vector<std::string> warnings;  // what makes the result less trustworthy
};

// Why a calibration cannot be made; the text says what to change.
struct CalibrationRefusal {
    std::string reason;
};

// Calibrates from `sets` (each `exposureTimes.size()` frames of width x height), with
// exposure times in seconds. Refuses fewer than two exposures, times that are not
// positive or not distinct, and frames whose values span too little of the range.
std::variant<ResponseCalibration, CalibrationRefusal> calibrateResponse(std::span<const StillSet> sets, int width,
                                                                        int height,
                                                                        std::span<const float> exposureTimes);
