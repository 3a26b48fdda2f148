#include "camera_levels.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>

namespace {

constexpr int levels = 256;

using Histogram = std::array<std::uint64_t, levels>;

// The black level: the offset b under which the lower part of the response is a power
// law, z - b = c (E t)^p, as it is for linear, gamma and most camera curves. Then a
// pixel's values in two exposures lie on one straight line, z2 - b = R (z1 - b), so a
// straight-line fit of the mean z2 at each z1 gives R and the offset b (1 - R), hence b.
// (A dark pixel of a gamma camera reads well above black even in a short exposure:
// what dark pixels read is no estimate.) -1 when too few pixels tell.
int findBlackLevel(std::span<const StillSet> sets, std::size_t pixels, const std::vector<int>& exposureOrder,
                   std::span<const float> exposureTimes)
{
    constexpr int highest = 128;  // the mean z2 stays below most knees
    std::vector<std::array<double, levels>> counts, sums;  // per neighbouring pair and z1: pixels, sum of z2
    for (std::size_t p = 0; p + 1 < exposureOrder.size(); ++p) {
        const int shorter = exposureOrder[p], longer = exposureOrder[p + 1];
        if (exposureTimes[longer] < 1.2f * exposureTimes[shorter])
            continue;
        auto& count = counts.emplace_back();
        auto& sum = sums.emplace_back();
        count.fill(0);
        sum.fill(0);
        for (const StillSet& set : sets)
            for (std::size_t i = 0; i < pixels; ++i) {
                count[set[shorter][i]] += 1;
                sum[set[shorter][i]] += set[longer][i];
            }
    }
    // Values near the black level are chosen by their noise, not their light: the fit
    // starts a few steps above it, found again from each estimate.
    int black = 0;
    for (int round = 0; round < 3; ++round) {
        double estimate = 0, precision = 0;
        for (std::size_t p = 0; p < counts.size(); ++p) {
            double n = 0, sx = 0, sy = 0, sxx = 0, sxy = 0;
            for (int z1 = black + 4; z1 < levels; ++z1) {
                const double c = counts[p][z1];
                if (c < 20 || sums[p][z1] / c > highest)
                    continue;
                const double mean = sums[p][z1] / c;
                n += c;
                sx += c * z1;
                sy += c * mean;
                sxx += c * z1 * z1;
                sxy += c * z1 * mean;
            }
            const double spreadX = sxx - sx * sx / n;
            if (n < 1000 || spreadX <= 0)
                continue;
            const double slope = (sxy - sx * sy / n) / spreadX, offset = (sy - slope * sx) / n;
            if (slope < 1.1)
                continue;
            // b = offset / (1 - R); a ratio far from 1 pins b best.
            const double weight = n * (slope - 1) * (slope - 1);
            estimate += weight * offset / (1 - slope);
            precision += weight;
        }
        if (precision == 0)
            return -1;
        black = std::clamp(static_cast<int>(std::lround(estimate / precision)), 0, 64);
    }
    return black;
}

} // namespace

// White: the value the longest exposure piles up at.
ResponseLevels findCameraLevels(std::span<const StillSet> sets, std::size_t pixels,
                                const std::vector<int>& exposureOrder, std::span<const float> exposureTimes,
                                std::vector<std::string>& warnings)
{
    const int longest = exposureOrder.back();
    Histogram inLongest{};
    for (const StillSet& set : sets)
        for (std::size_t i = 0; i < pixels; ++i)
            ++inLongest[set[longest][i]];
    const std::uint64_t total = pixels * sets.size();
    ResponseLevels found;
    for (int v = levels - 1; v >= 128; --v) {
        if (inLongest[v] * 500 < total)
            continue;
        double below = 0;  // the neighbourhood a saturation pile stands out of
        for (int u = v - 12; u <= v - 4; ++u)
            below += static_cast<double>(inLongest[u]) / 9;
        if (static_cast<double>(inLongest[v] + inLongest[v - 1]) > 3 * below)
            found.white = v;
        break;
    }
    if (found.white == 255 && inLongest[255] * 500 < total)
        warnings.push_back("the longest exposure saturates almost no pixel, so the white level is taken to be 255; "
                           "include a light or a bright highlight in the scene");

    found.black = findBlackLevel(sets, pixels, exposureOrder, exposureTimes);
    if (found.black < 0) {
        found.black = 0;
        warnings.push_back("too few pixels are seen in the lower half of the range by two neighbouring exposures to "
                           "find the black level, so it is taken to be 0; show the camera a scene with more shadow");
    }
    if (found.white < found.black + 2)
        found = ResponseLevels{};
    return found;
}

