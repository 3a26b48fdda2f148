// The processing thread's delivery thread: hands each HDR image to the output stage on
// a thread of its own, so that writing an image (the pipe write of a full-HD image
// takes about as long as its demosaic and merge) overlaps processing the next ones.
// Several images may wait for delivery, so that a delivery that stalls for a while
// (a pipe write held up by the system) does not hold processing up and let the
// exposure-set queue overflow. Delivered one at a time, in the order handed over.
#pragma once

#include <pthread.h>

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

#include "exception_report.h"

class OutputWorker {
public:
    // `deliver` runs on the worker's thread, once per image handed over; at most
    // `depth` images (at least 1) are handed over and not yet delivered at a time.
    OutputWorker(std::function<void(const float*)> deliver, std::size_t depth)
        : deliver_(std::move(deliver)), depth_(depth < 1 ? 1 : depth)
    {
        thread_ = std::thread([this] {
            pthread_setname_np(pthread_self(), "kelmora-out");
            run();
        });
    }

    // Delivers every image handed over, then ends the thread.
    ~OutputWorker()
    {
        {
            std::unique_lock lock(mutex_);
            idle_.wait(lock, [this] { return pending_.empty(); });
            stopping_ = true;
        }
        handedOver_.notify_one();
        thread_.join();
    }

    OutputWorker(const OutputWorker&) = delete;
    OutputWorker& operator=(const OutputWorker&) = delete;

    // Processing thread only. Waits until fewer than `depth` images are undelivered,
    // then hands over `image`. It stays untouched until delivered: that is certain once
    // `depth` more handOvers have returned, so a caller that fills depth + 1 buffers in
    // turn never overwrites one in delivery.
    void handOver(const float* image)
    {
        {
            std::unique_lock lock(mutex_);
            idle_.wait(lock, [this] { return pending_.size() < depth_; });
            pending_.push_back(image);
        }
        handedOver_.notify_one();
    }

private:
    void run()
    {
        std::unique_lock lock(mutex_);
        for (;;) {
            handedOver_.wait(lock, [this] { return !pending_.empty() || stopping_; });
            if (pending_.empty())
                return;
            const float* image = pending_.front();
            lock.unlock();
            try {
                deliver_(image);
            } catch (...) {
                reportCaughtException("S: Error after delivering an image");
            }
            lock.lock();
            pending_.pop_front();  // delivered: the buffer is the processing thread's again
            idle_.notify_one();
        }
    }

    const std::function<void(const float*)> deliver_;
    const std::size_t depth_;
    std::mutex mutex_;
    std::condition_variable handedOver_, idle_;
    std::deque<const float*> pending_;  // handed over and not yet delivered, the first in delivery
    bool stopping_ = false;
    std::thread thread_;  // last: started once the rest is ready
};
