// Exposure sets of a still scene for the response calibration, taken with the board's
// sequence acquisition, one triggered pass per set, as Sensor Transfer takes its one.
#pragma once

#include <cstdint>
#include <string>
#include <variant>
#include <vector>

#include "board_sdk.h"

// `count` sets of `exposures` frames of `frameBytes` each from `board`, open in a
// sequence mode: frames back to back, set after set. Each set waits at most the
// sequence period (ms) + 1 s. On failure, the text says which step failed and the
// board's status.
std::variant<std::vector<unsigned char>, std::string> captureStillSets(KxBoard board, int count, int exposures,
                                                                      std::uint64_t frameBytes, double periodMs);
