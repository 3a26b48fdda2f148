// When to tell the operator that an exposure ratio is off: only once it has stayed off
// for a while (a moving scene or a changing light upsets a single measurement), and
// once per episode, not with every measurement.
#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <vector>

#include "exposure_ratios.h"

// How far a measured ratio may stray from the expected one, relative to it.
constexpr double ratioTolerance = 0.05;

// True when the ratio was measured and is off the expected one by more than the tolerance.
bool isRatioOff(const ExposureRatio& ratio);

class ExposureRatioWatch {
public:
    // Warns about a pair once it has been off in `offMeasurements` measurements in a row.
    explicit ExposureRatioWatch(int offMeasurements) : offMeasurements_(offMeasurements) {}

    // The next measurement; returns the pairs to warn about now. A pair is warned about
    // again only after a measurement within the tolerance; one without a measured ratio
    // breaks a run of off measurements but does not end an episode.
    std::vector<std::size_t> observe(std::span<const ExposureRatio> ratios);

private:
    struct PairState {
        int offRun = 0;
        bool warned = false;
    };
    int offMeasurements_;
    std::vector<PairState> pairs_;
};

// The warning for pair `pair` (exposures pair + 1 and pair + 2, counted from 1): the
// figures and what can cause them. One line, ending in a newline.
std::string ratioWarningText(std::size_t pair, const ExposureRatio& ratio);
