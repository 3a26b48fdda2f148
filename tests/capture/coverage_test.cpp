// The exposure coverage of a running capture: the figures the host receives are those
// of the raw frames the board delivered, in exposure order, on both ways to the GPU,
// with the exposure ratios of the capture's response and exposure times.
#include "capture_fixture.h"

namespace {

class Coverage : public CaptureTest, public ::testing::WithParamInterface<int> {};

TEST_P(Coverage, HostReceivesTheFiguresOfTheDeliveredSetInExposureOrder)
{
    CaptureParameters p = parametersFor("Seq3_Small");
    p.useDVP = GetParam();
    calibrate(p);
    dlg->OnBnClickedStartCapture();
    ASSERT_EQ(dlg->captureState, Capturing) << host.status();
    shootSets(1);
    ASSERT_TRUE(eventually([&] { return host.postedCoverages() > 0; })) << "the first set is always measured";

    // The clock stands still: the board's first three buffers still hold that set.
    ASSERT_EQ(framesWritten(), 3u);
    std::vector<const unsigned char*> frames;
    for (int k = 0; k < 3; ++k)
        frames.push_back(p.useDVP ? static_cast<const unsigned char*>(dlg->session.dvpHostBuffers[k])
                                  : dlg->job.pMemoryPtrArray[k]);
    ExposureCoverage expected = measureExposureCoverage(frames, 320, 240);
    expected.ratios = measureExposureRatios(frames, 320, 240, dlg->responseCurve, dlg->exposureTimes);
    EXPECT_EQ(host.coverage(), expected);
    // The scene clips the exposures differently, so the order shows: the longest the
    // most white, the shortest the most black.
    ASSERT_EQ(expected.exposures.size(), 3u);
    EXPECT_LT(expected.exposures[0].high, expected.exposures[2].high);
    EXPECT_GT(expected.exposures[0].low, expected.exposures[2].low);

    // The simulated camera is linear, as the response of Sensor Transfer: each ratio
    // reads as its exposure times' (4: shoots of 0.25, 1 and 4 ms).
    ASSERT_EQ(expected.ratios.size(), 2u);
    for (const ExposureRatio& ratio : expected.ratios) {
        EXPECT_NEAR(ratio.expected, 4, 1e-5);
        ASSERT_TRUE(ratio.measured) << ratio.samples << " samples";
        EXPECT_NEAR(*ratio.measured / ratio.expected, 1, 0.01);
    }
}

INSTANTIATE_TEST_SUITE_P(PlainAndGpuDirect, Coverage, ::testing::Values(0, 1),
                         [](const auto& info) { return info.param ? "GpuDirect" : "Plain"; });

} // namespace
