// Frames a camera sends that no trigger of the set being shot asked for. Aravis's fake
// camera fills every spare stream buffer on its own, two or so a set; a real camera may
// send a frame late or twice. None of them joins a set, so they cost nothing but a
// line, and a line each would flood stderr: they are counted and said at most once a
// period, with the count.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace zrsim {

class StrayFrames {
public:
    // periodUs: the shortest time between two lines.
    explicit StrayFrames(std::int64_t periodUs = 1000000) : periodUs_(periodUs) {}

    // One stray frame, seen at nowUs (a monotonic clock, us).
    void count(std::int64_t nowUs);
    // The line (to follow the camera's name) to say at nowUs: once a period has passed since the first frame counted
    // after the last line; otherwise nothing.
    std::optional<std::string> due(std::int64_t nowUs);
    // The line for what is counted and not said yet, whatever the time (at close).
    std::optional<std::string> rest(std::int64_t nowUs);

private:
    std::string line(std::int64_t nowUs);

    const std::int64_t periodUs_;
    std::uint64_t counted_ = 0;
    std::int64_t firstUs_ = 0; // when the first frame not yet said came
};

} // namespace zrsim
