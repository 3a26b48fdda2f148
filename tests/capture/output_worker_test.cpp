#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "output_worker.h"

namespace {

// Several images wait for delivery while one is held up: handing them over never
// waits for that one, and all are delivered in order, the last ones on destruction.
TEST(OutputWorker, ImagesWaitBehindAHeldUpDeliveryAndArriveInOrder)
{
    constexpr std::size_t depth = 4;
    std::vector<float> images(depth);
    std::mutex mutex;
    std::condition_variable opened;
    bool open = false;
    std::vector<const float*> delivered;
    {
        OutputWorker worker(
            [&](const float* image) {
                std::unique_lock lock(mutex);
                opened.wait(lock, [&] { return open; });
                delivered.push_back(image);
            },
            depth);
        for (const float& image : images)
            worker.handOver(&image);  // would never return if it waited for the first delivery
        std::lock_guard lock(mutex);
        open = true;
        opened.notify_all();
    }
    ASSERT_EQ(delivered.size(), depth);
    for (std::size_t i = 0; i < depth; ++i)
        EXPECT_EQ(delivered[i], &images[i]);
}

// A producer that fills depth + 1 buffers in turn never overwrites one that is yet to
// be delivered: each delivery still sees the value written for it.
TEST(OutputWorker, ABufferIsRefilledOnlyAfterItsDelivery)
{
    for (std::size_t depth : {1, 2, 5}) {
        std::vector<float> buffers(depth + 1);
        std::vector<float> seen;
        {
            OutputWorker worker(
                [&](const float* image) {
                    for (int i = 0; i < 50; ++i)
                        std::this_thread::yield();  // let the producer run ahead
                    seen.push_back(*image);
                },
                depth);
            for (int n = 0; n < 200; ++n) {
                float& buffer = buffers[n % buffers.size()];
                buffer = static_cast<float>(n);
                worker.handOver(&buffer);
            }
        }
        ASSERT_EQ(seen.size(), 200u) << "depth " << depth;
        for (int n = 0; n < 200; ++n)
            ASSERT_EQ(seen[n], static_cast<float>(n)) << "depth " << depth;
    }
}

} // namespace
