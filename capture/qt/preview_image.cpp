#include "preview_image.h"

#include <cstring>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

QImage toDisplayImage(const cv::Mat& image)
{
    if (image.empty() || image.dims != 2)
        return {};
    const int depth = image.depth();
    const int channels = image.channels();
    if ((depth != CV_8U && depth != CV_32F) || (channels != 1 && channels != 3))
        return {};

    cv::Mat bytes;
    // Floats are the tone-mapped 0..1 range; the conversion saturates what lies outside.
    image.convertTo(bytes, CV_8U, depth == CV_32F ? 255.0 : 1.0);
    cv::Mat rgb;
    cv::cvtColor(bytes, rgb, channels == 3 ? cv::COLOR_BGR2RGB : cv::COLOR_GRAY2RGB);

    QImage result(rgb.cols, rgb.rows, QImage::Format_RGB888);
    // QImage pads its rows to 4 bytes; copy row by row rather than wrap the buffer.
    for (int y = 0; y < rgb.rows; ++y)
        std::memcpy(result.scanLine(y), rgb.ptr(y), static_cast<std::size_t>(rgb.cols) * 3);
    return result;
}
