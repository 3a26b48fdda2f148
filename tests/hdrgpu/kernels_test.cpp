// The kernels launched directly: the demosaic with every Bayer phase and a shifted
// source window against the reference, and, on the CPU, the CPU backends that the
// library runs held bit for bit to the __global__ kernels with each GPU thread
// emulated, on every SIMD target, over frame sizes, phases, saturated inputs and launch
// shapes that cover more or fewer threads than pixels.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "demosaic_kernel.h"
#include "demosaic_reference.h"
#include "gpu_test_support.h"
#include "merge_kernel.h"
#if !defined(KELMORA_CUDA)
#include "dispatch_targets.h"
#endif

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

// Frames whose filter values reach both ends of the clamp: bright and dark in
// checkerboards, stripes and points.
std::vector<unsigned char> extremeBytes(std::size_t count, unsigned seed)
{
    auto bytes = randomBytes(count, seed);
    for (auto& b : bytes)
        b = (b & 3) == 0 ? 255 : (b & 3) == 1 ? 0 : b;
    return bytes;
}

struct DemosaicCase {
    const char* name;
    int width, height, bytesPerPixel;
    Phase phase;
    dim3 grid, block;
    bool extreme;
};

void PrintTo(const DemosaicCase& c, std::ostream* os) { *os << c.name; }

class DemosaicBackend : public GpuTest, public ::testing::WithParamInterface<DemosaicCase> {};

TEST_P(DemosaicBackend, WritesWhatTheKernelWrites)
{
    const DemosaicCase c = GetParam();
    const std::size_t mosaicBytes = static_cast<std::size_t>(c.height + c.phase.offsetY + 1) * c.width;
    auto src = Managed<unsigned char>::copyOf(c.extreme ? extremeBytes(mosaicBytes, 5) : randomBytes(mosaicBytes, 5));
    const std::size_t outBytes = 3 * static_cast<std::size_t>(c.bytesPerPixel) * c.width * c.height;
    const auto run = [&](bool perThread) {
        Managed<unsigned char> dst(outBytes, untouched);
        const DemosaicArgs args{src.get(), dst.get(), c.width, c.height, c.bytesPerPixel,
                                make_int2(c.phase.offsetX, c.phase.offsetY), make_int2(c.phase.redX, c.phase.redY)};
        if (perThread)
            hdrgpu::bayer::launchMHCdemosaicPerThread(c.grid, c.block, nullptr, args);
        else
            hdrgpu::bayer::launchMHCdemosaic(c.grid, c.block, nullptr, args);
        EXPECT_EQ(cudaGetLastError(), cudaSuccess);
        return dst.values();
    };
    const std::vector<unsigned char> kernel = run(true);
    if (c.width > 4 && c.height > 4) {
        EXPECT_NE(kernel, std::vector<unsigned char>(outBytes, untouched)) << "nothing was written";
    }
    forEachTarget([&] { EXPECT_EQ(run(false), kernel); });
}

dim3 covering(int width, int height) { return dim3((width + 7) / 8, (height + 7) / 8); }

INSTANTIATE_TEST_SUITE_P(
    Cases, DemosaicBackend,
    ::testing::Values(
        // The station's phase and launch shape, narrower and wider than a vector of lanes.
        DemosaicCase{"station_23x19", 23, 19, 1, {0, 1, 0, 0}, covering(23, 19), dim3(8, 8), false},
        DemosaicCase{"station_101x9", 101, 9, 1, {0, 1, 0, 0}, covering(101, 9), dim3(8, 8), false},
        DemosaicCase{"station_68x6_exactly_64_wide", 68, 6, 1, {0, 1, 0, 0}, covering(68, 6), dim3(8, 8), false},
        DemosaicCase{"smallest_5x5", 5, 5, 1, {0, 1, 0, 0}, covering(5, 5), dim3(8, 8), false},
        DemosaicCase{"nothing_inside_4x9", 4, 9, 1, {0, 1, 0, 0}, covering(4, 9), dim3(8, 8), false},
        // Saturation at both ends of the clamp, on every phase.
        DemosaicCase{"extreme_red00", 77, 11, 1, {0, 0, 0, 0}, covering(77, 11), dim3(8, 8), true},
        DemosaicCase{"extreme_red01", 77, 11, 1, {0, 1, 0, 0}, covering(77, 11), dim3(8, 8), true},
        DemosaicCase{"extreme_red10", 77, 11, 1, {1, 0, 0, 0}, covering(77, 11), dim3(8, 8), true},
        DemosaicCase{"extreme_red11", 77, 11, 1, {1, 1, 0, 0}, covering(77, 11), dim3(8, 8), true},
        // A shifted source window, and phases given by negative or large coordinates.
        DemosaicCase{"shifted_window", 83, 10, 1, {1, 0, 3, 1}, covering(83, 10), dim3(8, 8), true},
        DemosaicCase{"negative_phase", 83, 10, 1, {-1, 2, 0, 0}, covering(83, 10), dim3(8, 8), false},
        // Launches covering fewer pixels than the frame: only those are written.
        DemosaicCase{"grid_covers_part", 91, 19, 1, {0, 1, 0, 0}, dim3(5, 1), dim3(8, 8), false},
        DemosaicCase{"odd_blocks", 91, 19, 1, {0, 1, 0, 0}, dim3(7, 7), dim3(5, 3), false},
        DemosaicCase{"threads_along_z", 40, 19, 1, {0, 1, 0, 0}, dim3(5, 3), dim3(8, 8, 2), false},
        // Wider output pixels keep the bytes between pixels.
        DemosaicCase{"two_bytes_per_pixel", 71, 9, 2, {0, 1, 0, 0}, covering(71, 9), dim3(8, 8), true}),
    [](const auto& info) { return std::string(info.param.name); });

// Every buffer the merge kernel reads or writes, over arbitrary inputs.
struct MergeBuffers {
    int count, pixels;
    Managed<unsigned char> images;
    Managed<float> logTimes, logResponse, weights;
    Managed<float> responses, weightSum, exposureWeights, hdr;
    Managed<unsigned char*> imagePtrs, channelPtrs;
    Managed<float*> responsePtrs, responseChannelPtrs, hdrChannelPtrs, exposureWeightPtrs;

    MergeBuffers(int n, int p, float weightHigh)
        : count(n), pixels(p), images(Managed<unsigned char>::copyOf(extremeBytes(3 * n * p, 9))),
          logTimes(randomFloats(n, 1, -4, 4)), logResponse(randomFloats(768, 2, -4, 4)),
          weights(randomFloats(256, 3, 0, weightHigh)), responses(3 * n * p), weightSum(p), exposureWeights(n * p),
          hdr(3 * p + 16, 0xFF), imagePtrs(n), channelPtrs(3 * n), responsePtrs(n), responseChannelPtrs(3 * n),
          hdrChannelPtrs(3), exposureWeightPtrs(n)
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
        return {count,         imagePtrs.get(), channelPtrs.get(),     responsePtrs.get(),
                responseChannelPtrs.get(), hdrChannelPtrs.get(), logTimes.get(), logResponse.get(),
                weights.get(), weightSum.get(), exposureWeightPtrs.get(), pixels};
    }
};

struct MergeCase {
    const char* name;
    int exposures, pixels;
    dim3 grid, block;
    float weightHigh;  // weights drawn from [0, weightHigh); 0: every weight zero
};

void PrintTo(const MergeCase& c, std::ostream* os) { *os << c.name; }

class MergeBackend : public GpuTest, public ::testing::WithParamInterface<MergeCase> {};

// The HDR output compared as bytes, so that NaNs, infinities and the untouched tail
// compare too. The backend need not write the per-exposure scratch buffers.
TEST_P(MergeBackend, WritesTheKernelsHdr)
{
    const MergeCase c = GetParam();
    const auto run = [&](bool perThread) {
        MergeBuffers buffers(c.exposures, c.pixels, c.weightHigh);
        if (perThread)
            hdrgpu::hdr::launchMergePerThread(c.grid, c.block, nullptr, buffers.args());
        else
            hdrgpu::hdr::launchMerge(c.grid, c.block, nullptr, buffers.args());
        EXPECT_EQ(cudaGetLastError(), cudaSuccess);
        return buffers.hdr.values();
    };
    const std::vector<float> kernel = run(true);
    forEachTarget([&] {
        const std::vector<float> backend = run(false);
        ASSERT_EQ(backend.size(), kernel.size());
        EXPECT_EQ(std::memcmp(backend.data(), kernel.data(), kernel.size() * sizeof(float)), 0);
    });
}

dim3 stationGrid(int pixels) { return dim3((pixels + 63) / 64, 1); }

INSTANTIATE_TEST_SUITE_P(
    Cases, MergeBackend,
    ::testing::Values(
        // Exposure counts the station runs, in its launch shape, over a pixel count that
        // is no multiple of any vector width.
        MergeCase{"N1", 1, 67 * 43, stationGrid(67 * 43), dim3(64, 1), 4},
        MergeCase{"N2", 2, 67 * 43, stationGrid(67 * 43), dim3(64, 1), 4},
        MergeCase{"N3", 3, 67 * 43, stationGrid(67 * 43), dim3(64, 1), 4},
        MergeCase{"N5", 5, 67 * 43, stationGrid(67 * 43), dim3(64, 1), 4},
        MergeCase{"N20", 20, 67 * 43, stationGrid(67 * 43), dim3(64, 1), 4},
        // Fewer pixels than one vector, and weights summing to zero (NaN and infinity).
        MergeCase{"seven_pixels", 3, 7, dim3(1, 1), dim3(64, 16), 4},
        MergeCase{"zero_weights", 3, 300, stationGrid(300), dim3(64, 1), 0},
        // Weights whose sums overflow to infinity: NaN pixels, however the third is taken.
        MergeCase{"overflowing_weights", 3, 300, stationGrid(300), dim3(64, 1), 3e38f},
        // Launches with more threads than pixels, and with fewer (only the first merged).
        MergeCase{"blocks_of_64x16", 3, 2000, dim3(2, 3), dim3(64, 16), 4},
        MergeCase{"grid_covers_part", 3, 2000, dim3(5, 1), dim3(7, 5), 4},
        MergeCase{"odd_blocks", 3, 2000, dim3(4, 4), dim3(13, 11), 4},
        MergeCase{"blocks_of_1024", 3, 2000, dim3(1, 1), dim3(1024), 4}),
    [](const auto& info) { return std::string(info.param.name); });

#endif

} // namespace
} // namespace hdrgpu_test
