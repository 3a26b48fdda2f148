// The exposure coverage figures on synthetic sets whose clipping is known: whole small
// frames counted exactly, large ones sampled without losing any colour of the mosaic.
#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "exposure_coverage.h"

namespace {

// Pixel value of exposure k at (x, y).
using Pattern = std::function<unsigned char(int k, int x, int y)>;

ExposureCoverage coverageOf(int n, int width, int height, const Pattern& value)
{
    std::vector<std::vector<unsigned char>> frames(n, std::vector<unsigned char>(std::size_t(width) * height));
    std::vector<const unsigned char*> pointers;
    for (int k = 0; k < n; ++k) {
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x)
                frames[k][std::size_t(y) * width + x] = value(k, x, y);
        pointers.push_back(frames[k].data());
    }
    return measureExposureCoverage(pointers, width, height);
}

// Exposure k measures column band `band` well, clips the bands above it black and the
// ones below it white: each exposure clips, yet every pixel is measured by one.
unsigned char measuredByBand(int k, int band) { return k < band ? 0 : k > band ? 255 : 128; }

TEST(ExposureCoverage, SmallFramesAreCountedWhole)
{
    const struct {
        const char* name;
        int n, width, height;
        Pattern value;
        ExposureCoverage expected;
    } cases[] = {
        {"all dark", 3, 8, 6, [](int, int, int) { return 0; }, {{{1, 0}, {1, 0}, {1, 0}}, 1}},
        {"all bright", 3, 8, 6, [](int, int, int) { return 255; }, {{{0, 1}, {0, 1}, {0, 1}}, 1}},
        {"left half dark, right half bright", 2, 8, 5, [](int, int x, int) { return x < 4 ? 0 : 255; },
         {{{0.5, 0.5}, {0.5, 0.5}}, 1}},
        {"each pixel measured by one exposure", 3, 9, 3, [](int k, int x, int) { return measuredByBand(k, x / 3); },
         {{{2 / 3.0, 0}, {1 / 3.0, 1 / 3.0}, {0, 2 / 3.0}}, 0}},
        {"black in one exposure and white in the other is measured by none", 2, 4, 1,
         [](int k, int x, int) { return x == 0 ? (k == 0 ? 0 : 255) : 100; }, {{{0.25, 0}, {0, 0.25}}, 0.25}},
        {"one exposure, odd size", 1, 5, 3, [](int, int, int y) { return y == 0 ? 0 : y == 1 ? 255 : 100; },
         {{{1 / 3.0, 1 / 3.0}}, 2 / 3.0}},
        {"five exposures, one column always white", 5, 6, 3,
         [](int k, int x, int) { return x == 5 ? 255 : measuredByBand(k, x); },
         {{{4 / 6.0, 1 / 6.0}, {3 / 6.0, 2 / 6.0}, {2 / 6.0, 3 / 6.0}, {1 / 6.0, 4 / 6.0}, {0, 5 / 6.0}}, 1 / 6.0}},
        {"an empty frame", 2, 0, 3, [](int, int, int) { return 0; }, {{{0, 0}, {0, 0}}, 0}},
        {"no exposures", 0, 4, 4, [](int, int, int) { return 0; }, {{}, 0}},
    };
    for (const auto& c : cases) {
        const ExposureCoverage got = coverageOf(c.n, c.width, c.height, c.value);
        ASSERT_EQ(got.exposures.size(), c.expected.exposures.size()) << c.name;
        for (std::size_t k = 0; k < got.exposures.size(); ++k) {
            EXPECT_DOUBLE_EQ(got.exposures[k].low, c.expected.exposures[k].low) << c.name << ", exposure " << k;
            EXPECT_DOUBLE_EQ(got.exposures[k].high, c.expected.exposures[k].high) << c.name << ", exposure " << k;
        }
        EXPECT_DOUBLE_EQ(got.unmeasured, c.expected.unmeasured) << c.name;
    }
}

// A full-HD mosaic (GBRG: red at even x, odd y) whose red pixels alone are clipped in
// the one exposure, blue alone in the other: a sparse grid must still see a quarter
// of each, as a grid that keeps to one colour would not.
TEST(ExposureCoverage, FullHdFramesAreSampledOverEveryColourOfTheMosaic)
{
    const ExposureCoverage got = coverageOf(2, 1920, 1080, [](int k, int x, int y) {
        const bool red = x % 2 == 0 && y % 2 == 1, blue = x % 2 == 1 && y % 2 == 0;
        return k == 0 ? (red ? 255 : 60) : (blue ? 0 : 60);
    });
    ASSERT_EQ(got.exposures.size(), 2u);
    EXPECT_NEAR(got.exposures[0].high, 0.25, 0.01);
    EXPECT_EQ(got.exposures[0].low, 0);
    EXPECT_NEAR(got.exposures[1].low, 0.25, 0.01);
    EXPECT_EQ(got.exposures[1].high, 0);
    EXPECT_EQ(got.unmeasured, 0) << "no pixel is clipped in both";
}

} // namespace
