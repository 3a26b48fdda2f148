// The live rate fields change at most once a second, and only while events come.
#include <gtest/gtest.h>

#include "rate_meter.h"

namespace {

using namespace std::chrono_literals;

// The 29 events at 33 ms steps, the one at 999.999 ms and the one at 1200 ms make 31 in 1.2 s;
// after the report the window starts at 1200 ms, so 2000 and 2201 ms are 2 events in 1.001 s.
TEST(RateMeter, ReportsOnlyAfterMoreThan999WholeMillisecondsAndRestartsTheWindow)
{
    const SteadyTime t0{};
    RateMeter meter(t0);
    for (int i = 1; i < 30; ++i)
        EXPECT_FALSE(meter.countEvent(t0 + i * 33ms)) << "event " << i;
    EXPECT_FALSE(meter.countEvent(t0 + 999ms + 999us)) << "999.999 ms is 999 whole milliseconds";
    const auto rate = meter.countEvent(t0 + 1200ms);
    ASSERT_TRUE(rate);
    EXPECT_DOUBLE_EQ(*rate, 31 / 1.2);
    EXPECT_FALSE(meter.countEvent(t0 + 2000ms)) << "the window restarted at the report";
    const auto next = meter.countEvent(t0 + 2201ms);
    ASSERT_TRUE(next);
    EXPECT_DOUBLE_EQ(*next, 2 / 1.001);
}

TEST(RateMeter, SetTimeIsWholeMicrosecondsInMilliseconds)
{
    const SteadyTime t0{};
    // 12345678 ns is 12345.678 us, truncated to 12345 us, which is 12.345 ms; 999 ns truncates to
    // 0.
    EXPECT_FLOAT_EQ(elapsedMilliseconds(t0, t0 + 12345678ns), 12.345f);
    EXPECT_FLOAT_EQ(elapsedMilliseconds(t0, t0 + 999ns), 0.0f);
}

} // namespace
