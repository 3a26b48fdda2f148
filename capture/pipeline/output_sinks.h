// The sinks of a capture and which of them an image counts on. Sinks "alongside" see
// every image and never lose a set (the preview, the shared-memory ring); of the
// "exclusive" ones, in order of precedence, the first that takes images gets it and
// says whether it was delivered (the pipe before the dump files). No exclusive sink
// taking images: the image counts as delivered.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "output_sink.h"

struct CaptureJob;

class OutputSinks {
public:
    // The sinks that `job`'s settings ask for (its outputs), not yet opened.
    static OutputSinks forJob(CaptureJob& job);

    // Opens every sink; on a failure closes those opened and returns the reason.
    std::string open();
    // The buffer a sink lends for image `number` (OutputSink::lendImage), or null.
    float* lendImage(std::uint64_t number);
    bool deliver(const unsigned char* data, std::int32_t length);
    void close();

private:
    std::vector<std::unique_ptr<OutputSink>> alongside_;
    std::vector<std::unique_ptr<OutputSink>> exclusive_;
};

// The output stage: delivers one HDR image of `length` bytes to `job`'s sinks; false
// when it was lost. The processing thread's delivery thread.
bool OutputHdrImage(CaptureJob& job, const unsigned char* data, std::int32_t length);
