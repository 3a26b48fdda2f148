// EXR files of the pipe reader, read back by OpenCV's EXR reader (a reader not ours):
// size, every value in its place and under its colour's channel name.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <opencv2/imgcodecs.hpp>

#include "exr_image.h"
#include "file_size_limit.h"

namespace {

constexpr int width = 5, height = 3;

// A value for every pixel and colour, none repeated, over the half floats' normal range
// and not all representable in them, so that a swapped channel, a pixel out of place or
// a missing conversion shows.
std::vector<float> knownImage()
{
    std::vector<float> bgr(width * height * 3);
    for (size_t i = 0; i < bgr.size(); ++i)
        bgr[i] = std::ldexp(1.f + static_cast<float>(i) / 7.f, static_cast<int>(i % 20) - 10);
    return bgr;
}

class ExrImage : public ::testing::TestWithParam<ExrPixelType> {
protected:
    static void SetUpTestSuite() { setenv("OPENCV_IO_ENABLE_OPENEXR", "1", 1); }  // off by default in OpenCV 4.6

    void SetUp() override
    {
        dir_ = std::filesystem::temp_directory_path() / ("exr_image_test_" + std::to_string(getpid()));
        std::filesystem::create_directories(dir_);
    }
    void TearDown() override { std::filesystem::remove_all(dir_); }

    std::filesystem::path dir_;
};

TEST_P(ExrImage, ReadsBackWithEveryValueUnderItsChannel)
{
    const std::vector<float> bgr = knownImage();
    const std::string path = dir_ / "image_1.exr";
    ASSERT_EQ(writeExrImage(path, bgr.data(), width, height, GetParam()), "");

    const cv::Mat read = cv::imread(path, cv::IMREAD_UNCHANGED);
    ASSERT_EQ(read.type(), CV_32FC3);
    ASSERT_EQ(read.cols, width);
    ASSERT_EQ(read.rows, height);
    // Rounding to the nearest half float is off by at most half a unit in the last of its 11 bits.
    const float relative = GetParam() == ExrPixelType::Half ? std::ldexp(1.f, -11) : 0.f;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            for (int c = 0; c < 3; ++c) {
                const float sent = bgr[(y * width + x) * 3 + c];
                EXPECT_NEAR(read.at<cv::Vec3f>(y, x)[c], sent, sent * relative) << "x " << x << " y " << y << " c " << c;
            }
}

TEST_P(ExrImage, UnwritablePathIsAMessageNotAnException)
{
    const std::vector<float> bgr = knownImage();
    EXPECT_NE(writeExrImage((dir_ / "missing" / "image_1.exr").string(), bgr.data(), width, height, GetParam()), "");
}

// A file that cannot be written whole (a full disk; here a file-size limit) is not left
// behind truncated, to be taken for an image.
TEST_P(ExrImage, AFileThatCannotBeWrittenWholeIsNotLeftBehind)
{
    constexpr int side = 128;  // 100 KB or more however it compresses: far beyond the limit
    std::vector<float> bgr(side * side * 3);
    for (size_t i = 0; i < bgr.size(); ++i)
        bgr[i] = static_cast<float>(i % 977);
    const std::string path = dir_ / "image_1.exr";
    std::string why;
    {
        const FileSizeLimit full(4096);
        why = writeExrImage(path, bgr.data(), side, side, GetParam());
    }
    EXPECT_NE(why, "");
    EXPECT_FALSE(std::filesystem::exists(path));
}

// A name already taken (by an earlier run, another program, a planted link or FIFO) is
// refused, and what holds it is left as it was.
TEST_P(ExrImage, AnExistingNameIsNeverReplaced)
{
    const std::vector<float> bgr = knownImage();
    const std::string path = dir_ / "image_1.exr";
    {
        std::ofstream earlier(path);
        earlier << "earlier";
    }
    EXPECT_EQ(writeExrImage(path, bgr.data(), width, height, GetParam()), std::strerror(EEXIST));
    std::ifstream kept(path);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(kept), {}), "earlier");
}

INSTANTIATE_TEST_SUITE_P(PixelTypes, ExrImage, ::testing::Values(ExrPixelType::Half, ExrPixelType::Float),
                         [](const auto& info) { return info.param == ExrPixelType::Half ? "Half" : "Float"; });

TEST(ExceedsHalf, OnlyValuesThatRoundToInfinity)
{
    for (const float v : {65504.f, 65519.f, -65519.f, 0.f})
        EXPECT_FALSE(exceedsHalf(&v, 1)) << v;
    for (const float v : {65520.f, -65520.f, 886250.f, INFINITY})
        EXPECT_TRUE(exceedsHalf(&v, 1)) << v;
}

} // namespace
