#include "preview_sink.h"

#include <opencv2/core.hpp>
#include <opencv2/photo.hpp>

bool PreviewSink::deliver(const unsigned char* data, std::int32_t)
{
    try {
        const cv::Mat hdr(static_cast<int>(camera_.ySize), static_cast<int>(camera_.xSize), CV_32FC3,
                          const_cast<unsigned char*>(data));
        cv::Mat ldr;
        cv::createTonemap(2.2f)->process(hdr, ldr);
        host_.postPreview("Capture", ldr);
    } catch (const cv::Exception&) {
        // A preview that cannot be drawn does not stop the delivery.
    }
    return true;
}
