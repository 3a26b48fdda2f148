// The processing thread's delivery thread: hands each HDR image to the output stage on
// a thread of its own, so that writing one image (the pipe write of a full-HD image
// takes about as long as its demosaic and merge) overlaps processing the next. One
// image at a time, in the order handed over.
#pragma once

#include <pthread.h>

#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

#include "exception_report.h"

class OutputWorker {
public:
    // `deliver` runs on the worker's thread, once per image handed over.
    explicit OutputWorker(std::function<void(const float*)> deliver) : deliver_(std::move(deliver))
    {
        thread_ = std::thread([this] {
            pthread_setname_np(pthread_self(), "kelmora-out");
            run();
        });
    }

    // Waits for the image in delivery, then ends the thread.
    ~OutputWorker()
    {
        {
            std::unique_lock lock(mutex_);
            idle_.wait(lock, [this] { return !image_; });
            stopping_ = true;
        }
        handedOver_.notify_one();
        thread_.join();
    }

    OutputWorker(const OutputWorker&) = delete;
    OutputWorker& operator=(const OutputWorker&) = delete;

    // Processing thread only. Waits until the previous image has been delivered, then
    // hands over `image`, which must stay untouched until the next handOver returns.
    void handOver(const float* image)
    {
        {
            std::unique_lock lock(mutex_);
            idle_.wait(lock, [this] { return !image_; });
            image_ = image;
        }
        handedOver_.notify_one();
    }

private:
    void run()
    {
        std::unique_lock lock(mutex_);
        for (;;) {
            handedOver_.wait(lock, [this] { return image_ || stopping_; });
            if (!image_)
                return;
            const float* image = image_;
            lock.unlock();
            try {
                deliver_(image);
            } catch (...) {
                reportCaughtException("S: Error after delivering an image");
            }
            lock.lock();
            image_ = nullptr;  // delivered: the buffer is the processing thread's again
            idle_.notify_one();
        }
    }

    const std::function<void(const float*)> deliver_;
    std::mutex mutex_;
    std::condition_variable handedOver_, idle_;
    const float* image_ = nullptr;  // handed over and not yet delivered
    bool stopping_ = false;
    std::thread thread_;  // last: started once the rest is ready
};
