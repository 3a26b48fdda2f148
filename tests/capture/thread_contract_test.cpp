// The documented thread contracts abort a debug build, naming the broken one, instead
// of racing silently.
#include <gtest/gtest.h>

#include <functional>
#include <thread>

#include "exposure_set_queue.h"
#include "headless_host.h"
#include "kelmora_capture_dlg.h"

namespace {

// Runs the call on a thread of its own and joins it before returning, so the call happens on a
// different thread from the test's but still finishes before the next statement.
void onAnotherThread(const std::function<void()>& call) { std::thread(call).join(); }

TEST(ThreadContracts, ABrokenOneAbortsADebugBuildWithItsName)
{
#ifdef NDEBUG
    GTEST_SKIP() << "the contracts are checked in debug builds only";
#else
    // The threadsafe style runs each death statement in a freshly started copy of the test binary
    // rather than forking a process that may already hold threads.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The first try_enqueue runs on the statement's own thread, so the second one, from another
    // thread, is the call expected to abort with the producer message.
    EXPECT_DEATH(
        {
            ExposureSetQueue queue(4);
            queue.try_enqueue(nullptr);
            onAnotherThread([&] { queue.try_enqueue(nullptr); });
        },
        "broken thread contract: ExposureSetQueue::try_enqueue called on a thread that is not the set queue's "
        "producer");
    // peek runs first on another thread and the expected death names pop back on this thread, so
    // the consumer is held to the thread of the earlier peek.
    EXPECT_DEATH(
        {
            ExposureSetQueue queue(4);
            queue.try_enqueue(nullptr);
            onAnotherThread([&] { queue.peek(); });
            queue.pop();
        },
        "ExposureSetQueue::pop called on a thread that is not the set queue's consumer");
    EXPECT_DEATH(
        {
            HeadlessHost host;
            Kelmora_CaptureDlg dlg(host, ".");
            onAnotherThread([&] { dlg.OnBnClickedStopCapture(); });
        },
        "OnBnClickedStopCapture called on a thread that is not the dialog's thread");
#endif
}

// Producer and consumer each stay on one thread, here two threads other than the test's, and
// nothing aborts.
TEST(ThreadContracts, KeptOnesPass)
{
    ExposureSetQueue queue(4);
    onAnotherThread([&] { EXPECT_TRUE(queue.try_enqueue(nullptr)); });
    onAnotherThread([&] {
        EXPECT_NE(queue.peek(), nullptr);
        EXPECT_TRUE(queue.pop());
    });
    // One item enqueued and one popped leaves the queue empty.
    EXPECT_EQ(queue.size_approx(), 0u);
}

} // namespace
