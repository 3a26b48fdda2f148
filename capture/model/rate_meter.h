// The rules of the live "Details" fields: an event rate refreshed at most once a
// second, and a per-set duration in milliseconds, both on the steady clock.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>

using SteadyTime = std::chrono::steady_clock::time_point;

class RateMeter {
public:
    explicit RateMeter(SteadyTime start) : windowStart_(start) {}

    // Counts one event at `now`. Once more than 999 whole milliseconds have passed
    // since the window started, returns the rate (events per second) and starts a
    // new window at `now`; otherwise returns nothing and the field keeps its value.
    std::optional<double> countEvent(SteadyTime now)
    {
        ++count_;
        const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(now - windowStart_).count();
        const std::int64_t elapsedMs = ns / 1'000'000;
        if (elapsedMs <= 999)
            return std::nullopt;
        const double rate = count_ / (elapsedMs / 1000.0);
        count_ = 0;
        windowStart_ = now;
        return rate;
    }

private:
    std::uint64_t count_ = 0;
    SteadyTime windowStart_;
};

// A set's duration as the time fields show it: whole microseconds, then milliseconds,
// rounded to single precision.
inline float elapsedMilliseconds(SteadyTime start, SteadyTime end)
{
    const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(end - start).count();
    return static_cast<float>((ns / 1000) / 1000.0);
}
