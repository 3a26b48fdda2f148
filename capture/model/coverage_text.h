// The exposure coverage as the console station prints it on its once-a-second line.
#pragma once

#include <string>

#include "exposure_coverage.h"

// " | Coverage: e1 0.0%/12.3% e2 ... unmeasured 0.4% | exposure ratios: 4.00 4.01
// (expected 4, 4)": per exposure the shares clipped black/white, the share no exposure
// measures, then the ratios of neighbouring exposures (none with a single exposure).
std::string coverageConsoleText(const ExposureCoverage& coverage);
