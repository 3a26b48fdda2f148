// Delivers each merged HDR image: tone-mapped preview, named pipe, or a dump file.
#include "output_stage.h"

#include <ctime>
#include <string>

#include <opencv2/core.hpp>
#include <opencv2/photo.hpp>

#include "debug_sink.h"
#include "file_output.h"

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

    if (outputs.usePipe && job.pipeHandle) {
        std::uint32_t written = 0;
        if (WriteFile(job.pipeHandle, data, static_cast<std::uint32_t>(length), &written)) {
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
        const std::string name =
            outputs.saveDirectory + "/" + stamp + "." + std::to_string(job.procDone.load()) + ".bin";
        // An image that did not reach its file is lost: count it as not delivered.
        if (!writeWholeFile(name, data, static_cast<std::size_t>(length))) {
            OutputDebugString(("S: Failed to write " + name + "\n").c_str());
            return false;
        }
    }
    return true;
}
