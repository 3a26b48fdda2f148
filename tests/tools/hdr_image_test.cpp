// Radiance files of the pipe reader, read back by OpenCV's .hdr reader (a reader not
// ours): size, every value in its place within RGBE's precision, and values RGBE cannot
// hold.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include <opencv2/imgcodecs.hpp>

#include "hdr_image.h"

namespace {

constexpr int width = 9, height = 3;  // 8 or more wide: a run-length encoded scanline would be allowed

cv::Mat decoded(const std::vector<float>& bgr)
{
    const std::vector<uint8_t> file = encodeHdrImage(bgr.data(), width, height);
    return cv::imdecode(file, cv::IMREAD_UNCHANGED);
}

TEST(HdrImage, ReadsBackWithEveryValueInItsPlace)
{
    // Every pixel and colour its own value, over 60 binary orders of magnitude.
    std::vector<float> bgr(width * height * 3);
    for (size_t i = 0; i < bgr.size(); ++i)
        bgr[i] = std::ldexp(1.f + static_cast<float>(i) / 97.f, static_cast<int>(i % 60) - 30);
    const cv::Mat read = decoded(bgr);
    ASSERT_EQ(read.type(), CV_32FC3);
    ASSERT_EQ(read.cols, width);
    ASSERT_EQ(read.rows, height);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            const float* sent = &bgr[(y * width + x) * 3];
            // Shared exponent: each colour to within one unit of 1/128 of the pixel's largest.
            const float unit = std::fmax(sent[0], std::fmax(sent[1], sent[2])) / 128.f;
            for (int c = 0; c < 3; ++c)
                EXPECT_NEAR(read.at<cv::Vec3f>(y, x)[c], sent[c], unit) << "x " << x << " y " << y << " c " << c;
        }
}

TEST(HdrImage, ValuesBeyondRgbeAreClampedNotWrapped)
{
    const float largest = 255.f / 256.f * 0x1p127f;
    // sent, read back
    const std::vector<std::pair<float, float>> cases = {
        {-5.f, 0.f}, {NAN, 0.f}, {INFINITY, largest}, {3e38f, largest}, {largest, largest}, {1e-40f, 0.f}};
    std::vector<float> bgr(width * height * 3, 1.f);
    for (size_t i = 0; i < cases.size(); ++i)
        bgr[3 * i] = bgr[3 * i + 1] = bgr[3 * i + 2] = cases[i].first;
    const cv::Mat read = decoded(bgr);
    ASSERT_EQ(read.type(), CV_32FC3);
    for (size_t i = 0; i < cases.size(); ++i)
        EXPECT_EQ(read.at<cv::Vec3f>(0, static_cast<int>(i))[1], cases[i].second) << "sent " << cases[i].first;
}

} // namespace
