/*
 * Counts stray frames and builds the summary line. count stamps the first frame after each line,
 * due gives a line once a period has passed since then, and rest gives one whatever the time. line
 * empties the count, so the next frame opens a new period.
 */
#include "stray_frames.h"

#include <cstdio>

namespace zrsim {

void StrayFrames::count(std::int64_t nowUs)
{
    // The post-increment tests the old count, so only the first frame after a line sets firstUs_.
    if (counted_++ == 0)
        firstUs_ = nowUs;
}

std::optional<std::string> StrayFrames::due(std::int64_t nowUs)
{
    if (counted_ == 0 || nowUs - firstUs_ < periodUs_)
        return std::nullopt;
    return line(nowUs);
}

std::optional<std::string> StrayFrames::rest(std::int64_t nowUs)
{
    if (counted_ == 0)
        return std::nullopt;
    return line(nowUs);
}

std::string StrayFrames::line(std::int64_t nowUs)
{
    char seconds[32];
    std::snprintf(seconds, sizeof seconds, "%.1f", double(nowUs - firstUs_) / 1e6);
    const std::string text = std::to_string(counted_) + (counted_ == 1 ? " frame" : " frames") +
                             " in the last " + seconds +
                             " s came that no trigger of the set being shot asked for (the camera's own extra "
                             "frames, or late ones of a set already dropped); discarded, which takes nothing from "
                             "the sets delivered";
    // With the count at zero, the next count() restarts the period. For example, with a 1 s period
    // and a first frame at 0.3 s, due answers from 1.3 s on.
    counted_ = 0;
    return text;
}

} // namespace zrsim
