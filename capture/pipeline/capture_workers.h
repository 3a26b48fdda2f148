// The capture's two threads, started by the dialog on its job. Each is named, so that
// top -H and a debugger show which worker is which, and catches at its top whatever
// escapes its body: that ends the thread as a failed start, or as a thread that has
// ended, never the process. Each throws (std::system_error, std::bad_alloc) when no
// thread can be created.
#pragma once

#include <cstddef>
#include <thread>

#include "board_sdk.h"
#include "capture_job.h"

// The producer: waits for `board`'s frames, moves complete sets into the GPU frame
// ring and queues them. Ends when the circular acquisition is cleaned up.
std::thread startAcquisitionThread(CaptureJob& job, KxBoard board);

// Merged images that may wait for or be in delivery at a time: five ride out a pipe
// write held up for about 150 ms at 30 sets/s (seen on virtual machines whose host
// takes back freed memory), at 25 MB each at full HD.
constexpr std::size_t hdrImagesInDelivery = 5;

// The consumer: demosaics and merges each queued set until job.stopProcessing, handing
// each image to its delivery thread (it waits while hdrImagesInDelivery are undelivered)
// and ending that thread, once all are delivered, before it returns.
std::thread startProcessingThread(CaptureJob& job);
