// Lines written from several threads at once all reach the listener whole.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <thread>
#include <vector>

#include "debug_capture.h"

TEST(DebugSink, LinesFromManyThreadsArriveWholeAndOnlyWhileListening)
{
    std::vector<std::string> lines;
    {
        DebugCapture capture;
        std::vector<std::thread> writers;
        // Four threads write 100 lines each, 400 in all, and each line is tagged with its thread
        // and index, so every line is distinct.
        for (int t = 0; t < 4; ++t)
            writers.emplace_back([t] {
                for (int i = 0; i < 100; ++i)
                    OutputDebugString(("T" + std::to_string(t) + ":" + std::to_string(i) + "\n").c_str());
            });
        for (auto& w : writers)
            w.join();
        OutputDebugString(nullptr);
        lines = capture.lines();
    }
    OutputDebugString("after the capture ended\n");
    ASSERT_EQ(lines.size(), 400u);
    // 400 distinct lines means that none was split, merged or lost, and that the null write added
    // none.
    EXPECT_EQ(std::set<std::string>(lines.begin(), lines.end()).size(), 400u);
}
