// One-shot sequence acquisition as "2. Sensor Transfer" drives it: one exposure set
// written into the lent buffers, paced by the timing sequence, matching the scene's
// true radiance through the linear camera.
#include <cmath>
#include <numeric>
#include <thread>

#include "grabber_fixture.h"

namespace {

// One byte per pixel of an 8 × 4 frame, so 32 bytes; the checks below index a frame as y * 8 + x.
constexpr std::uint32_t frameBytes = 8 * 4;
// Any byte the board writes past a frame lands in these 16 bytes and breaks their 0xFF fill, which
// guardsIntact() detects.
constexpr std::size_t guard = 16;

// Lent buffers with a guard band after each frame, all filled with 0xFF.
struct Buffers {
    explicit Buffers(std::uint32_t count, std::size_t bytes = frameBytes)
        : bytes(bytes), memory(count, std::vector<std::uint8_t>(bytes + guard, 0xFF))
    {
        // These pointers point into the inner vectors, so those vectors must not be resized
        // afterwards.
        for (auto& m : memory)
            pointers.push_back(m.data());
    }
    // Only the guard band [bytes, size) is checked, because frame bytes are expected to be
    // overwritten.
    bool guardsIntact() const
    {
        for (const auto& m : memory)
            for (std::size_t i = bytes; i < m.size(); ++i)
                if (m[i] != 0xFF)
                    return false;
        return true;
    }
    std::size_t bytes;
    std::vector<std::vector<std::uint8_t>> memory;
    std::vector<void*> pointers;
};

// The calls run in the order the board needs: assign the buffers, set up the sequence, set the
// timeout, start, then trigger. A failed ASSERT here returns only from this helper, and the
// calling test carries on.
void armAndTrigger(KxBoard board, AxBufferArray& array, Buffers& buffers)
{
    ASSERT_EQ(AxBufferAssign(board, &array, buffers.pointers.data(), std::uint32_t(buffers.pointers.size())), ZR_OK);
    ASSERT_EQ(AxSeqAqSetup(board, &array, AX_SEQ_TRIGGERED_PASS), ZR_OK);
    ASSERT_EQ(AxInternalTimeoutSet(board, &array, 1000), ZR_OK);
    ASSERT_EQ(AxSeqControl(board, &array, AX_CTRL_START, AX_CTRL_ASYNC), ZR_OK);
    ASSERT_EQ(AxTrigForce(board, AX_TRIG_SOFTWARE), ZR_OK);
}

} // namespace

TEST_F(Grabber, OneShotSetIsPacedByTheSequenceAndMatchesTheTrueRadiance)
{
    KxBoard board = openTiny();
    Buffers buffers(3);
    AxBufferArray array{};
    armAndTrigger(board, array, buffers);
    EXPECT_EQ(array.bufferCount, 3u);
    EXPECT_EQ(array.frameBytes, frameBytes);

    // A zero timeout polls without blocking, so nothing can be done before the simulated clock
    // moves.
    EXPECT_EQ(AxSeqWaitDone(board, &array, 0), ZR_ERR_TIMEOUT);
    ASSERT_EQ(ZRSimAdvanceClock(8.9), ZR_OK); // frames end at 1, 4 and 9 ms
    // At 8.9 ms only the frames ending at 1 and 4 ms are written.
    EXPECT_EQ(counters(board).framesWritten, 2u);
    EXPECT_EQ(AxSeqWaitDone(board, &array, 0), ZR_ERR_TIMEOUT);
    // The extra 0.1 ms reaches 9 ms, where the third frame ends.
    ASSERT_EQ(ZRSimAdvanceClock(0.1), ZR_OK);
    EXPECT_EQ(AxSeqWaitDone(board, &array, 0), ZR_OK);

    std::vector<float> radiance(8 * 4 * 3);
    ASSERT_EQ(ZRSimSceneRadiance(board, 0, radiance.data(), radiance.size()), ZR_OK);
    // The exposures double from frame to frame: 1, 2 and 4 ms.
    const double exposures[] = {0.001, 0.002, 0.004};
    // Each byte is checked against the linear camera's prediction within 1 digital number, which
    // allows for rounding.
    for (int e = 0; e < 3; ++e)
        for (std::uint32_t y = 0; y < 4; ++y)
            for (std::uint32_t x = 0; x < 8; ++x)
                EXPECT_NEAR(buffers.memory[e][y * 8 + x], expectedPixel(radiance, 8, x, y, exposures[e], 1.0), 1)
                    << "frame " << e << " pixel " << x << "," << y;
    EXPECT_TRUE(buffers.guardsIntact()) << "the board wrote past a frame";

    // The scene spans the dynamic range it claims and moves from set to set.
    const auto [lo, hi] = std::minmax_element(radiance.begin(), radiance.end());
    // The brightest value must be at least 10000 times the darkest.
    EXPECT_GE(*hi / *lo, 10000.f);
    std::vector<float> next(radiance.size());
    // Set 1 must differ from set 0, so each set gets its own scene.
    ASSERT_EQ(ZRSimSceneRadiance(board, 1, next.data(), next.size()), ZR_OK);
    EXPECT_NE(next, radiance);

    // Cleanup comes before unassigning; afterwards no buffer loan may remain on the board.
    EXPECT_EQ(AxSeqCleanUp(board, &array), ZR_OK);
    EXPECT_EQ(AxBufferUnassign(board, &array), ZR_OK);
    EXPECT_EQ(array.assignment, 0u);
    EXPECT_EQ(counters().bufferLoans, 0u);
}

TEST_F(Grabber, SequenceCallsOutOfOrderOrInTheWrongModeAreRefused)
{
    KxBoard board = openTiny();
    Buffers buffers(3);
    AxBufferArray array{};
    // Setup is refused while no buffers are assigned to the array.
    EXPECT_EQ(AxSeqAqSetup(board, &array, AX_SEQ_TRIGGERED_PASS), ZR_ERR_BUFFER_ARRAY);
    ASSERT_EQ(AxBufferAssign(board, &array, buffers.pointers.data(), 3), ZR_OK);
    AxBufferArray other{};
    // The board holds one assignment at a time, so a second array is refused even with the same
    // pointers.
    EXPECT_EQ(AxBufferAssign(board, &other, buffers.pointers.data(), 3), ZR_ERR_BUFFERS_ASSIGNED);
    EXPECT_EQ(AxTrigForce(board, AX_TRIG_SOFTWARE), ZR_ERR_SEQUENCE_STATE);
    // A sequence mode refuses circular acquisition and names the mode to open instead.
    EXPECT_EQ(AxCircAqSetup(board, &array, AX_CIRC_CONTINUOUS, 0), ZR_ERR_MODE_KIND);
    EXPECT_EQ(debug.lines().back(),
              "ZR: AxCircAqSetup: camera mode 'T3' is a sequence mode: open 'T3_Cir' for circular acquisition\n");
    EXPECT_EQ(AxSeqAqSetup(board, &array, 0x55), ZR_ERR_ARGUMENT);
    ASSERT_EQ(AxSeqAqSetup(board, &array, AX_SEQ_TRIGGERED_PASS), ZR_OK);
    // Setup alone does not arm the board; a trigger needs a started sequence.
    EXPECT_EQ(AxTrigForce(board, AX_TRIG_SOFTWARE), ZR_ERR_SEQUENCE_STATE) << "not armed yet";
    // Start is refused without the AX_CTRL_ASYNC flag.
    EXPECT_EQ(AxSeqControl(board, &array, AX_CTRL_START, 0), ZR_ERR_ARGUMENT);
    ASSERT_EQ(AxSeqControl(board, &array, AX_CTRL_START, AX_CTRL_ASYNC), ZR_OK);
    EXPECT_EQ(AxTrigForce(board, 0x29), ZR_ERR_ARGUMENT);

    // This copy keeps the fields of the loan that ends on the next line, and every call made with
    // it afterwards is refused.
    const AxBufferArray stale = array;
    ASSERT_EQ(AxBufferUnassign(board, &array), ZR_OK);
    AxBufferArray copy = stale;
    EXPECT_EQ(AxSeqWaitDone(board, &copy, 0), ZR_ERR_BUFFER_ARRAY) << "the loan has ended";
    EXPECT_EQ(AxBufferUnassign(board, &copy), ZR_ERR_BUFFER_ARRAY);
    EXPECT_EQ(AxSeqAqSetup(board, nullptr, AX_SEQ_TRIGGERED_PASS), ZR_ERR_ARGUMENT);
}

TEST_F(Grabber, SequenceWaitEndsAtItsTimeOutWhenTheCameraIsSilentOrLate)
{
    KxBoard board = openTiny();
    Buffers buffers(3);
    AxBufferArray array{};
    // The camera is silenced before arming, so no frame arrives and only the timeout can end the
    // wait.
    ZRSimSetCameraSilent(1);
    armAndTrigger(board, array, buffers);
    ZRStatus result = ZR_OK;
    std::int64_t returnedAt = 0;
    std::thread waiter([&] {
        result = AxSeqWaitDone(board, &array, 100);
        returnedAt = ZRSimClockNs();
    });
    // The clock moves only once the waiter blocks; otherwise the clock could advance before the
    // wait starts.
    awaitBlockedWaiters(1);
    // The advance is split into 99 + 1 ms so the waiter is still waiting at 99 ms. The check below
    // expects exactly 100 ms, which is 100'000'000 ns.
    ASSERT_EQ(ZRSimAdvanceClock(99), ZR_OK);
    ASSERT_EQ(ZRSimAdvanceClock(1), ZR_OK);
    waiter.join();
    EXPECT_EQ(result, ZR_ERR_TIMEOUT);
    EXPECT_EQ(returnedAt, 100'000'000) << "the wait ended at its deadline, not before";
    EXPECT_EQ(counters(board).framesWritten, 0u);

    // Speaking again but twice as slow: the last frame ends at 18 ms instead of 9.
    ZRSimSetCameraSilent(0);
    ASSERT_EQ(ZRSimSetCameraSlowdown(2), ZR_OK);
    // The same array is started and triggered again without a new setup.
    ASSERT_EQ(AxSeqControl(board, &array, AX_CTRL_START, AX_CTRL_ASYNC), ZR_OK);
    ASSERT_EQ(AxTrigForce(board, AX_TRIG_SOFTWARE), ZR_OK);
    ASSERT_EQ(ZRSimAdvanceClock(17.9), ZR_OK);
    EXPECT_EQ(AxSeqWaitDone(board, &array, 0), ZR_ERR_TIMEOUT);
    ASSERT_EQ(ZRSimAdvanceClock(0.1), ZR_OK);
    EXPECT_EQ(AxSeqWaitDone(board, &array, 0), ZR_OK);
}

TEST_F(Grabber, ShotAndReadNoiseAreSeededAndOfTheRightSize)
{
    // A flat grey scene: mean 100 digital numbers in a 2 ms exposure.
    const auto camera = [](int seed) {
        return "[Flat]\nwidth = 64\nheight = 64\nsequence = shoot 2, reset 1\nscene.min = 50000\nscene.range = 1\n"
               "noise.shot = 1\nnoise.read = 2\nnoise.seed = " +
               std::to_string(seed) + "\n";
    };
    const auto capture = [&](int seed) {
        writeFile("flat.zrml", camera(seed));
        KxBoard board = open(dir() + "Flat@flat.zrml");
        Buffers buffers(1, 64 * 64);
        AxBufferArray array{};
        armAndTrigger(board, array, buffers);
        // Three milliseconds of simulated time cover the 2 ms exposure and the 1 ms reset.
        ZRSimAdvanceClock(3);
        EXPECT_EQ(AxSeqWaitDone(board, &array, 0), ZR_OK);
        EXPECT_EQ(KxBrdClose(board), ZR_OK);
        // Only the frame is returned; the guard bytes are left out.
        return std::vector<std::uint8_t>(buffers.memory[0].begin(), buffers.memory[0].begin() + 64 * 64);
    };
    // Seed 7 twice must give identical frames, and seed 8 must give different ones.
    const auto a = capture(7), again = capture(7), other = capture(8);
    EXPECT_EQ(a, again);
    EXPECT_NE(a, other);

    // Each Bayer colour has its own mean (tint); check the green pixels.
    std::vector<double> green;
    // Starting at x = y & 1 picks a checkerboard, which gives 2048 of the 4096 pixels.
    for (std::uint32_t y = 0; y < 64; ++y)
        for (std::uint32_t x = y & 1; x < 64; x += 2)
            green.push_back(a[y * 64 + x]);
    const double expectedMean = 50000 * 0.8 * 0.002; // 80
    const double mean = std::accumulate(green.begin(), green.end(), 0.0) / green.size();
    double variance = 0;
    for (double g : green)
        variance += (g - mean) * (g - mean);
    // The sample variance divides by n − 1 = 2047.
    variance /= green.size() - 1;
    EXPECT_NEAR(mean, expectedMean, 1.0);
    // Shot variance equals the mean, 80, and read noise adds 2² = 4, so the expected sigma is √84
    // ≈ 9.17, within 1.5.
    EXPECT_NEAR(std::sqrt(variance), std::sqrt(expectedMean + 4.0), 1.5) << "shot variance = signal, read sigma 2";
}
