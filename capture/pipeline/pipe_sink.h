// The named pipe as a sink: one blocking write of the whole image to the reader. The
// pipe's connection belongs to Start and Stop; the sink only writes.
#pragma once

#include <atomic>

#include "named_pipe.h"
#include "output_sink.h"

class PipeSink : public OutputSink {
public:
    explicit PipeSink(const std::atomic<PipeHandle>& handle) : handle_(handle) {}
    bool takesImages() const override { return handle_ != nullptr; }
    bool deliver(const unsigned char* data, std::int32_t length) override;

private:
    const std::atomic<PipeHandle>& handle_;
};
