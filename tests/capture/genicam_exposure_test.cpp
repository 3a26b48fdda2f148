// A GenICam camera that rounds its exposure times (Aravis's fake camera with ExposureTime
// in 100 us steps): the station merges with the times the camera applies, the exposure
// ratios read as those, and a wrong exposure time is caught by them.
#include <fstream>

#include "fake_camera_description.h"
#include "station_fixture.h"

namespace {

// Asked 0.25, 1.05 and 4.02 ms; the camera applies 0.3, 1.1 and 4 ms. The still scene
// gives each pair of neighbours hundreds of pixels both measure well.
const char* const coarseCamera = "[C3]\nwidth = 64\nheight = 48\ngenicam.device = Fake_1\n"
                                 "sequence = shoot 0.25, reset 1, shoot 1.05, reset 1, shoot 4.02, reset 1\n"
                                 "scene.min = 1000\nscene.range = 10000\n";
const float applied[] = {0.0003f, 0.0011f, 0.004f};

class GenicamExposure : public StationTest {
protected:
    // Init and Sensor Transfer on the coarse camera.
    void transfer()
    {
        std::ofstream(dir / "coarse.zrml") << coarseCamera;
        CaptureParameters p = parametersFor("C3");
        p.cameraFile = (dir / "coarse.zrml").string();
        init(p);
        ASSERT_EQ(dlg->captureState, Configured) << host.status();
        dlg->OnBnClickedSensorTransfer();
        ASSERT_EQ(dlg->captureState, ResponseReady) << host.status();
    }

    // The latest coverage once a capture's ratios of both pairs have been measured.
    std::vector<ExposureRatio> measuredRatios()
    {
        const std::size_t before = host.postedCoverages();
        EXPECT_TRUE(eventually([&] {
            const auto c = host.coverage();
            return host.postedCoverages() > before + 1 && c && c->ratios.size() == 2 && c->ratios[0].measured &&
                   c->ratios[1].measured;
        })) << "no ratios measured";
        const auto c = host.coverage();
        return c ? c->ratios : std::vector<ExposureRatio>{};
    }

    void stop()
    {
        dlg->OnBnClickedStopCapture();
        dlg->OnBnClickedCleanupCapture();
    }

    FakeDescription description{KELMORA_GENICAM_TEST_DIR "/coarse_exposure_camera.xml"};
};

TEST_F(GenicamExposure, TheMergeAndTheRatiosUseTheAppliedTimes)
{
    transfer();
    ASSERT_EQ(dlg->exposureTimes.size(), 3u);
    for (int k = 0; k < 3; ++k)
        EXPECT_NEAR(dlg->exposureTimes[k], applied[k], 1e-7) << "exposure " << k;
    dlg->OnBnClickedStartCapture();
    ASSERT_EQ(dlg->captureState, Capturing) << host.status();
    const auto ratios = measuredRatios();
    stop();
    ASSERT_EQ(ratios.size(), 2u);
    for (int k = 0; k < 2; ++k) {
        EXPECT_NEAR(ratios[k].expected, applied[k + 1] / applied[k], 1e-4);
        EXPECT_NEAR(*ratios[k].measured / ratios[k].expected, 1, 0.01) << "pair " << k;
    }
    EXPECT_FALSE(debug.contains("A: Exposure ratio"));
}

// A time the frames did not have (as a readout of the asked time, or a camera that
// applies the exposure late, would give): the ratio it spoils is flagged.
TEST_F(GenicamExposure, AWrongExposureTimeIsFlagged)
{
    transfer();
    dlg->exposureTimes[2] = 2 * applied[2];
    dlg->OnBnClickedStartCapture();
    ASSERT_EQ(dlg->captureState, Capturing) << host.status();
    EXPECT_TRUE(eventually([&] { return debug.contains("A: Exposure ratio e3/e2 measured 3.6"); }))
        << "the wrong time was not flagged";
    const auto ratios = measuredRatios();
    stop();
    ASSERT_EQ(ratios.size(), 2u);
    EXPECT_NEAR(*ratios[0].measured / ratios[0].expected, 1, 0.01) << "the pair with right times reads right";
    EXPECT_NEAR(ratios[1].expected, 2 * applied[2] / applied[1], 1e-3);
    EXPECT_NEAR(*ratios[1].measured, applied[2] / applied[1], 0.04);
    EXPECT_FALSE(debug.contains("A: Exposure ratio e2/e1"));
}

} // namespace
