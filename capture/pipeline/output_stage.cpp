// Delivers each merged HDR image: tone-mapped preview, named pipe, or a dump file.
#include "output_stage.h"

#include <cerrno>
#include <cstring>
#include <ctime>
#include <string>

#include <opencv2/core.hpp>
#include <opencv2/photo.hpp>

#include "debug_sink.h"
#include "file_output.h"

namespace {
// How far past a taken dump name to look for a free one before giving the image up.
constexpr int maxDumpNameSuffix = 100;
} // namespace

bool OutputHdrImage(CaptureJob& job, const unsigned char* data, std::int32_t length)
{
    const CaptureOutputs& outputs = job.settings.outputs;
    const CameraSetup& camera = job.settings.camera;
    if (outputs.useShow) {
        try {
            const cv::Mat hdr(static_cast<int>(camera.ySize), static_cast<int>(camera.xSize), CV_32FC3,
                              const_cast<unsigned char*>(data));
            cv::Mat ldr;
            cv::createTonemap(2.2f)->process(hdr, ldr);
            job.host.postPreview("Capture", ldr);
        } catch (const cv::Exception&) {
            // A preview that cannot be drawn does not stop the delivery.
        }
    }

    if (const PipeHandle pipe = job.pipeHandle; outputs.usePipe && pipe) {
        std::uint32_t written = 0;
        if (WriteFile(pipe, data, static_cast<std::uint32_t>(length), &written)) {
            OutputDebugString(("S: Sent bytes=" + std::to_string(written) + "\n").c_str());
            return true;
        }
        OutputDebugString("S: Failed to send data.\n");
        return false;
    }

    if (outputs.useFiles) {
        char stamp[80];
        const std::time_t now = std::time(nullptr);
        std::tm local{};
        localtime_r(&now, &local);
        std::strftime(stamp, sizeof stamp, "%Y%m%d%H%M%S", &local);
        const std::string base = outputs.saveDirectory + "/" + stamp + "." + std::to_string(job.procDone.load());
        // Never over an existing file: a run restarted within the same second finds its
        // own earlier names taken, and the image goes under the next free suffix.
        std::string name = base + ".bin";
        int suffix = 0;
        while (!writeWholeFile(name, data, static_cast<std::size_t>(length), false)) {
            if (errno != EEXIST || ++suffix > maxDumpNameSuffix) {
                // An image that did not reach its file is lost: count it as not delivered.
                OutputDebugString(("S: Failed to write " + name + ": " + std::strerror(errno) + "\n").c_str());
                return false;
            }
            name = base + "-" + std::to_string(suffix) + ".bin";
        }
        if (suffix > 0) {
            const std::uint64_t taken = ++job.dumpNamesTaken;
            OutputDebugString(("S: " + base + ".bin exists already; written as " + name + " (" +
                               std::to_string(taken) + " names found taken so far, nothing overwritten)\n")
                                  .c_str());
        }
    }
    return true;
}
