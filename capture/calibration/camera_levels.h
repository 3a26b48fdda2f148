// The black and white level of a camera, found in exposure sets of a still scene.
#pragma once

#include <span>
#include <string>
#include <vector>

#include "response_calibration.h"
#include "response_levels.h"

// The levels `sets` show (frames of `pixels` values, exposures in `exposureOrder`,
// shortest first). What cannot be found is taken as 0 or 255, with a warning.
ResponseLevels findCameraLevels(std::span<const StillSet> sets, std::size_t pixels,
                                const std::vector<int>& exposureOrder, std::span<const float> exposureTimes,
                                std::vector<std::string>& warnings);
