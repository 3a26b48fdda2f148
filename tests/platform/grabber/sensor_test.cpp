// The simulated sensor: its default linear response delivers exactly the frames it
// always has, and every response, black and white level makes frames that follow the
// true response ZRSimSensorSignal reports.
#include <cstdint>

#include "grabber_fixture.h"

namespace {

// The first `sets` exposure sets of a circular mode, frame by frame, in order.
std::vector<std::vector<std::uint8_t>> firstSets(KxBoard board, std::uint32_t sets)
{
    std::uint32_t width = 0, height = 0, shoots = 0;
    double periodMs = 0;
    Tm2TSInterval* head = nullptr;
    EXPECT_EQ(KxBrdInquire(board, KX_INQ_X_SIZE, &width), ZR_OK);
    EXPECT_EQ(KxBrdInquire(board, KX_INQ_Y_SIZE, &height), ZR_OK);
    EXPECT_EQ(Tm2TSSequenceGet(board, 0, &head, nullptr, &shoots, nullptr, &periodMs, nullptr), ZR_OK);
    EXPECT_EQ(Tm2TSSequenceFree(head), ZR_OK);
    std::vector<std::vector<std::uint8_t>> frames(sets * shoots, std::vector<std::uint8_t>(std::size_t(width) * height));
    std::vector<void*> pointers;
    for (auto& f : frames)
        pointers.push_back(f.data());
    AxBufferArray array{};
    EXPECT_EQ(AxBufferAssign(board, &array, pointers.data(), std::uint32_t(pointers.size())), ZR_OK);
    EXPECT_EQ(AxCircAqSetup(board, &array, AX_CIRC_CONTINUOUS, 0), ZR_OK);
    EXPECT_EQ(AxCirControl(board, &array, AX_CTRL_START, AX_CTRL_ASYNC), ZR_OK);
    EXPECT_EQ(ZRRegPoke(board, ZR_REG_TS_CONTROL, ZR_TS_RUN), ZR_OK);
    EXPECT_EQ(ZRSimAdvanceClock(periodMs * sets), ZR_OK);
    EXPECT_EQ(ZRRegPoke(board, ZR_REG_TS_CONTROL, ZR_TS_HALT), ZR_OK);
    AxFrameRecord record{};
    std::uint32_t taken = 0;
    while (AxCirWaitDoneFrame(board, &array, 0, &record) == ZR_OK) {
        EXPECT_EQ(record.frameNumber, taken++);
        EXPECT_EQ(AxCirStatusSet(board, &array, &record, AX_FRAME_RELEASE), ZR_OK);
    }
    EXPECT_EQ(taken, frames.size());
    EXPECT_EQ(AxCirControl(board, &array, AX_CTRL_STOP, AX_CTRL_ASYNC), ZR_OK);
    EXPECT_EQ(AxBufferUnassign(board, &array), ZR_OK);
    return frames;
}

std::uint64_t fnv1a(const std::vector<std::vector<std::uint8_t>>& frames)
{
    std::uint64_t h = 0xCBF29CE484222325ull;
    for (const auto& f : frames)
        for (std::uint8_t b : f)
            h = (h ^ b) * 0x100000001B3ull;
    return h;
}

} // namespace

// Checksums of the frames the linear sensor delivered before it had a response curve,
// black and white level: both noise variants of every exposure, scrolling and still.
TEST_F(Grabber, DefaultSensorDeliversTheFramesItAlwaysHas)
{
    writeFile("still.zrml", "[Still]\nwidth = 64\nheight = 16\ncxp.analog_gain = 2\ncxp.digital_gain = 1500\n"
                            "sequence = shoot 0.3, reset 1, shoot 3, reset 1\nscene.min = 20\nscene.range = 300\n"
                            "scene.motion = 0\nnoise.shot = 2.5\nnoise.read = 1.5\nnoise.seed = 7\n");
    const struct {
        std::string cameraString;
        std::uint64_t checksum;
    } samples[] = {
        {samplesDir() + "Seq3_Small_Cir@kelmora_sim.zrml", 0xd7a54e29945f52ab},
        {samplesDir() + "Seq20_Small_Cir@kelmora_sim.zrml", 0xbed63fa804e272d8},
        {samplesDir() + "Seq3_1080_Cir@kelmora_sim.zrml", 0x3d4d9f6bd8c803dc},
        {samplesDir() + "Seq1_Small_Cir@kelmora_sim.zrml", 0xe418bb564f539c8c},
        {dir() + "Still_Cir@still.zrml", 0x068be7b6d3a7513c},
    };
    for (const auto& s : samples) {
        SCOPED_TRACE(s.cameraString);
        KxBoard board = open(s.cameraString);
        ASSERT_NE(board, nullptr);
        const std::uint64_t checksum = fnv1a(firstSets(board, 2));
        EXPECT_EQ(checksum, s.checksum) << std::hex << "0x" << checksum;
        EXPECT_EQ(KxBrdClose(board), ZR_OK);
    }
}
