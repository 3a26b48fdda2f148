// Circular acquisition as the capture pipeline drives it: frames in order into
// buffer k mod B, alignment of buffer b with exposure b mod N across halts, stops and
// drops, and every way a blocked waiter is woken.
#include <thread>

#include "grabber_fixture.h"

namespace {

// Tiny circular camera, B buffers, circular acquisition set up.
struct Rig {
    // One byte per pixel, so frameBytes is 8 × 4 = 32, and that is the length of each buffer and
    // of each expected image.
    static constexpr std::uint32_t width = 8, height = 4, frameBytes = width * height, exposures = 3;

    // Each of the count buffers starts filled with 0xFF. memory owns the bytes and pointers only
    // borrows them, so memory must stay unchanged for as long as the array is assigned.
    Rig(KxBoard board, std::uint32_t count) : board(board), memory(count, std::vector<std::uint8_t>(frameBytes, 0xFF))
    {
        // Each inner vector's data() stays put because memory is never resized after this point.
        for (auto& m : memory)
            pointers.push_back(m.data());
        // Buffers are assigned before circular set-up. A failure here is only recorded, so the rig
        // is still built and later calls report their own statuses.
        EXPECT_EQ(AxBufferAssign(board, &array, pointers.data(), count), ZR_OK);
        EXPECT_EQ(AxCircAqSetup(board, &array, AX_CIRC_CONTINUOUS, 0), ZR_OK);
    }

    // Starts or stops only the capture side; the first test shows frames flow only once the
    // sequencer register also runs.
    ZRStatus capture(std::uint32_t command) { return AxCirControl(board, &array, command, AX_CTRL_ASYNC); }
    // Writes the sequencer's control register: ZR_TS_RUN starts the sets and ZR_TS_HALT lets the
    // set in progress finish, as the second test checks.
    ZRStatus sequencer(std::uint32_t value) { return ZRRegPoke(board, ZR_REG_TS_CONTROL, value); }
    // The default timeout of 0 returns at once, with a non-OK status when no frame waits; drain
    // depends on this to end.
    ZRStatus take(AxFrameRecord& frame, std::uint32_t timeoutMs = 0)
    {
        return AxCirWaitDoneFrame(board, &array, timeoutMs, &frame);
    }
    // Releases a taken frame's buffer; a frame aimed at a buffer that is still held is dropped
    // (third test).
    ZRStatus giveBack(const AxFrameRecord& frame) { return AxCirStatusSet(board, &array, &frame, AX_FRAME_RELEASE); }

    // Takes and gives back every frame now waiting.
    std::vector<AxFrameRecord> drain()
    {
        std::vector<AxFrameRecord> frames;
        AxFrameRecord f{};
        // Stops at the first non-OK status, whether timeout, stopped or cleaned-up, and does not
        // say which.
        while (take(f) == ZR_OK) {
            frames.push_back(f);
            EXPECT_EQ(giveBack(f), ZR_OK);
        }
        return frames;
    }

    // output picks one of the five outputs (dropped is 2, cleanedUp is 4). They start at zero and
    // the call's status is ignored, so an output the call leaves unset reads as 0.
    std::uint32_t status(int output)
    {
        std::uint32_t out[5] = {};
        AxControlStatusGet(board, &array, &out[0], &out[1], &out[2], &out[3], &out[4]);
        return out[output];
    }

    KxBoard board;
    AxBufferArray array{};
    std::vector<std::vector<std::uint8_t>> memory;
    std::vector<void*> pointers;
};

// shoot 1 ends at 1 ms, reset to 2, shoot 2 ends at 4, reset to 5, shoot 4 ends at 9, reset to 10:
// one set every 10 ms.
constexpr double shootEndsMs[] = {1, 4, 9}; // the tiny camera's frames, from the set's start
// Shoot lengths 1, 2 and 4 ms, indexed by exposure k mod 3.
constexpr double exposureSeconds[] = {0.001, 0.002, 0.004};
constexpr int cleanedUp = 4, dropped = 2;

} // namespace

TEST_F(Grabber, FramesFlowInOrderOnlyWhileCaptureAndSequencerBothRun)
{
    // Six buffers are two sets; because 6 is a multiple of 3, buffer k mod 6 always holds exposure
    // k mod 3.
    Rig rig(openTiny("T3_Cir"), 6);
    ASSERT_EQ(rig.capture(AX_CTRL_START), ZR_OK);
    // Capture runs for 20 ms with the sequencer idle, so nothing may arrive.
    ASSERT_EQ(ZRSimAdvanceClock(20), ZR_OK);
    EXPECT_TRUE(rig.drain().empty()) << "the sequencer has not run";

    ASSERT_EQ(rig.sequencer(ZR_TS_RUN), ZR_OK); // sets start at 20 ms, one every 10 ms
    // Read each frame before giving it back, comparing with the scene of its set.
    std::vector<float> radiance(Rig::frameBytes * 3);
    std::uint64_t k = 0;
    AxFrameRecord f{};
    // Each 10 ms step completes one set; set 4 starts at 60 ms and its last frame ends at 69,
    // before the clock reaches 70.
    for (int set = 0; set < 5; ++set) {
      ASSERT_EQ(ZRSimAdvanceClock(10), ZR_OK);
      while (rig.take(f) == ZR_OK) {
        SCOPED_TRACE("frame " + std::to_string(k));
        EXPECT_EQ(f.frameNumber, k);
        EXPECT_EQ(f.bufferIndex, k % 6);
        EXPECT_EQ(f.exposureIndex, k % 3);
        EXPECT_EQ(f.setNumber, k / 3);
        EXPECT_EQ(f.address, rig.pointers[f.bufferIndex]);
        // For example k = 5 is set 1, exposure 2: 20 + 10 + 9 = 39 ms, or 39,000,000 ns.
        EXPECT_EQ(f.captureTimeNs, std::int64_t((20 + 10 * (k / 3) + shootEndsMs[k % 3]) * 1e6));
        // The scene is fetched per set, as three floats (B, G, R) per pixel.
        ASSERT_EQ(ZRSimSceneRadiance(rig.board, f.setNumber, radiance.data(), radiance.size()), ZR_OK);
        // Pixel i lies at x = i mod 8, y = i / 8; for example i = 13 gives (5, 1). Gain is 1 and
        // rounding allows 1 count.
        for (std::uint32_t i = 0; i < Rig::frameBytes; ++i)
            ASSERT_NEAR(rig.memory[f.bufferIndex][i],
                        expectedPixel(radiance, Rig::width, i % Rig::width, i / Rig::width, exposureSeconds[k % 3], 1.0),
                        1);
        // Each frame is given back only after its pixels are read, and every set is drained before
        // the next 10 ms step.
        EXPECT_EQ(rig.giveBack(f), ZR_OK);
        ++k;
      }
    }
    // 5 sets × 3 exposures = 15.
    EXPECT_EQ(k, 15u) << "five whole sets";
    EXPECT_EQ(counters(rig.board).framesDropped, 0u);
}

TEST_F(Grabber, BufferHoldsItsExposureAcrossHaltsStopsAndRestarts)
{
    Rig rig(openTiny("T3_Cir"), 6);
    std::vector<AxFrameRecord> frames;
    const auto collect = [&] {
        for (const auto& f : rig.drain())
            frames.push_back(f);
    };
    ASSERT_EQ(rig.capture(AX_CTRL_START), ZR_OK);
    ASSERT_EQ(rig.sequencer(ZR_TS_RUN), ZR_OK);
    // Set 0 ran from 0 to 10 ms. Set 1's first frame ended at 11 ms, so halting at 12 still yields
    // frames 3 to 5.
    ASSERT_EQ(ZRSimAdvanceClock(12), ZR_OK); // set 1 has begun (its first frame ended at 11 ms)
    ASSERT_EQ(rig.sequencer(ZR_TS_HALT), ZR_OK);
    // Advancing 88 ms brings the clock to 100 ms; the halted sequencer starts no new set.
    ASSERT_EQ(ZRSimAdvanceClock(88), ZR_OK);
    collect();
    EXPECT_EQ(frames.size(), 6u) << "the halt lets the set in progress finish";

    ASSERT_EQ(rig.capture(AX_CTRL_STOP), ZR_OK);
    AxFrameRecord f{};
    // With a 0 timeout, the first take after a stop reports the stop and the next only times out.
    EXPECT_EQ(rig.take(f), ZR_STAT_STOPPED);
    EXPECT_EQ(rig.take(f), ZR_ERR_TIMEOUT) << "the stop is reported once";

    // Start again at 100 ms, then stop the capture in the middle of a set while the
    // sequencer goes on: the frames shot meanwhile are missed, not misplaced.
    ASSERT_EQ(rig.capture(AX_CTRL_START), ZR_OK);
    ASSERT_EQ(rig.sequencer(ZR_TS_RUN), ZR_OK);
    // Frames 6 to 8 end at 101, 104 and 109 ms and frame 9 at 111, so this collect gets 6 to 9.
    ASSERT_EQ(ZRSimAdvanceClock(12), ZR_OK); // sets at 100 and 110; frame 9 at 111
    collect();
    ASSERT_EQ(rig.capture(AX_CTRL_STOP), ZR_OK);
    // These four frames are shot while capture is stopped. They count as missed, and their numbers
    // are skipped rather than reused.
    ASSERT_EQ(ZRSimAdvanceClock(13), ZR_OK); // frames 10 to 13 at 114, 119, 121, 124
    ASSERT_EQ(rig.capture(AX_CTRL_START), ZR_OK);
    // Clock 125 to 145: frames 14 to 19 end at 129, 131, 134, 139, 141 and 144 ms.
    ASSERT_EQ(ZRSimAdvanceClock(20), ZR_OK); // frames 14 to 19
    collect();

    std::vector<std::uint64_t> numbers;
    for (const auto& fr : frames) {
        numbers.push_back(fr.frameNumber);
        // The buffer follows the frame number, not the delivery count: frame 14 goes to buffer 2
        // with exposure 2, even though it is the eleventh frame delivered.
        EXPECT_EQ(fr.bufferIndex, fr.frameNumber % 6);
        EXPECT_EQ(fr.exposureIndex, fr.bufferIndex % 3) << "buffer b must hold exposure b mod N";
    }
    EXPECT_EQ(numbers, (std::vector<std::uint64_t>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 14, 15, 16, 17, 18, 19}));
    EXPECT_EQ(counters(rig.board).framesMissed, 4u);
    EXPECT_EQ(counters(rig.board).framesDropped, 0u);
}

TEST_F(Grabber, FramesWhoseBufferIsNotGivenBackAreDroppedWithoutBreakingAlignment)
{
    Rig rig(openTiny("T3_Cir"), 6);
    ASSERT_EQ(rig.capture(AX_CTRL_START), ZR_OK);
    ASSERT_EQ(rig.sequencer(ZR_TS_RUN), ZR_OK);
    // Frames 0 to 5 end at 1, 4, 9, 11, 14 and 19 ms, one in each buffer.
    ASSERT_EQ(ZRSimAdvanceClock(20), ZR_OK); // frames 0 to 5 fill every buffer
    std::vector<AxFrameRecord> held(6);
    for (auto& f : held)
        ASSERT_EQ(rig.take(f), ZR_OK);
    // Frames 6 to 8 want buffers 0 to 2, all held, so three are dropped and nothing is
    // overwritten.
    ASSERT_EQ(ZRSimAdvanceClock(10), ZR_OK); // frames 6 to 8: buffers 0 to 2 are held
    EXPECT_EQ(counters(rig.board).framesDropped, 3u);
    EXPECT_EQ(rig.status(dropped), 3u);
    // The report names board 208/0, the board the fixture's open finds.
    EXPECT_TRUE(debug.contains("ZR: board 208/0: frame 6 dropped: buffer 0 has not been given back\n"));

    for (int i = 0; i < 3; ++i)
        ASSERT_EQ(rig.giveBack(held[i]), ZR_OK);
    // held[0] was just given back in the loop above, so a second release is refused.
    EXPECT_EQ(rig.giveBack(held[0]), ZR_ERR_FRAME_NOT_HELD) << "given back twice";
    // Frames 9 to 11 end at 31, 34 and 39 ms; with buffers 3 to 5 held, the drop count reaches 6.
    ASSERT_EQ(ZRSimAdvanceClock(10), ZR_OK); // frames 9 to 11 want buffers 3 to 5, still held
    EXPECT_EQ(counters(rig.board).framesDropped, 6u);
    for (int i = 3; i < 6; ++i)
        ASSERT_EQ(rig.giveBack(held[i]), ZR_OK);
    // Frames 12 to 14 land in buffers 0 to 2; the record's framesDropped holds the running total
    // of 6.
    ASSERT_EQ(ZRSimAdvanceClock(10), ZR_OK);
    const auto frames = rig.drain();
    ASSERT_EQ(frames.size(), 3u);
    EXPECT_EQ(frames[0].frameNumber, 12u);
    EXPECT_EQ(frames[0].bufferIndex, 0u);
    EXPECT_EQ(frames[0].exposureIndex, 0u);
    EXPECT_EQ(frames[0].framesDropped, 6u);
    EXPECT_TRUE(debug.contains("ZR: board 208/0: writing again at frame 12 after 6 dropped frames (6 since the set-up)\n"));
}

TEST_F(Grabber, CleanUpWakesABlockedWaiterAndEndsTheAcquisitionLoop)
{
    Rig rig(openTiny("T3_Cir"), 6);
    ASSERT_EQ(rig.capture(AX_CTRL_START), ZR_OK);
    ASSERT_EQ(rig.sequencer(ZR_TS_RUN), ZR_OK);
    // At 2 ms only frame 0 (ended at 1 ms) is ready, and it is held for the rest of the test.
    ASSERT_EQ(ZRSimAdvanceClock(2), ZR_OK);
    AxFrameRecord held{};
    ASSERT_EQ(rig.take(held), ZR_OK);
    EXPECT_EQ(rig.status(cleanedUp), 0u);

    ZRStatus result = ZR_OK;
    AxFrameRecord waited{};
    // The 60 s timeout is on the manual clock, which the test never advances while the thread
    // waits, so only the clean-up can end this wait.
    std::thread waiter([&] { result = rig.take(waited, 60'000); });
    // Waiting until the thread really blocks makes the clean-up wake a waiter rather than run
    // before the wait begins.
    awaitBlockedWaiters(1);
    ASSERT_EQ(AxCircCleanUp(rig.board, &rig.array), ZR_OK);
    waiter.join();
    EXPECT_EQ(result, ZR_STAT_CLEANED_UP);
    // 0xFFFFFFFF in bufferIndex marks a record that refers to no buffer.
    EXPECT_EQ(waited.bufferIndex, 0xFFFFFFFFu);
    EXPECT_NE(rig.status(cleanedUp), 0u);
    // Returns the clean-up status without blocking, even with a 60 s timeout.
    EXPECT_EQ(rig.take(waited, 60'000), ZR_STAT_CLEANED_UP) << "at once, every time";
    EXPECT_EQ(rig.giveBack(held), ZR_OK) << "nothing left to give back after the clean-up";
    EXPECT_EQ(rig.capture(AX_CTRL_START), ZR_ERR_SEQUENCE_STATE);
    ASSERT_EQ(ZRSimAdvanceClock(20), ZR_OK);
    // Output 1 is read here as the count of frames written, and it stays 0 after 20 ms.
    EXPECT_EQ(rig.status(1), 0u) << "no frame is written after the clean-up";

    ASSERT_EQ(AxBufferUnassign(rig.board, &rig.array), ZR_OK);
    std::uint32_t out = 0;
    // Only the fifth output is requested. The call fails on the unassigned array yet still sets it
    // nonzero.
    EXPECT_NE(AxControlStatusGet(rig.board, &rig.array, nullptr, nullptr, nullptr, nullptr, &out), ZR_OK);
    EXPECT_NE(out, 0u) << "a loop reading the status of an ended loan must still end";
}

TEST_F(Grabber, TakingTheBuffersBackOrClosingTheBoardAbortsAWaiter)
{
    for (bool close : {false, true}) {
        SCOPED_TRACE(close ? "close" : "unassign");
        // No capture is started, so the waiter can only be ended by the close or the unassign.
        Rig rig(openTiny("T3_Cir"), 3);
        ZRStatus result = ZR_OK;
        AxFrameRecord f{};
        std::thread waiter([&] { result = rig.take(f, 60'000); });
        awaitBlockedWaiters(1);
        ASSERT_EQ(close ? KxBrdClose(rig.board) : AxBufferUnassign(rig.board, &rig.array), ZR_OK);
        waiter.join();
        EXPECT_EQ(result, ZR_STAT_ABORTED);
        // The unassign path must still close the board; in the close path the board is already
        // closed.
        if (!close) {
            ASSERT_EQ(KxBrdClose(rig.board), ZR_OK);
        }
    }
}

TEST_F(Grabber, SilentCameraGivesOnlyTimeOuts)
{
    Rig rig(openTiny("T3_Cir"), 6);
    // Set before the start, so the camera never delivers a frame.
    ZRSimSetCameraSilent(1);
    ASSERT_EQ(rig.capture(AX_CTRL_START), ZR_OK);
    ASSERT_EQ(rig.sequencer(ZR_TS_RUN), ZR_OK);
    ZRStatus result = ZR_OK;
    AxFrameRecord f{};
    // The 50 ms timeout runs on the manual clock; advancing exactly 50 ms ends it.
    std::thread waiter([&] { result = rig.take(f, 50); });
    awaitBlockedWaiters(1);
    ASSERT_EQ(ZRSimAdvanceClock(50), ZR_OK);
    waiter.join();
    EXPECT_EQ(result, ZR_ERR_TIMEOUT);
    EXPECT_EQ(counters(rig.board).framesWritten, 0u);
    EXPECT_EQ(counters(rig.board).framesMissed, 0u) << "a silent camera shoots nothing";
}

TEST_F(Grabber, SteadyClockDeliversInRealTimeAndCloseJoinsTheBoardsThread)
{
    // A second reset, after SetUp enabled the manual clock, leaves the steady clock in use, so the
    // waits below take real time.
    ZRSimReset(); // steady clock
    KxBoard board = open(samplesDir() + "Seq3_Small_Cir@kelmora_sim.zrml");
    // 57 = 19 × 3, so buffer b still holds exposure b mod 3.
    const std::uint32_t count = 57, bytes = 320 * 240;
    std::vector<std::vector<std::uint8_t>> memory(count, std::vector<std::uint8_t>(bytes));
    std::vector<void*> pointers;
    for (auto& m : memory)
        pointers.push_back(m.data());
    AxBufferArray array{};
    ASSERT_EQ(AxBufferAssign(board, &array, pointers.data(), count), ZR_OK);
    ASSERT_EQ(AxCircAqSetup(board, &array, AX_CIRC_CONTINUOUS, 0), ZR_OK);
    ASSERT_EQ(AxCirControl(board, &array, AX_CTRL_START, AX_CTRL_ASYNC), ZR_OK);
    ASSERT_EQ(ZRRegPoke(board, ZR_REG_TS_CONTROL, ZR_TS_RUN), ZR_OK);
    std::int64_t lastNumber = -1;
    for (int i = 0; i < 30; ++i) {
        AxFrameRecord f{};
        ASSERT_EQ(AxCirWaitDoneFrame(board, &array, 5000, &f), ZR_OK);
        // Numbers must rise but may skip, since a real-time run can miss or drop frames.
        EXPECT_GT(std::int64_t(f.frameNumber), lastNumber);
        EXPECT_EQ(f.bufferIndex, f.frameNumber % count);
        EXPECT_EQ(f.exposureIndex, f.bufferIndex % 3);
        lastNumber = std::int64_t(f.frameNumber);
        ASSERT_EQ(AxCirStatusSet(board, &array, &f, AX_FRAME_RELEASE), ZR_OK);
    }
    // Shutdown goes halt, stop, clean-up, unassign, then close.
    ASSERT_EQ(ZRRegPoke(board, ZR_REG_TS_CONTROL, ZR_TS_HALT), ZR_OK);
    ASSERT_EQ(AxCirControl(board, &array, AX_CTRL_STOP, AX_CTRL_ASYNC), ZR_OK);
    ASSERT_EQ(AxCircCleanUp(board, &array), ZR_OK);
    ASSERT_EQ(AxBufferUnassign(board, &array), ZR_OK);
    EXPECT_GT(counters(board).engineCpuNs, 0u);
    ASSERT_EQ(KxBrdClose(board), ZR_OK);
    // counters() with no board reads system-wide counts.
    EXPECT_EQ(counters().openBoards, 0u);
}
