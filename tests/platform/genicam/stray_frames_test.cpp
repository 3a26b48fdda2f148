// Frames no trigger asked for are said at most once a period, with their count, on the
// clock the caller gives: nothing here waits.
#include "stray_frames.h"

#include <gtest/gtest.h>

namespace {

using zrsim::StrayFrames;
constexpr std::int64_t second = 1000000;

TEST(StrayFrames, SaysTheFramesOfEachPeriodInOneLineWithTheirCount)
{
    StrayFrames strays(second);
    EXPECT_EQ(strays.due(5 * second), std::nullopt) << "nothing counted, nothing to say";

    // 97 frames over a second, asked after each: silent until the second is over.
    for (std::int64_t i = 0; i < 97; ++i) {
        strays.count(i * second / 97);
        EXPECT_EQ(strays.due(i * second / 97), std::nullopt) << "frame " << i;
    }
    const auto line = strays.due(second);
    ASSERT_TRUE(line);
    EXPECT_EQ(line->rfind("97 frames in the last 1.0 s came that no trigger of the set being shot asked for", 0), 0u)
        << *line;
    EXPECT_EQ(strays.due(second), std::nullopt) << "said once";

    // The next period starts at the next frame, after a quiet spell too.
    strays.count(10 * second);
    EXPECT_EQ(strays.due(10 * second + second - 1), std::nullopt);
    const auto single = strays.due(11 * second + second / 2);
    ASSERT_TRUE(single);
    EXPECT_EQ(single->rfind("1 frame in the last 1.5 s came", 0), 0u) << *single;
}

TEST(StrayFrames, RestSaysWhatIsCountedAndNotSaidYet)
{
    StrayFrames strays(second);
    EXPECT_EQ(strays.rest(0), std::nullopt);
    strays.count(0);
    strays.count(second / 10);
    strays.count(second / 5);
    const auto line = strays.rest(second / 4);
    ASSERT_TRUE(line);
    EXPECT_EQ(line->rfind("3 frames in the last 0.2 s came", 0), 0u) << *line;
    EXPECT_EQ(strays.rest(second), std::nullopt) << "said once";
}

} // namespace
