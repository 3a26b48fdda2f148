// Process-wide settings of the simulator that every board reads: the clock and the
// camera's behaviour set by the test controls.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>

namespace zrsim {

struct SimSettings {
    std::atomic<bool> manualClock{false};
    std::atomic<std::int64_t> manualNs{0};
    std::atomic<bool> silent{false};
    std::atomic<double> slowdown{1.0};

    // Whole-system counters since the last reset, added to by every board.
    std::atomic<std::uint64_t> framesWritten{0}, framesDropped{0}, framesMissed{0}, setsDropped{0};
    std::atomic<std::uint64_t> closedBoardsCpuNs{0};
};

SimSettings& settings();

inline std::int64_t steadyNs()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

} // namespace zrsim
