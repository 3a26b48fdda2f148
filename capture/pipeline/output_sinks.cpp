/*
 * Builds a capture job's sinks from its output settings and passes each image on to them. Open,
 * lend and close visit the alongside sinks before the exclusive ones. Deliver gives every
 * alongside sink the image, but only the first exclusive sink that takes images decides whether it
 * counts as delivered. OutputHdrImage sends the delivery thread's calls through the job's sinks.
 */
#include "output_sinks.h"

#include "capture_job.h"
#include "dump_sink.h"
#include "pipe_sink.h"
#include "preview_sink.h"
#include "shm_ring_sink.h"

OutputSinks OutputSinks::forJob(CaptureJob& job)
{
    const CaptureOutputs& outputs = job.settings.outputs;
    OutputSinks sinks;
    if (outputs.useShow)
        sinks.alongside_.push_back(std::make_unique<PreviewSink>(job.host, job.settings.camera));
    if (!outputs.shmName.empty())
        sinks.alongside_.push_back(std::make_unique<ShmRingSink>(outputs.shmName, job.settings.camera));
    if (outputs.usePipe)
        sinks.exclusive_.push_back(std::make_unique<PipeSink>(job.pipeHandle));
    // With the pipe chosen its handle exists whenever a capture runs, so the dumps take
    // no images and their folder is left to others.
    if (outputs.useFiles)
        sinks.exclusive_.push_back(std::make_unique<DumpSink>(outputs.saveDirectory, !outputs.usePipe, job.procDone));
    return sinks;
}

std::string OutputSinks::open()
{
    for (auto* group : {&alongside_, &exclusive_})
        for (auto& sink : *group)
            if (std::string why = sink->open(); !why.empty()) {
                // The failing sink and the ones not yet reached are closed too, since close may
                // run on a sink that was never opened.
                close();
                return why;
            }
    return {};
}

float* OutputSinks::lendImage(std::uint64_t number)
{
    for (auto& sink : alongside_)
        if (float* image = sink->lendImage(number))
            return image;
    return nullptr;
}

bool OutputSinks::deliver(const unsigned char* data, std::int32_t length)
{
    for (auto& sink : alongside_)
        sink->deliver(data, length);
    for (auto& sink : exclusive_)
        if (sink->takesImages())
            return sink->deliver(data, length);
    return true;
}

bool OutputHdrImage(CaptureJob& job, const unsigned char* data, std::int32_t length)
{
    return job.sinks.deliver(data, length);
}

void OutputSinks::close()
{
    for (auto* group : {&alongside_, &exclusive_})
        for (auto& sink : *group)
            sink->close();
}
