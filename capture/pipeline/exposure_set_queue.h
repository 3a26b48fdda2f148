// The queue of exposure sets between the acquisition thread (its one producer) and the
// processing thread (its one consumer), lock-free for exactly that pair: the pair is
// checked in debug builds. An exposure set travels as the device address of the ring
// slot of its first frame.
#pragma once

#include <cstddef>

#include <readerwriterqueue/readerwriterqueue.h>

#include "thread_contract.h"

class ExposureSetQueue {
public:
    explicit ExposureSetQueue(std::size_t capacity) : queue_(capacity) {}

    bool try_enqueue(unsigned char* set)
    {
        producer_.check("ExposureSetQueue::try_enqueue");
        return queue_.try_enqueue(set);
    }
    unsigned char** peek()
    {
        consumer_.check("ExposureSetQueue::peek");
        return queue_.peek();
    }
    bool pop()
    {
        consumer_.check("ExposureSetQueue::pop");
        return queue_.pop();
    }
    std::size_t size_approx() const { return queue_.size_approx(); }  // any thread

private:
    moodycamel::ReaderWriterQueue<unsigned char*> queue_;
    ThreadContract producer_{"the set queue's producer (the acquisition thread)"};
    ThreadContract consumer_{"the set queue's consumer (the processing thread)"};
};
