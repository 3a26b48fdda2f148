// "2. Sensor Transfer": the files, the merged HDR against the camera's true radiance,
// the mode switch, and failures that leave nothing allocated or lent.
#include <algorithm>
#include <cstring>
#include <fstream>

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>

#include "control_ids.h"
#include "merge_tables.h"
#include "opencv_response.h"
#include "response_file.h"
#include "station_fixture.h"

namespace {

// configure clears the status history, so saw() looks only at what the call under test reported.
class SensorTransfer : public StationTest {
protected:
    void configure(const std::string& mode)
    {
        init(mode);
        ASSERT_EQ(dlg->captureState, Configured) << host.status();
        host.clearHistory();
    }
    // Searches every status since the last clear, not only the latest.
    bool saw(const std::string& status) const
    {
        const auto h = host.statusHistory();
        return std::find(h.begin(), h.end(), status) != h.end();
    }
};

TEST_F(SensorTransfer, WritesItsFilesAndMergesTheTrueRadianceOfTheScene)
{
    // Four exposures, hence files for frames 1 to 4 and none for frame 5.
    configure("Seq4_Small");
    dlg->OnBnClickedSensorTransfer();
    ASSERT_EQ(dlg->captureState, ResponseReady) << host.status();
    EXPECT_EQ(host.status(), "Info: Sensor Transfer executed with Success");
    // configure left the board in Seq4_Small, so no switch is tried.
    EXPECT_FALSE(saw("Trying to switch camera config to sequencial mode: Seq4_Small"))
        << "the board is in its sequence mode already";
    for (int i = 1; i <= 4; ++i)
        for (const char* kind : {"_BW.jpg", "_RGB.jpg"})
            EXPECT_TRUE(std::filesystem::exists(transferFile("transferFunction_Frame" + std::to_string(i) + kind)))
                << i << kind;
    EXPECT_FALSE(std::filesystem::exists(transferFile("transferFunction_Frame5_BW.jpg")));
    // Exactly one modal preview, of the given title and size, closed once.
    const auto previews = host.modalPreviews();
    ASSERT_EQ(previews.size(), 1u);
    EXPECT_EQ(previews[0].title, "LDR Preview: Close image window to continue...");
    EXPECT_EQ(previews[0].width, 800);
    EXPECT_EQ(previews[0].height, 450);
    EXPECT_EQ(host.previewCloses(), 1u);
    // Without the load option the transfer leaves the linear response.
    EXPECT_EQ(cv::norm(dlg->responseCurve, linearResponseCurve(), cv::NORM_INF), 0) << "the linear response";
    const cv::Mat ldr = cv::imread(transferFile("transferFunction_LDR.bmp"));
    EXPECT_EQ(ldr.size(), cv::Size(320, 240));

    // The HDR image (Radiance files keep 8-bit mantissas: about 1 %) against the true
    // radiance, where the exposures saw the pixel well: away from the edges that the
    // demosaic leaves, neither dark nor saturated in the middle exposure.
    const cv::Mat hdr = cv::imread(transferFile("transferFunction_HDR.hdr"), cv::IMREAD_UNCHANGED);
    // IMREAD_UNCHANGED keeps the float channels of the Radiance file.
    ASSERT_EQ(hdr.type(), CV_32FC3);
    ASSERT_EQ(hdr.size(), cv::Size(320, 240));
    std::vector<float> truth(320 * 240 * 3);
    ASSERT_EQ(ZRSimSceneRadiance(dlg->board, 0, truth.data(), truth.size()), ZR_OK);
    std::vector<float> ratios;
    // A four-pixel margin lies inside the border the demosaic leaves.
    for (int y = 4; y < 236; ++y)
        for (int x = 4; x < 316; ++x)
            for (int k = 0; k < 3; ++k) {
                const float t = truth[(y * 320 + x) * 3 + k];
                // Radiance times exposureTimes[1] is the value that frame would read on this
                // camera; only 20 to 200 are kept.
                const float middleExposureValue = t * dlg->exposureTimes[1];
                if (middleExposureValue >= 20 && middleExposureValue <= 200)
                    ratios.push_back(hdr.at<cv::Vec3f>(y, x)[k] / t);
            }
    ASSERT_GT(ratios.size(), 5000u) << "the scene must have well-exposed pixels to compare";
    std::sort(ratios.begin(), ratios.end());
    // Indexes the sorted ratios, truncating: with 5001 ratios, q = 0.5 gives index 2500.
    auto percentile = [&](double q) { return ratios[static_cast<std::size_t>(q * (ratios.size() - 1))]; };
    // Noise and the demosaic's interpolation spread single pixels; a wrong exposure time,
    // weight or channel moves the whole distribution by a factor of 2 or more.
    EXPECT_NEAR(percentile(0.5), 1.0, 0.05) << "the merge must come back to the radiance, on the camera's scale";
    EXPECT_GT(percentile(0.05), 0.75);
    EXPECT_LT(percentile(0.95), 1.3);
}

TEST_F(SensorTransfer, HoldsNoMergeBufferWhileTheOperatorLooksAtThePreview)
{
    configure("Seq3_Small");
    std::size_t deviceBytes = 0;
    // Runs while the preview is open and records device memory in use at that moment.
    host.whileModalPreviewIsOpen = [&] { deviceBytes = cudaStandinDeviceBytesInUse(); };
    dlg->OnBnClickedSensorTransfer();
    ASSERT_EQ(host.status(), "Info: Sensor Transfer executed with Success");
    // One frame's bytes for the raw input and three for the three-channel output make 4.
    EXPECT_EQ(deviceBytes, 4 * dlg->plan.frameBytes) << "only the demosaic's input and output images";
}

// (A full disk's partial files are the dump test's: the same writer removes them.)
TEST_F(SensorTransfer, FilesThatCannotBeWrittenAreReportedInsteadOfSuccess)
{
    configure("Seq3_Small");
    // Removes the transfer folder and puts a regular file at its path without the trailing
    // separator, so nothing can be written inside.
    std::filesystem::remove_all(transferFile(""));
    std::ofstream(transferFile("").substr(0, transferFile("").size() - 1)) << "not a folder";
    dlg->OnBnClickedSensorTransfer();
    EXPECT_EQ(dlg->captureState, ResponseReady) << "the response is in memory: capture can go on";
    // Three exposures give six frame JPEGs, which the count of 8 takes in.
    EXPECT_EQ(host.status(), "Warning: Sensor Transfer executed, but 8 of its image files could not be written to " +
                                 transferFile("") + ". Check that the disk has space and the folder can be written.");
}

TEST_F(SensorTransfer, SwitchesTheBoardBackToItsSequenceModeWhenNeeded)
{
    configure("Seq3_Small");
    // The same camera file's mode with the _Cir suffix; reopening the board with it takes the
    // board out of its sequence mode.
    const std::string circularString = *makeCameraString(dlg->parameters.cameraFile, "Seq3_Small", "_Cir");
    KxBrdClose(dlg->board);
    ASSERT_EQ(KxBrdOpenCam(&dlg->boardEntry, &dlg->board, KX_OPEN_WITH_CAMERA, circularString.c_str()), ZR_OK);
    dlg->OnBnClickedSensorTransfer();
    EXPECT_TRUE(saw("Trying to switch camera config to sequencial mode: Seq3_Small"));
    EXPECT_EQ(dlg->captureState, ResponseReady) << host.status();
    char mode[256] = {};
    // The mode after the transfer must be the sequence mode again.
    KxCamModeGet(dlg->board, mode, sizeof mode);
    EXPECT_STREQ(mode, "Seq3_Small");
}

// The last argument of cudaStandinFailCall picks which call of that name fails: 0 the first, 1 the
// second, so the two cudaMallocHost cases fail different buffers.
TEST_F(SensorTransfer, EachFailureNamesItsStepAndLeavesNothingAllocatedOrLent)
{
    struct Case {
        const char* what;
        std::function<void()> arrange;
        const char* message;
    } cases[] = {
        {"page-locked frames", [] { cudaStandinFailCall("cudaMallocHost", cudaErrorMemoryAllocation, 0); },
         "Error: Could not allocate memory for buffers (pBufferMemory)"},
        {"page-locked output", [] { cudaStandinFailCall("cudaMallocHost", cudaErrorMemoryAllocation, 1); },
         "Error: Could not allocate memory for buffers (pBufferBayerOutput)"},
        {"device input", [] { cudaStandinFailCall("cudaMalloc", cudaErrorMemoryAllocation, 0); },
         "Error: Could not allocate memory for buffers (pGpuImageIn)"},
        {"device output", [] { cudaStandinFailCall("cudaMalloc", cudaErrorMemoryAllocation, 1); },
         "Error: Could not allocate memory for buffers (pGpuImageOut)"},
        {"clearing the input", [] { cudaStandinFailCall("cudaMemset", cudaErrorInvalidValue, 0); },
         "Error: Could not allocate initialize buffer (pGpuImageIn)"},
        {"buffer assignment", [] { ZRSimFailCall("AxBufferAssign", 0x0030, 0, 1); }, "Error: Could not assign buffers"},
        {"sequence set-up", [] { ZRSimFailCall("AxSeqAqSetup", 0x0022, 0, 1); },
         "Error: Could not setup sequence capture"},
        {"acquisition start", [] { ZRSimFailCall("AxSeqControl", 0x0022, 0, 1); },
         "Error: Could not start image aquisition"},
        {"trigger", [] { ZRSimFailCall("AxTrigForce", 0x0022, 0, 1); }, "Error: Images not acquired. Error triggering"},
        {"wait", [] { ZRSimFailCall("AxSeqWaitDone", 0x00DE, 0, 1); }, "Error: Images not acquired"},
        {"demosaic launch", [] { cudaStandinFailCall("cudaLaunchKernel", cudaErrorNoKernelImageForDevice, 0); },
         "Error: Could not convert BW image to BGR on GPU"},
        {"kernel fault", [] { cudaStandinFailCall("kernelExecution", cudaErrorLaunchFailure, 0); },
         "Error: Could not synchronize device"},
        {"merge buffers", [] { cudaStandinFailCall("cudaMallocManaged", cudaErrorMemoryAllocation, 0); },
         "Error: Could not merge images into HDR on GPU (out of memory)"},
    };
    // One configure for all cases: each failure must leave the state at Configured for the next
    // click to run.
    configure("Seq3_Small");
    for (const Case& c : cases) {
        c.arrange();
        dlg->OnBnClickedSensorTransfer();
        EXPECT_EQ(host.status(), c.message) << c.what;
        EXPECT_EQ(host.progressState(), 2) << c.what;
        EXPECT_EQ(dlg->captureState, Configured) << c.what;
        // No device allocation and no board buffer loan may outlive a failed step.
        EXPECT_EQ(cudaStandinLiveAllocations(), 0u) << c.what;
        ZRSimCounters counters{};
        ZRSimGetCounters(dlg->board, &counters);
        EXPECT_EQ(counters.bufferLoans, 0u) << c.what;
        ZRSimFailCall("AxBufferAssign", 0, 0, 0);
        // The failure armed for this case is cleared before the next, so cases do not stack.
        cudaStandinReset();
    }
}

TEST_F(SensorTransfer, LoadOptionTakesTheSavedResponseAndAMissingFileIsNoError)
{
    CaptureParameters p = parametersFor("Seq3_Small");
    p.loadSensorTransfer = 1;
    init(p);
    ASSERT_EQ(dlg->captureState, Configured);
    // A malformed response file is not taken, whatever it holds.
    std::ofstream(transferFile("transferFunction_Response.yml")) << "%YAML:1.0\nsensorTransfer: [unclosed\n";
    // Acquisition is made to fail, so whatever curve is held afterwards came from the load alone.
    ZRSimFailCall("AxSeqWaitDone", 0x00DE, 0, 1);
    host.clearHistory();
    dlg->OnBnClickedSensorTransfer();
    EXPECT_TRUE(saw("Warning: Could not read transferFunction_Response.yml; it is not used"));
    // The load step runs before acquiring; its failure to read still leaves ResponseReady with an
    // empty curve.
    EXPECT_EQ(dlg->captureState, ResponseReady) << "the load option reaches ResponseReady before acquiring";
    EXPECT_TRUE(dlg->responseCurve.empty());

    std::filesystem::remove(transferFile("transferFunction_Response.yml"));
    // Reset by hand so the next click runs the whole transfer again.
    dlg->captureState = Configured;
    host.clearHistory();
    dlg->OnBnClickedSensorTransfer();
    EXPECT_EQ(host.status(), "Info: Sensor Transfer executed with Success");
    // With no file there, no status may mention it, not even a warning.
    for (const auto& s : host.statusHistory())
        EXPECT_EQ(s.find("transferFunction_Response"), std::string::npos) << s;
}

// A calibrated response is what the operator loads it for: a transfer that succeeds
// keeps it (and the camera's levels) for its merge and the capture, rather than
// putting the linear response of an ideal sensor in its place.
TEST_F(SensorTransfer, ALoadedResponseAndItsLevelsOutliveASuccessfulTransfer)
{
    cv::Mat saved = linearResponseCurve();
    // 256 x ((z + 1) / 256)^2.2: z = 255 gives 256, z = 0 gives a tiny value.
    for (int z = 0; z < 256; ++z)
        saved.at<cv::Vec3f>(z) = cv::Vec3f::all(std::pow((z + 1) / 256.f, 2.2f) * 256);
    CaptureParameters p = parametersFor("Seq3_Small");
    p.loadSensorTransfer = 1;
    init(p);
    ASSERT_EQ(dlg->captureState, Configured);
    // Written with levels, so the load must restore both curve and levels.
    const std::string file = formatResponseFile(saved, ResponseLevels{8, 250});
    std::ofstream(transferFile("transferFunction_Response.yml"), std::ios::binary) << file;
    dlg->OnBnClickedSensorTransfer();
    ASSERT_EQ(host.status(), "Info: Sensor Transfer executed with Success");
    EXPECT_EQ(cv::norm(dlg->responseCurve, saved, cv::NORM_INF), 0);
    EXPECT_EQ(dlg->responseLevels, (ResponseLevels{8, 250}));

    // Re-initialised without the option: the same transfer must now leave the linear response and
    // no levels.
    p.loadSensorTransfer = 0;
    init(p);
    dlg->OnBnClickedSensorTransfer();
    ASSERT_EQ(host.status(), "Info: Sensor Transfer executed with Success");
    EXPECT_EQ(cv::norm(dlg->responseCurve, linearResponseCurve(), cv::NORM_INF), 0) << "without the option: linear";
    EXPECT_FALSE(dlg->responseLevels.has_value());
}

TEST_F(SensorTransfer, LoadOptionTakesASavedResponseBitForBitAndSaysWhatItCannotUse)
{
    cv::Mat saved = linearResponseCurve();
    // Three different values at entry 7, one of them 1e-30, so a copy that rounds or swaps
    // channels fails the memcmp.
    saved.at<cv::Vec3f>(7) = cv::Vec3f(6.5f, 7.25f, 1e-30f);
    // 256 x 2: a shape the loader must refuse with the size warning.
    cv::Mat twoColumns(256, 2, CV_32FC3, cv::Scalar::all(1));
    struct Case {
        const char* what;
        std::string bytes;
        const char* warning;
        cv::Mat curve;
    } cases[] = {
        {"as OpenCV writes it", "", nullptr, saved},
        {"another size", "", "Warning: The response in transferFunction_Response.yml is not 256 x 1 with 3 float "
                             "channels", cv::Mat()},
        // OpenCV's reader threw std::length_error on the first and spun forever on the second.
        {"an empty key in a flow mapping", "%YAML:1.0\na: { :b}\n",
         "Warning: Could not read transferFunction_Response.yml; it is not used", cv::Mat()},
        {"a second document header", "%YAML:1.0\n---%YAML:1.0\n0\n-\n",
         "Warning: Could not read transferFunction_Response.yml; it is not used", cv::Mat()},
    };
    // Filled after the array, since the bytes come from writtenByOpenCv on the curves above.
    cases[0].bytes = writtenByOpenCv(saved);
    cases[1].bytes = writtenByOpenCv(twoColumns);
    CaptureParameters p = parametersFor("Seq3_Small");
    p.loadSensorTransfer = 1;
    init(p);
    ASSERT_EQ(dlg->captureState, Configured);
    // Every wait fails, so each click ends before acquiring and the curve left is the one the load
    // produced.
    ZRSimFailCall("AxSeqWaitDone", 0x00DE, 0, ZR_SIM_ALWAYS);  // the curve loaded stays
    for (const Case& c : cases) {
        std::ofstream(transferFile("transferFunction_Response.yml"), std::ios::binary) << c.bytes;
        dlg->captureState = Configured;
        // Released so a refused file is seen as an empty curve, not one left by the previous case.
        dlg->responseCurve.release();
        host.clearHistory();
        dlg->OnBnClickedSensorTransfer();
        for (const char* warning : {"Warning: Could not read transferFunction_Response.yml; it is not used",
                                    "Warning: The response in transferFunction_Response.yml is not 256 x 1 with 3 "
                                    "float channels"})
            EXPECT_EQ(saw(warning), c.warning && std::string(warning) == c.warning) << c.what << ": " << warning;
        // A refused file leaves the curve empty, the 0 x 0 size of cv::Mat().
        ASSERT_EQ(dlg->responseCurve.size(), c.curve.size()) << c.what;
        if (!c.curve.empty()) {
            EXPECT_EQ(std::memcmp(dlg->responseCurve.ptr(), c.curve.ptr(), c.curve.total() * c.curve.elemSize()), 0)
                << c.what;
        }
    }
}

} // namespace
