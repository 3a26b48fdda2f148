// The merge's weights: the hat table as it has always been without levels, and with a
// camera's levels the same shape between them and a floor at and beyond them, so that
// a clipped value counts next to nothing but a pixel clipped everywhere stays finite.
#include <gtest/gtest.h>

#include "merge_tables.h"

TEST(MergeWeights, HatWithoutLevelsAndBetweenLevelsWithThem)
{
    const struct Case {
        std::optional<ResponseLevels> levels;
        int z;
        float weight;
    } cases[] = {
        {std::nullopt, 0, 1},   {std::nullopt, 127, 128},   {std::nullopt, 128, 128},  {std::nullopt, 255, 1},
        {{{8, 250}}, 0, clippedWeight},   {{{8, 250}}, 8, clippedWeight},   {{{8, 250}}, 9, 1},
        {{{8, 250}}, 129, 121}, {{{8, 250}}, 249, 1},       {{{8, 250}}, 250, clippedWeight},
        {{{8, 250}}, 255, clippedWeight}, {{{0, 255}}, 0, clippedWeight},   {{{0, 255}}, 1, 1},
        {{{0, 255}}, 254, 1},
    };
    for (const Case& c : cases) {
        float weights[mergeLevels];
        fillMergeWeights(weights, c.levels);
        EXPECT_EQ(weights[c.z], c.weight) << "z " << c.z << (c.levels ? " with levels" : " without levels");
    }
}
