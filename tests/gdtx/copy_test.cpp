// Frames through a pair: system to device and back, the time-out, and a copy that
// fails on the device.
#include <atomic>
#include <chrono>
#include <cstring>
#include <numeric>
#include <thread>
#include <vector>

#include "gdtx_fixture.h"

namespace {

constexpr std::uint32_t width = 64, height = 48;

// Each byte depends on the seed and its position, wrapping modulo 256 (seed 3 gives 3, 10, 17, …),
// and the i/251 term shifts the run every 251 bytes, so a shifted, cut-short or wrongly seeded
// copy differs.
std::vector<unsigned char> pattern(std::size_t bytes, unsigned char seed)
{
    std::vector<unsigned char> v(bytes);
    for (std::size_t i = 0; i < bytes; ++i)
        v[i] = static_cast<unsigned char>(seed + i * 7 + i / 251);
    return v;
}

// A failed device-to-host copy is flagged by the expectation, but the vector is still returned,
// then zero-filled, so the caller's comparison fails too.
std::vector<unsigned char> deviceBytes(CUdeviceptr device, std::size_t bytes)
{
    std::vector<unsigned char> v(bytes);
    EXPECT_EQ(cudaMemcpy(v.data(), reinterpret_cast<void*>(device), bytes, cudaMemcpyDeviceToHost), cudaSuccess);
    return v;
}

class Copies : public GdtxTest {
protected:
    // Binds two pairs at once; a nonzero status fails the test, and the first pair's copySize is
    // taken as the frame size for both.
    void bind(std::uint32_t bitDepth)
    {
        ASSERT_EQ(GDTXAllocAndBindPairs(sys_, pairs_, width, height, bitDepth, 2, nullptr), 0u);
        bytes_ = pairs_[0].copySize;
    }
    void TearDown() override
    {
        EXPECT_EQ(GDTXBreakAndFreePairs(pairs_, 2), 0u);
        GdtxTest::TearDown();
    }

    void* sys_[2] = {};
    GDTXBufferPair pairs_[2] = {};
    std::size_t bytes_ = 0;
};

class RoundTrip : public Copies, public ::testing::WithParamInterface<std::uint32_t> {};

// The capture program's road: the DMA into the pair's device buffer, then a copy on
// into its own ring; and the way back.
TEST_P(RoundTrip, MovesTheWholeFrameEachWay)
{
    bind(GetParam());
    // For the 64 by 48 frame, 8 bits give 3072 bytes and 12 bits give 6144, two bytes per pixel.
    ASSERT_EQ(bytes_, std::size_t{width} * height * (GetParam() == 8 ? 1 : 2));

    const std::vector<unsigned char> frame = pattern(bytes_, 3);
    std::memcpy(sys_[1], frame.data(), bytes_);
    ASSERT_EQ(GDTXSys2Dev(&pairs_[1], nullptr), 0u);
    void* ring = nullptr;
    ASSERT_EQ(cudaMalloc(&ring, bytes_), cudaSuccess);
    ASSERT_EQ(cudaMemcpy(ring, reinterpret_cast<void*>(pairs_[1].devBuffer), bytes_, cudaMemcpyDeviceToDevice),
              cudaSuccess);
    EXPECT_EQ(deviceBytes(reinterpret_cast<CUdeviceptr>(ring), bytes_), frame);
    EXPECT_EQ(cudaFree(ring), cudaSuccess);

    // A different seed, so the return copy cannot pass on bytes left over from the first
    // direction.
    const std::vector<unsigned char> back = pattern(bytes_, 100);
    ASSERT_EQ(cudaMemcpy(reinterpret_cast<void*>(pairs_[0].devBuffer), back.data(), bytes_, cudaMemcpyHostToDevice),
              cudaSuccess);
    ASSERT_EQ(GDTXDev2Sys(&pairs_[0], nullptr), 0u);
    EXPECT_EQ(std::memcmp(sys_[0], back.data(), bytes_), 0);
    EXPECT_TRUE(reports().empty());
}

INSTANTIATE_TEST_SUITE_P(Gdtx, RoundTrip, ::testing::Values(8u, 12u),
                         [](const auto& info) { return "BitDepth" + std::to_string(info.param); });

TEST_F(Copies, AGivenTimeOutIsPassedOnAndANullOneWaitsUntilReleased)
{
    bind(8);
    GDTXBufferPair& pair = pairs_[0];
    const std::vector<unsigned char> frame = pattern(bytes_, 9);
    std::memcpy(sys_[0], frame.data(), bytes_);
    ASSERT_EQ(cudaMemset(reinterpret_cast<void*>(pair.devBuffer), 0, bytes_), cudaSuccess);
    // With the acquire value above what the semaphore holds, the copy must wait; a zero time-out
    // makes it give up at once.
    pair.sysAcquireValue = 1;  // the system semaphore still holds 0

    const std::uint64_t noWait = 0;
    const std::string timedOut =
        "GDTX_DVP_ERROR <- DVP_STATUS_TIMEOUT[7] @ GDTX::GDTXSys2Dev[n] : Error during the DVP DMA.\n";
    EXPECT_EQ(GDTXSys2Dev(&pair, &noWait), GDTX_DVP_ERROR);
    // The failed copy closed its frame: the thread's next copy is not refused.
    EXPECT_EQ(GDTXSys2Dev(&pair, &noWait), GDTX_DVP_ERROR);
    EXPECT_EQ(reports(), (std::vector<std::string>{timedOut, timedOut}));
    EXPECT_EQ(deviceBytes(pair.devBuffer, bytes_), std::vector<unsigned char>(bytes_, 0)) << "nothing was copied";

    // Starts at a value other than 0, so a 0 afterwards can only come from the copier's store.
    std::atomic<GDTXStatus> status{~0u};
    std::thread copier([&] { status = GDTXSys2Dev(&pair, nullptr); });
    // Gives the copier time to start waiting; it passes either way once released.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    // Storing 1 with release ordering meets the acquire value of 1, letting the waiting copy go
    // on.
    std::atomic_ref<std::uint32_t>(*pair.sysSemaphore).store(1, std::memory_order_release);
    copier.join();
    EXPECT_EQ(status.load(), 0u);
    EXPECT_EQ(deviceBytes(pair.devBuffer, bytes_), frame);
}

TEST_F(Copies, ACopyThatFailsOnTheDeviceIsReportedAtTheEndOfTheDma)
{
    bind(8);
    // A successful copy writes this release value into gpuSemaphore, which the last two checks
    // read.
    pairs_[0].gpuReleaseValue = 5;
    cudaStandinFailCall("cuEventSynchronize", CUDA_ERROR_UNKNOWN, 0);
    EXPECT_EQ(GDTXSys2Dev(&pairs_[0], nullptr), GDTX_DVP_ERROR);
    EXPECT_EQ(reports(), std::vector<std::string>{"GDTX_DVP_ERROR <- DVP_STATUS_ERROR[-1] @ GDTX::GDTXSys2Dev[n] : "
                                                  "Unable to end the DVP DMA.\n"});
    EXPECT_EQ(*pairs_[0].gpuSemaphore, 0u) << "a failed copy releases nothing";
    EXPECT_EQ(GDTXSys2Dev(&pairs_[0], nullptr), 0u);
    EXPECT_EQ(*pairs_[0].gpuSemaphore, 5u);
}

} // namespace
