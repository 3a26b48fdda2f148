// Where merged HDR images go: each output (the pipe, the dump files, the live preview,
// the shared-memory ring) is one sink. A capture job holds the sinks it was set up
// with (output_sinks.h); a new output is a new sink and one line where they are made.
#pragma once

#include <cstdint>
#include <string>

class OutputSink {
public:
    virtual ~OutputSink() = default;

    // Prepares the sink for a capture session, before its threads start. Empty on
    // success; otherwise why it cannot be used and what to do (a sentence in lower case).
    virtual std::string open() { return {}; }

    // Whether the sink takes images now (the pipe only while it has a handle).
    virtual bool takesImages() const { return true; }

    // A sink whose readers take images where it keeps them (the ring) lends the
    // buffer that image `number` (from 1, in delivery order) is merged into, so that
    // the image is never copied; null: the processing thread fills one of its own.
    virtual float* lendImage(std::uint64_t /*number*/) { return nullptr; }

    // Delivers one image of `length` bytes; false when it was lost. The processing
    // thread's delivery thread, one image at a time.
    virtual bool deliver(const unsigned char* data, std::int32_t length) = 0;

    // Ends the session once the threads have been joined. Any number of times, opened
    // or not.
    virtual void close() {}
};
