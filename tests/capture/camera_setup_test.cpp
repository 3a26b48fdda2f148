// The readouts of "1. Init / Configure": the timing sequence walk, the buffer plan,
// the camera string and the "Capture Setup Info" texts.
#include <gtest/gtest.h>

#include "camera_setup.h"

namespace {

// Gives the durations alternately kind 1 and kind 0, starting with 1, so {1, 2} becomes {1, 1},
// {2, 0}; the tests read kind 1 as a shoot and kind 0 as a reset.
std::vector<SequenceInterval> sequenceOf(std::initializer_list<double> shootResetPairsMs)
{
    std::vector<SequenceInterval> s;
    int kind = 1;
    for (double d : shootResetPairsMs) {
        s.push_back({d, kind});
        kind = kind == 1 ? 0 : 1;
    }
    return s;
}

TEST(TimingSequence, EachShootAndResetPairIsOneExposure)
{
    CameraSetup camera;
    // A falsy result means the sequence was accepted; the durations are in milliseconds and the
    // readouts in seconds, and the period is their sum, 1 + 2 + 4 + 5 + 16 + 5.5 = 33.5 ms.
    ASSERT_FALSE(walkTimingSequence(sequenceOf({1, 2, 4, 5, 16, 5.5}), camera));
    EXPECT_EQ(camera.exposureCount, 3);
    EXPECT_FLOAT_EQ(camera.shootTimes[2], 0.016f);
    EXPECT_FLOAT_EQ(camera.resetTimes[0], 0.002f);
    EXPECT_FLOAT_EQ(camera.resetTimes[2], 0.0055f);
    EXPECT_FLOAT_EQ(camera.sequencePeriod, 0.0335f);
    // The list is printed in milliseconds with two decimals, joined by " | " and led by a blank.
    EXPECT_EQ(formatTimeList(camera.shootTimes, camera.exposureCount), " 1.00 | 4.00 | 16.00");
    EXPECT_EQ(formatTimeList(camera.resetTimes, 1), " 2.00");
}

TEST(TimingSequence, SequencesTheStationCannotCaptureWithAreRefusedUntouched)
{
    std::vector<SequenceInterval> twentyOne;
    for (int i = 0; i < 21; ++i) {
        twentyOne.push_back({1, 1});
        twentyOne.push_back({1, 0});
    }
    const std::vector<std::vector<SequenceInterval>> bad = {
        {},                      // empty list
        {{5, 1}, {7, 1}},        // shoots only: no exposure is ever completed
        twentyOne,               // past the 20-exposure arrays
        {{0, 1}, {0, 0}},        // a sequence of no duration has no frame rate
    };
    for (const auto& sequence : bad) {
        CameraSetup camera;
        // 7 is a marker: any change to it shows that a refused walk wrote to the readouts.
        camera.exposureCount = 7;
        const auto error = walkTimingSequence(sequence, camera);
        ASSERT_TRUE(error) << sequence.size() << " intervals";
        // rfind from position 0 finds only a prefix, so this checks that the message starts with
        // "Error: ".
        EXPECT_EQ(error->rfind("Error: ", 0), 0u) << *error;
        EXPECT_EQ(camera.exposureCount, 7) << "a refused sequence must not change the readouts";
    }
}

TEST(BufferPlan, FollowsTheBoardsFiftyEightBuffers)
{
    struct Case {
        int n;
        int sets;
        unsigned frames;
        unsigned long long gpuSets, gpuFrames;
    } cases[] = {{1, 58, 58, 870, 870}, {3, 19, 57, 285, 855}, {4, 14, 56, 210, 840}, {20, 2, 40, 30, 600}};
    for (const Case& c : cases) {
        CameraSetup camera;
        camera.exposureCount = c.n;
        camera.frameSize = 320 * 240;
        camera.pixelBytes = 1;
        const BufferPlan plan = computeBufferPlan(camera);
        EXPECT_EQ(plan.setsInBoardBuffer, c.sets) << "N = " << c.n;
        EXPECT_EQ(plan.framesInBoardBuffer, c.frames) << "N = " << c.n;
        EXPECT_EQ(plan.gpuSets, c.gpuSets) << "N = " << c.n;
        EXPECT_EQ(plan.gpuFrames, c.gpuFrames) << "N = " << c.n;
        // 320 × 240 pixels at one byte each is 76800 bytes, and a set holds n such frames.
        EXPECT_EQ(plan.frameBytes, 76800u);
        EXPECT_EQ(plan.setBytes, 76800u * c.n);
    }
}

TEST(FrameSize, OnlyEightBitFramesWhoseHdrImageFitsAreAccepted)
{
    CameraSetup camera;
    camera.xSize = 1920;
    camera.ySize = 1080;
    camera.frameSize = 1920 * 1080;
    camera.pixelBytes = 1;
    // checkFrameSize returns falsy on acceptance, so a full-HD 8-bit frame passes while the two
    // frames after it are refused.
    EXPECT_FALSE(checkFrameSize(camera));
    camera.xSize = camera.ySize = 20000;  // 400 Mpixel: 4.8 GB of HDR image
    camera.frameSize = 400'000'000;
    EXPECT_TRUE(checkFrameSize(camera));
    camera.xSize = 64;
    camera.ySize = 64;
    camera.frameSize = 4096;
    camera.pixelBytes = 2;
    EXPECT_TRUE(checkFrameSize(camera)) << "two bytes per pixel would overrun the demosaic buffers";
}

TEST(CameraString, PutsTheModeBetweenDirectoryAndFileName)
{
    // The mode and the optional suffix go after the last slash and before the file name, joined to
    // it by "@".
    EXPECT_EQ(makeCameraString("/opt/cams/cam.zrml", "Bin2"), "/opt/cams/Bin2@cam.zrml");
    EXPECT_EQ(makeCameraString("/d/cams/cam.zrml", "Seq5", "_Cir"), "/d/cams/Seq5_Cir@cam.zrml");
    EXPECT_EQ(makeCameraString("/cam.zrml", "M"), "/M@cam.zrml");
    EXPECT_FALSE(makeCameraString("cam.zrml", "Bin2")) << "a bare file name has no directory";
    EXPECT_FALSE(makeCameraString("", "Bin2"));
}

TEST(SetupDisplay, FormatsGainsAndSizesWithALeadingBlank)
{
    EXPECT_EQ(formatSizeField(1920, 1920), " 1920 (1920)");
    EXPECT_EQ(formatAnalogGain(0), " 1x");
    // Digital gain is shown as the value over 1024 with two decimals: 1536 / 1024 = 1.50.
    EXPECT_EQ(formatDigitalGain(1024), " 1.00");
    EXPECT_EQ(formatDigitalGain(1536), " 1.50");
}

} // namespace
