/*
 * Tests each pair's ratio against the tolerance and keeps, per pair index, a run of off
 * measurements and whether the current episode was warned about. Runs count consecutive calls to
 * observe, so it must get every measurement once and in order.
 */
#include "exposure_ratio_watch.h"

#include <cmath>
#include <cstdio>

bool isRatioOff(const ExposureRatio& ratio)
{
    // A ratio with no measurement is never off. With expected 4, the allowed distance is 0.2, so
    // 4.21 is off and 4.19 is not.
    return ratio.measured && std::abs(*ratio.measured - ratio.expected) > ratioTolerance * ratio.expected;
}

std::vector<std::size_t> ExposureRatioWatch::observe(std::span<const ExposureRatio> ratios)
{
    pairs_.resize(ratios.size());
    std::vector<std::size_t> warn;
    for (std::size_t k = 0; k < ratios.size(); ++k) {
        PairState& pair = pairs_[k];
        if (!isRatioOff(ratios[k])) {
            pair.offRun = 0;
            pair.warned = pair.warned && !ratios[k].measured;  // only a ratio within ends an episode
            continue;
        }
        // With offMeasurements 3, the warning comes on the third off measurement in a row and not
        // again in that episode.
        if (++pair.offRun >= offMeasurements_ && !pair.warned) {
            pair.warned = true;
            warn.push_back(k);
        }
    }
    return warn;
}

std::string ratioWarningText(std::size_t pair, const ExposureRatio& ratio)
{
    char line[512];
    std::snprintf(line, sizeof line,
                  "A: Exposure ratio e%zu/e%zu measured %s, expected %s, off by more than %.0f%% for a while: the "
                  "response curve is wrong (calibrate the camera's response and load its file with \"Try Load "
                  "Previous Sensor Transfer\"), an exposure time is wrong, or the camera applies exposures late\n",
                  pair + 2, pair + 1, formatMeasuredRatio(ratio.measured).c_str(),
                  formatExpectedRatio(ratio.expected).c_str(), ratioTolerance * 100);
    return line;
}
