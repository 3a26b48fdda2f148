// demosaic(): bit-exact against the independent reference, the station's GBRG phase
// and BGR order, rounding and saturation, and what it refuses.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "demosaic_reference.h"
#include "gpu_test_support.h"
#include "hdrgpu.h"

namespace hdrgpu_test {
namespace {

constexpr unsigned char untouched = 0xA5;

struct FrameShape {
    int width, height, bytesPerPixel;
};

std::string shapeName(const ::testing::TestParamInfo<FrameShape>& info)
{
    return std::to_string(info.param.width) + "x" + std::to_string(info.param.height) + "_stride" +
           std::to_string(info.param.bytesPerPixel);
}

// Output bytes of a frame, plus slack that must stay untouched.
std::size_t outputBytes(int width, int height, int bytesPerPixel)
{
    return static_cast<std::size_t>(3) * bytesPerPixel * width * height + 64;
}

class DemosaicFrames : public GpuTest, public ::testing::WithParamInterface<FrameShape> {};

TEST_P(DemosaicFrames, MatchReferenceAndLeaveBordersAndSlackUntouched)
{
    const auto [width, height, bytesPerPixel] = GetParam();
    const auto mosaic = randomBytes(static_cast<std::size_t>(width) * height, width * 1000 + height);
    auto src = Managed<unsigned char>::copyOf(mosaic);
    Managed<unsigned char> dst(outputBytes(width, height, bytesPerPixel), untouched);

    ASSERT_EQ(demosaic(src.get(), dst.get(), width, height, bytesPerPixel, 3, nullptr), cudaSuccess);
    ASSERT_EQ(cudaDeviceSynchronize(), cudaSuccess);

    const BayerFrame frame{mosaic.data(), width, height, 0, 1};
    const auto expected = referenceDemosaic(frame, bytesPerPixel, std::vector<unsigned char>(dst.size(), untouched));
    const auto actual = dst.values();
    for (std::size_t i = 0; i < expected.size(); ++i)
        ASSERT_EQ(int{actual[i]}, int{expected[i]}) << "byte " << i << " (pixel " << i / (3 * bytesPerPixel)
                                                    << ", channel " << i % (3 * bytesPerPixel) << ")";
}

// Odd sizes, sizes that are not a multiple of the 8x8 blocks, the smallest frame with
// anything to write (6x6: only x, y in {2, 3}), frames too small to write anything,
// and a wider pixel stride.
INSTANTIATE_TEST_SUITE_P(Shapes, DemosaicFrames,
                         ::testing::Values(FrameShape{5, 5, 1}, FrameShape{6, 6, 1}, FrameShape{7, 9, 1},
                                           FrameShape{20, 11, 1}, FrameShape{33, 17, 1}, FrameShape{101, 67, 1},
                                           FrameShape{13, 10, 2}, FrameShape{1, 1, 1}, FrameShape{4, 100, 1},
                                           FrameShape{100, 4, 1}),
                         shapeName);

class Demosaic : public GpuTest {};

// Constant colour planes are reproduced exactly by every filter, so each written
// pixel must be (b, g, r): this pins the GBRG phase and the B, G, R byte order
// without the reference.
TEST_F(Demosaic, UniformColourPlanesComeOutUnchanged)
{
    struct Planes {
        unsigned char red, green, blue;
    };
    for (const Planes planes : {Planes{0, 0, 0}, Planes{128, 128, 128}, Planes{255, 255, 255}, Planes{200, 100, 30}}) {
        const int width = 16, height = 12;
        Managed<unsigned char> src(width * height);
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x)  // G B G B ... over R G R G ...
                src[y * width + x] = y % 2 == 0 ? (x % 2 == 0 ? planes.green : planes.blue)
                                                : (x % 2 == 0 ? planes.red : planes.green);
        Managed<unsigned char> dst(3 * width * height, untouched);
        ASSERT_EQ(demosaic(src.get(), dst.get(), width, height, 1, 3, nullptr), cudaSuccess);
        ASSERT_EQ(cudaDeviceSynchronize(), cudaSuccess);
        for (int y = 2; y < height - 2; ++y)
            for (int x = 2; x < width - 2; ++x) {
                const unsigned char* bgr = &dst[3 * (y * width + x)];
                ASSERT_EQ(int{bgr[0]}, planes.blue) << "pixel " << x << "," << y;
                ASSERT_EQ(int{bgr[1]}, planes.green) << "pixel " << x << "," << y;
                ASSERT_EQ(int{bgr[2]}, planes.red) << "pixel " << x << "," << y;
            }
    }
}

// Hand-worked pixels of a black 7x7 mosaic; (2, 3) is a red site, (4, 3) the next one.
TEST_F(Demosaic, RoundsHalfToEvenAndSaturates)
{
    struct Sample {
        int x, y;
        unsigned char value;
    };
    struct Case {
        const char* what;
        std::vector<Sample> samples;
        int x, y, channel, expected;
    };
    const std::vector<Case> cases = {
        {"green 382.5 saturates to 255", {{2, 3, 255}, {1, 3, 255}, {3, 3, 255}, {2, 2, 255}, {2, 4, 255}}, 2, 3, 1, 255},
        {"green 2.5 rounds to 2", {{2, 3, 5}}, 2, 3, 1, 2},
        {"green 3.5 rounds to 4", {{2, 3, 7}}, 2, 3, 1, 4},
        {"green -31.875 saturates to 0", {{2, 3, 255}}, 4, 3, 1, 0},
        {"blue -47.8 saturates to 0", {{2, 3, 255}}, 4, 3, 0, 0},
    };
    const int size = 7;
    for (const Case& c : cases) {
        Managed<unsigned char> src(size * size);
        for (const Sample& s : c.samples)
            src[s.y * size + s.x] = s.value;
        Managed<unsigned char> dst(3 * size * size, untouched);
        ASSERT_EQ(demosaic(src.get(), dst.get(), size, size, 1, 3, nullptr), cudaSuccess);
        ASSERT_EQ(cudaDeviceSynchronize(), cudaSuccess);
        EXPECT_EQ(int{dst[3 * (c.y * size + c.x) + c.channel]}, c.expected) << c.what;
    }
}

TEST_F(Demosaic, ReportsLaunchErrorsAndClearsThem)
{
    struct Case {
        int width, height;
        cudaError_t expected;
    };
    Managed<unsigned char> src(64), dst(3 * 64, untouched);
    for (const Case c : {Case{0, 8, cudaErrorInvalidConfiguration}, Case{8, 0, cudaErrorInvalidConfiguration},
                         Case{-9, 8, cudaErrorInvalidConfiguration}, Case{8, -1, cudaErrorInvalidConfiguration}}) {
        EXPECT_EQ(demosaic(src.get(), dst.get(), c.width, c.height, 1, 3, nullptr), c.expected)
            << c.width << "x" << c.height;
        EXPECT_EQ(cudaGetLastError(), cudaSuccess) << "the launch error must be taken, not left behind";
    }
#if !defined(KELMORA_CUDA)
    cudaStandinFailCall("cudaLaunchKernel", cudaErrorLaunchFailure, 0);
    EXPECT_EQ(demosaic(src.get(), dst.get(), 8, 8, 1, 3, nullptr), cudaErrorLaunchFailure);
#endif
    ASSERT_EQ(cudaDeviceSynchronize(), cudaSuccess);
    EXPECT_EQ(dst.values(), std::vector<unsigned char>(dst.size(), untouched));
}

// Refused before anything reaches the GPU, so these need no device: host buffers do.
TEST(DemosaicArguments, AreRefusedWithDstUntouched)
{
    struct Case {
        const char* what;
        bool nullSrc, nullDst;
        int width, height, bytesPerPixel, channels;
    };
    const Case cases[] = {
        {"one channel", false, false, 8, 8, 1, 1},
        {"four channels", false, false, 8, 8, 1, 4},
        {"no channels", false, false, 8, 8, 1, 0},
        {"null src", true, false, 8, 8, 1, 3},
        {"null dst", false, true, 8, 8, 1, 3},
        {"zero pixel stride", false, false, 8, 8, 0, 3},
        {"negative pixel stride", false, false, 8, 8, -1, 3},
        {"output of 2^31 bytes", false, false, 32768, 21846, 1, 3},
        {"output past 2^31 bytes through the stride", false, false, 16384, 16384, 4, 3},
        {"output past 2^63", false, false, 0x7FFFFFFF, 0x7FFFFFFF, 0x7FFFFFFF, 3},
    };
    std::vector<unsigned char> src(64), dst(3 * 64, untouched);
    for (const Case& c : cases) {
        EXPECT_EQ(demosaic(c.nullSrc ? nullptr : src.data(), c.nullDst ? nullptr : dst.data(), c.width, c.height,
                           c.bytesPerPixel, c.channels, nullptr),
                  cudaErrorInvalidValue)
            << c.what;
        EXPECT_EQ(dst, std::vector<unsigned char>(dst.size(), untouched)) << c.what;
    }
}

} // namespace
} // namespace hdrgpu_test
