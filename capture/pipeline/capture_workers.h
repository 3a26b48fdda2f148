// The capture's two threads, started by the dialog on its job. Each is named, so that
// top -H and a debugger show which worker is which, and catches at its top whatever
// escapes its body: that ends the thread as a failed start, or as a thread that has
// ended, never the process. Each throws (std::system_error, std::bad_alloc) when no
// thread can be created.
#pragma once

#include <thread>

#include "board_sdk.h"
#include "capture_job.h"

// The producer: waits for `board`'s frames, moves complete sets into the GPU frame
// ring and queues them. Ends when the circular acquisition is cleaned up.
std::thread startAcquisitionThread(CaptureJob& job, KxBoard board);

// The consumer: demosaics and merges each queued set until job.stopProcessing, handing
// each image to its delivery thread (one image at a time; it waits for the previous
// one's delivery) and ending that thread before it returns.
std::thread startProcessingThread(CaptureJob& job);
