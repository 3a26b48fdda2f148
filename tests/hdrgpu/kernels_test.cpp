// The kernels launched directly: the demosaic with every Bayer phase and a shifted
// source window against the reference, and, on the CPU, the row-loop twins that the
// library runs held byte for byte to the __global__ kernels with each GPU thread
// emulated, over launch shapes that cover more or fewer threads than pixels.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "demosaic_kernel.h"
#include "demosaic_reference.h"
#include "gpu_test_support.h"
#include "merge_kernel.h"

namespace hdrgpu_test {
namespace {

using hdrgpu::bayer::DemosaicArgs;

constexpr int frameWidth = 23, frameHeight = 19;
constexpr unsigned char untouched = 0xA5;

struct Phase {
    int redX, redY, offsetX, offsetY;
};

class DemosaicKernelPhases : public GpuTest, public ::testing::WithParamInterface<Phase> {};

TEST_P(DemosaicKernelPhases, MatchReference)
{
    const Phase phase = GetParam();
    // Room below the frame for windows shifted by the offset.
    const auto mosaic = randomBytes(static_cast<std::size_t>(frameHeight + phase.offsetY + 1) * frameWidth, 3);
    auto src = Managed<unsigned char>::copyOf(mosaic);
    Managed<unsigned char> dst(3 * frameWidth * frameHeight, untouched);

    hdrgpu::bayer::launchMHCdemosaic(dim3(3, 3), dim3(8, 8), nullptr,
                                     {src.get(), dst.get(), frameWidth, frameHeight, 1,
                                      make_int2(phase.offsetX, phase.offsetY), make_int2(phase.redX, phase.redY)});
    ASSERT_EQ(cudaGetLastError(), cudaSuccess);
    ASSERT_EQ(cudaDeviceSynchronize(), cudaSuccess);

    const BayerFrame frame{mosaic.data(), frameWidth, frameHeight, phase.redX, phase.redY, phase.offsetX,
                           phase.offsetY};
    EXPECT_EQ(dst.values(), referenceDemosaic(frame, 1, std::vector<unsigned char>(dst.size(), untouched)));
}

INSTANTIATE_TEST_SUITE_P(AllPhases, DemosaicKernelPhases,
                         ::testing::Values(Phase{0, 1, 0, 0}, Phase{0, 0, 0, 0}, Phase{1, 0, 0, 0},
                                           Phase{1, 1, 0, 0}, Phase{-1, 2, 0, 0}, Phase{0, 1, 1, 2},
                                           Phase{1, 0, 3, 1}),
                         [](const auto& info) {
                             const Phase& p = info.param;
                             return "red" + std::to_string(p.redX + 1) + "_" + std::to_string(p.redY) + "_shift" +
                                    std::to_string(p.offsetX) + "_" + std::to_string(p.offsetY);
                         });

#if !defined(KELMORA_CUDA)

struct Shape {
    dim3 grid, block;
};

std::string shapeName(const ::testing::TestParamInfo<Shape>& info)
{
    const Shape& s = info.param;
    return std::to_string(s.grid.x) + "x" + std::to_string(s.grid.y) + "_blocks_of_" + std::to_string(s.block.x) +
           "x" + std::to_string(s.block.y) + "x" + std::to_string(s.block.z);
}

class DemosaicTwin : public GpuTest, public ::testing::WithParamInterface<Shape> {};

TEST_P(DemosaicTwin, WritesWhatTheKernelWrites)
{
    const Shape shape = GetParam();
    auto src = Managed<unsigned char>::copyOf(randomBytes(frameWidth * frameHeight, 5));
    std::vector<unsigned char> written[2];
    for (const bool perThread : {false, true}) {
        Managed<unsigned char> dst(2 * 3 * frameWidth * frameHeight, untouched);
        const DemosaicArgs args{src.get(), dst.get(), frameWidth, frameHeight, 2, make_int2(0, 0), make_int2(0, 1)};
        if (perThread)
            hdrgpu::bayer::launchMHCdemosaicPerThread(shape.grid, shape.block, nullptr, args);
        else
            hdrgpu::bayer::launchMHCdemosaic(shape.grid, shape.block, nullptr, args);
        ASSERT_EQ(cudaGetLastError(), cudaSuccess);
        written[perThread] = dst.values();
    }
    EXPECT_EQ(written[0], written[1]);
    EXPECT_NE(written[0], std::vector<unsigned char>(written[0].size(), untouched)) << "nothing was written";
}

INSTANTIATE_TEST_SUITE_P(Shapes, DemosaicTwin,
                         ::testing::Values(Shape{dim3(3, 3), dim3(8, 8)}, Shape{dim3(5, 7), dim3(5, 3)},
                                           Shape{dim3(1, 1), dim3(32, 32)}, Shape{dim3(2, 1), dim3(8, 8)},
                                           Shape{dim3(3, 3), dim3(8, 8, 2)}),
                         shapeName);

// Every buffer the merge kernel reads or writes, over arbitrary inputs.
struct MergeBuffers {
    static constexpr int count = 3, pixels = 67 * 43;
    Managed<unsigned char> images = Managed<unsigned char>::copyOf(randomBytes(3 * count * pixels, 9));
    Managed<float> logTimes = randomFloats(count, 1, -4, 4), logResponse = randomFloats(768, 2, -4, 4),
                   weights = randomFloats(256, 3, 0, 4);
    Managed<float> responses{3 * count * pixels}, weightSum{pixels}, exposureWeights{count * pixels},
        hdr{3 * pixels + 16, 0xFF};
    Managed<unsigned char*> imagePtrs{count}, channelPtrs{3 * count};
    Managed<float*> responsePtrs{count}, responseChannelPtrs{3 * count}, hdrChannelPtrs{3}, exposureWeightPtrs{count};

    MergeBuffers()
    {
        for (int i = 0; i < count; ++i) {
            imagePtrs[i] = images.get() + 3 * i * pixels;
            responsePtrs[i] = responses.get() + 3 * i * pixels;
            exposureWeightPtrs[i] = exposureWeights.get() + i * pixels;
            for (int k = 0; k < 3; ++k) {
                channelPtrs[3 * i + k] = imagePtrs[i] + k;
                responseChannelPtrs[3 * i + k] = responsePtrs[i] + k;
            }
        }
        for (int k = 0; k < 3; ++k)
            hdrChannelPtrs[k] = hdr.get() + k;
    }

    static Managed<float> randomFloats(std::size_t n, unsigned seed, float low, float high)
    {
        std::mt19937 random(seed);
        std::uniform_real_distribution<float> value(low, high);
        Managed<float> m(n);
        for (std::size_t i = 0; i < n; ++i)
            m[i] = value(random);
        return m;
    }

    hdrgpu::hdr::MergeArgs args() const
    {
        return {count,          imagePtrs.get(), channelPtrs.get(),     responsePtrs.get(),
                responseChannelPtrs.get(), hdrChannelPtrs.get(), logTimes.get(), logResponse.get(),
                weights.get(),  weightSum.get(), exposureWeightPtrs.get(), pixels};
    }

    std::vector<std::vector<float>> written() const
    {
        return {responses.values(), weightSum.values(), exposureWeights.values(), hdr.values()};
    }
};

class MergeTwin : public GpuTest, public ::testing::WithParamInterface<Shape> {};

// Compared as bytes, so the NaNs left in the HDR tail compare equal too.
TEST_P(MergeTwin, WritesWhatTheKernelWrites)
{
    const Shape shape = GetParam();
    std::vector<std::vector<float>> written[2];
    for (const bool perThread : {false, true}) {
        MergeBuffers buffers;
        if (perThread)
            hdrgpu::hdr::launchMergePerThread(shape.grid, shape.block, nullptr, buffers.args());
        else
            hdrgpu::hdr::launchMerge(shape.grid, shape.block, nullptr, buffers.args());
        ASSERT_EQ(cudaGetLastError(), cudaSuccess);
        written[perThread] = buffers.written();
    }
    for (std::size_t b = 0; b < written[0].size(); ++b) {
        const auto& twin = written[0][b];
        const auto& kernel = written[1][b];
        ASSERT_EQ(twin.size(), kernel.size());
        EXPECT_EQ(std::memcmp(twin.data(), kernel.data(), twin.size() * sizeof(float)), 0) << "buffer " << b;
    }
}

// The station's shape (more threads than pixels), shapes with fewer threads than
// pixels (only the first pixels are merged), and odd block sizes.
INSTANTIATE_TEST_SUITE_P(Shapes, MergeTwin,
                         ::testing::Values(Shape{dim3(2, 3), dim3(64, 16)}, Shape{dim3(5, 1), dim3(7, 5)},
                                           Shape{dim3(1, 1), dim3(1024)}, Shape{dim3(4, 4), dim3(13, 11)},
                                           Shape{dim3(50, 2), dim3(8, 8)}),
                         shapeName);

#endif

} // namespace
} // namespace hdrgpu_test
