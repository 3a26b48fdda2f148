#include "exposure_coverage.h"

#include <cstdint>

// The smallest odd step that keeps the samples within the limit. Odd, so that
// successive samples alternate rows and columns and see every colour of the Bayer
// mosaic (an even step would only ever see one).
int sampleGridStep(int width, int height, long limit)
{
    int step = 1;
    while (static_cast<long>((width + step - 1) / step) * ((height + step - 1) / step) > limit)
        step += 2;
    return step;
}

ExposureCoverage measureExposureCoverage(std::span<const unsigned char* const> frames, int width, int height)
{
    ExposureCoverage coverage;
    coverage.exposures.resize(frames.size());
    if (frames.empty() || width <= 0 || height <= 0)
        return coverage;
    std::vector<std::uint32_t> low(frames.size()), high(frames.size());
    std::uint32_t samples = 0, unmeasured = 0;
    const int step = sampleGridStep(width, height, coverageSampleLimit);
    for (int y = 0; y < height; y += step)
        for (int x = 0; x < width; x += step) {
            const std::size_t at = static_cast<std::size_t>(y) * width + x;
            bool measured = false;
            for (std::size_t k = 0; k < frames.size(); ++k) {
                const unsigned char v = frames[k][at];
                low[k] += v == 0;
                high[k] += v == 255;
                measured = measured || (v != 0 && v != 255);
            }
            unmeasured += !measured;
            ++samples;
        }
    for (std::size_t k = 0; k < frames.size(); ++k)
        coverage.exposures[k] = {static_cast<double>(low[k]) / samples, static_cast<double>(high[k]) / samples};
    coverage.unmeasured = static_cast<double>(unmeasured) / samples;
    return coverage;
}
