// Continuous capture end to end: sets shot one at a time on the simulator's clock,
// through both threads, to the pipe or to dump files.
#include <ctime>
#include <fstream>
#include <regex>

#include "capture_fixture.h"
#include "control_ids.h"
#include "folder_lock.h"

namespace {

class Capture : public CaptureTest, public ::testing::WithParamInterface<int> {};

TEST_P(Capture, PipeCarriesEverySetInOrderAsItsSceneRadiance)
{
    CaptureParameters p = parametersFor("Seq3_Small");
    p.usePipe = 1;
    p.useFiles = 1;  // the pipe takes precedence: no dump files
    p.useDVP = GetParam();
    calibrate(p);
    PipeReader reader(dlg->session.pipePath, imageBytes());
    dlg->OnBnClickedStartCapture();
    ASSERT_EQ(dlg->captureState, Capturing) << host.status();
    EXPECT_EQ(host.status(), "Info: Started capture with Success");

    shootSets(4);
    dlg->OnBnClickedStopCapture();
    EXPECT_EQ(host.status(), "Info: Stopped capture with Success");
    ASSERT_TRUE(eventually([&] { return reader.count() == 4; })) << reader.count() << " images";
    EXPECT_EQ(dlg->job.acqQueued, 4u);
    EXPECT_EQ(dlg->job.acqDiscarded, 0u);
    EXPECT_EQ(dlg->job.procDone, 4u) << "Stop came after the fourth set was processed";
    // The fields follow the counts.
    EXPECT_TRUE(eventually([&] { return host.itemText(control_id::procDone) == "4"; }));
    EXPECT_TRUE(eventually([&] { return host.itemText(control_id::acqQueued) == "4"; }));
    const auto images = reader.images();
    for (std::size_t k = 0; k < images.size(); ++k) {
        const double own = distanceToScene(images[k].data(), k);
        EXPECT_LT(own, 0.1) << "image " << k << " is not set " << k;
        EXPECT_LT(own, distanceToScene(images[k].data(), k + 1)) << "image " << k << " looks like set " << k + 1;
        if (k > 0) {
            EXPECT_LT(own, distanceToScene(images[k].data(), k - 1)) << "image " << k << " looks like set " << k - 1;
        }
    }
    EXPECT_FALSE(reader.sawPartialImage());
    // The demosaic never writes a 2-pixel frame: its buffers are cleared once, so the
    // frame is the merge of black, exp(-mean log t), in every image on every run.
    double meanLogTime = 0;
    for (float t : dlg->exposureTimes)
        meanLogTime += std::log(t) / dlg->exposureTimes.size();
    const int w = static_cast<int>(dlg->camera.xSize), h = static_cast<int>(dlg->camera.ySize);
    for (std::size_t k = 0; k < images.size(); ++k) {
        int unlike = 0;
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                if (y < 2 || y >= h - 2 || x < 2 || x >= w - 2)
                    for (int c = 0; c < 3; ++c)
                        unlike += std::abs(images[k][(std::size_t(y) * w + x) * 3 + c] / std::exp(-meanLogTime) - 1) > 1e-5;
        EXPECT_EQ(unlike, 0) << "border values of image " << k << " are not the merge of black";
    }
    for (const auto& entry : std::filesystem::directory_iterator(dir / "images"))
        EXPECT_NE(entry.path().extension(), ".bin") << "the pipe took the images: no dump";
    EXPECT_TRUE(debug.contains("S: Sent bytes=921600\n"));
}

INSTANTIATE_TEST_SUITE_P(PlainAndGpuDirect, Capture, ::testing::Values(0, 1),
                         [](const auto& info) { return info.param ? "GpuDirect" : "Plain"; });

using CaptureFlow = CaptureTest;

TEST_F(CaptureFlow, DumpFilesAreNamedByTimeAndCountAndHoldTheImages)
{
    CaptureParameters p = parametersFor("Seq1_Small");
    p.useFiles = 1;
    calibrate(p);
    dlg->OnBnClickedStartCapture();
    ASSERT_EQ(dlg->captureState, Capturing) << host.status();
    shootSets(3);
    std::vector<std::filesystem::path> dumps;
    for (const auto& entry : std::filesystem::directory_iterator(dir / "images"))
        if (entry.path().extension() == ".bin")
            dumps.push_back(entry.path());
    ASSERT_EQ(dumps.size(), 3u);
    const std::regex name(R"(\d{14}\.([0-2])\.bin)");
    for (const auto& d : dumps) {
        std::smatch m;
        const std::string file = d.filename().string();
        ASSERT_TRUE(std::regex_match(file, m, name)) << file;
        ASSERT_EQ(std::filesystem::file_size(d), imageBytes());
        std::vector<float> image(imageBytes() / 4);
        std::ifstream(d, std::ios::binary).read(reinterpret_cast<char*>(image.data()), imageBytes());
        EXPECT_LT(distanceToScene(image.data(), std::stoul(m[1])), 0.1) << file;
    }
}

// A run restarted within the same second finds its own earlier names taken: the
// images go under other names, and no earlier file is touched.
TEST_F(CaptureFlow, DumpsNeverOverwriteAnEarlierFile)
{
    CaptureParameters p = parametersFor("Seq1_Small");
    p.useFiles = 1;
    calibrate(p);
    // Every name the two images could be given within the next two minutes.
    std::vector<std::filesystem::path> earlier;
    for (std::time_t t = std::time(nullptr), end = t + 120; t < end; ++t) {
        char stamp[32];
        std::tm local{};
        localtime_r(&t, &local);
        std::strftime(stamp, sizeof stamp, "%Y%m%d%H%M%S", &local);
        for (const char* count : {".0.bin", ".1.bin"}) {
            earlier.push_back(dir / "images" / (std::string(stamp) + count));
            std::ofstream(earlier.back()) << "earlier";
        }
    }
    dlg->OnBnClickedStartCapture();
    ASSERT_EQ(dlg->captureState, Capturing) << host.status();
    shootSets(2);
    EXPECT_EQ(dlg->job.procDone, 2u);
    for (const auto& file : earlier) {
        std::string content;
        std::ifstream(file) >> content;
        ASSERT_EQ(content, "earlier") << file;
    }
    int renamed = 0;
    for (const auto& entry : std::filesystem::directory_iterator(dir / "images"))
        if (std::regex_match(entry.path().filename().string(), std::regex(R"(\d{14}\.[01]-1\.bin)"))) {
            EXPECT_EQ(entry.file_size(), imageBytes());
            ++renamed;
        }
    EXPECT_EQ(renamed, 2);
    EXPECT_TRUE(debug.contains(".bin exists already; written as "));
}

// Two stations dumping into one folder would take each other's names: the second is
// refused at Start, and the folder is free again once the first cleans up.
TEST_F(CaptureFlow, ADumpFolderInUseByAnotherStationIsRefused)
{
    CaptureParameters p = parametersFor("Seq1_Small");
    p.useFiles = 1;
    calibrate(p);
    {
        FolderLock otherStation;
        ASSERT_EQ(otherStation.acquire(dlg->saveDirectory), "");
        dlg->OnBnClickedStartCapture();
        EXPECT_NE(dlg->captureState, Capturing);
        EXPECT_EQ(host.status(), "Error: The dump folder " + dlg->saveDirectory +
                                     " is in use by another station: stop that station, or choose another folder to "
                                     "save into");
        EXPECT_FALSE(dlg->session.processingThread.joinable());
    }
    dlg->OnBnClickedStartCapture();
    ASSERT_EQ(dlg->captureState, Capturing) << host.status();
    FolderLock otherStation;
    EXPECT_NE(otherStation.acquire(dlg->saveDirectory), "");
    dlg->OnBnClickedStopCapture();
    dlg->OnBnClickedCleanupCapture();
    EXPECT_EQ(otherStation.acquire(dlg->saveDirectory), "");
}

TEST_F(CaptureFlow, StopKeepsTheThreadsStartResumesAndCleanupEndsEverything)
{
    calibrate(parametersFor("Seq3_Small"));
    dlg->OnBnClickedStartCapture();
    ASSERT_EQ(dlg->captureState, Capturing) << host.status();
    shootSets(2);
    dlg->OnBnClickedStopCapture();
    ASSERT_EQ(dlg->captureState, Stopped) << host.status();
    EXPECT_EQ(dlg->job.acquisitionStatus, 1) << "the threads live on while stopped";
    ZRSimAdvanceClock(1100);  // longer than the acquisition's wait
    EXPECT_TRUE(eventually([&] { return debug.contains("A: Stopped\n") || debug.contains("A: Timeout\n"); }));

    host.clearHistory();
    dlg->OnBnClickedStartCapture();
    ASSERT_EQ(dlg->captureState, Capturing) << host.status();
    const auto history = host.statusHistory();
    EXPECT_EQ(history.front(), "Trying to start the Capture...") << "a restart only restarts the board";
    shootSets(2);
    EXPECT_EQ(dlg->job.procDone, 4u) << "counters go on across a restart";
    EXPECT_EQ(dlg->job.acqDiscarded, 0u);

    dlg->OnBnClickedStopCapture();
    dlg->OnBnClickedCleanupCapture();
    EXPECT_EQ(host.status(), "Info: Cleaned capture with Success");
    EXPECT_EQ(dlg->captureState, ResponseReady);
    EXPECT_EQ(dlg->job.acquisitionStatus, 0);
    EXPECT_TRUE(debug.contains("A: Exit\n"));
    EXPECT_TRUE(debug.contains("P: Exit\n"));
    EXPECT_EQ(cudaStandinLiveAllocations(), 0u) << "ring, buffers and merge tables all released";

    host.clearHistory();
    dlg->OnBnClickedStartCapture();  // a full set-up again, with a new queue and threads
    ASSERT_EQ(dlg->captureState, Capturing) << host.status();
    shootSets(1);
    EXPECT_EQ(dlg->job.procDone, 5u);
}

// Sets that arrive while processing is held up queue up to the depth chosen (two
// unless the user allows more), and the rest are discarded and counted.
class QueueDepth : public CaptureTest, public ::testing::WithParamInterface<int> {};

TEST_P(QueueDepth, ASlowConsumerMakesTheAcquisitionDiscardBeyondTheQueuedSetsAllowed)
{
    const int depth = GetParam();
    CaptureParameters p = parametersFor("Seq3_Small");
    p.usePipe = 1;
    p.maxQueuedSets = depth;
    calibrate(p);
    PipeReader reader(dlg->session.pipePath, imageBytes(), /*startPaused=*/true);
    dlg->OnBnClickedStartCapture();
    ASSERT_EQ(dlg->captureState, Capturing) << host.status();
    fillDelivery();
    shootSets(depth + 2, false);
    const std::uint64_t queued = hdrImagesInDelivery + depth;
    EXPECT_EQ(dlg->job.acqQueued, queued) << "the images in delivery, one set in processing, the rest waiting";
    EXPECT_EQ(dlg->job.acqDiscarded, 2u);
    EXPECT_TRUE(eventually([&] { return host.itemText(control_id::acqDiscarded) == "2"; }))
        << "the field follows the count";
    EXPECT_TRUE(debug.contains("A: Queue Full Discarding Set\n"));
    EXPECT_TRUE(eventually([&] { return host.itemText(control_id::acqTime) != ""; }))
        << "discarded sets still update the set time";
    reader.resume();
    ASSERT_TRUE(eventually([&] { return reader.count() == queued; }));
    EXPECT_TRUE(eventually([&] { return dlg->job.procDone == queued; })) << "the writer counts once its write returns";
    EXPECT_LT(distanceToScene(reader.images().at(1).data(), 1), 0.1);
}

INSTANTIATE_TEST_SUITE_P(DefaultAndDeeper, QueueDepth, ::testing::Values(2, 4),
                         [](const auto& info) { return "Depth" + std::to_string(info.param); });

// More queued sets than the GPU frame ring holds would reuse a queued set's slots.
TEST_F(CaptureFlow, AQueueDepthTheRingCannotHoldIsRefusedAtStart)
{
    CaptureParameters p = parametersFor("Seq3_Small");
    p.maxQueuedSets = 20;
    calibrate(p);
    dlg->OnBnClickedStartCapture();
    EXPECT_EQ(host.status(), "Error: Queued sets is 20, but this camera mode allows 1 to 19, the sets its GPU frame "
                             "ring holds. Set one of those in the parameters dialog (or with --max-queued-sets); 2 "
                             "keeps the latency lowest.");
    EXPECT_EQ(dlg->captureState, ResponseReady);
}

TEST_F(CaptureFlow, TwentyExposuresNeverOverwriteASetStillInTheQueue)
{
    CaptureParameters p = parametersFor("Seq20_Small");
    p.usePipe = 1;
    calibrate(p);
    PipeReader reader(dlg->session.pipePath, imageBytes(), /*startPaused=*/true);
    dlg->OnBnClickedStartCapture();
    ASSERT_EQ(dlg->captureState, Capturing) << host.status();
    // The ring holds two sets. Once the delivery is full: the next set in processing, the
    // one after it in the slots the last delivered set has left, the third discarded.
    fillDelivery();
    shootSets(3, false);
    const std::uint64_t queued = hdrImagesInDelivery + 2;
    EXPECT_EQ(dlg->job.acqQueued, queued);
    reader.resume();
    ASSERT_TRUE(eventually([&] { return reader.count() == queued; }));
    const auto images = reader.images();
    ASSERT_EQ(images.size(), queued);
    for (std::size_t k = 0; k < queued; ++k)
        EXPECT_LT(distanceToScene(images[k].data(), k), 0.1) << "set " << k;
    shootSets(2);
    EXPECT_EQ(dlg->job.procDone, queued + 2);
}

// A frame the board had to drop leaves its buffer holding a frame of an earlier set: the
// set it belonged to is discarded and counted, never merged from frames of two sets.
TEST_F(CaptureFlow, ASetMissingAFrameIsDiscardedNotMergedWithAnOlderFrame)
{
    CaptureParameters p = parametersFor("Seq3_Small");
    p.usePipe = 1;
    calibrate(p);
    PipeReader reader(dlg->session.pipePath, imageBytes());
    // The first frame is never given back, so a lap of the board's buffers later the
    // first frame of set `lap` is dropped while its other two arrive.
    ASSERT_EQ(ZRSimFailCall("AxCirStatusSet", ZR_ERR_SEQUENCE_STATE, 0, 1), ZR_OK);
    dlg->OnBnClickedStartCapture();
    ASSERT_EQ(dlg->captureState, Capturing) << host.status();
    const auto lap = static_cast<std::uint64_t>(dlg->plan.setsInBoardBuffer);
    shootSets(static_cast<int>(lap));
    // The drop puts the written frames out of step with whole sets, which shootSets
    // counts by: two periods bring the last frames of sets `lap` and `lap` + 1.
    ZRSimAdvanceClock(2 * dlg->camera.sequencePeriod * 1000.0);
    ASSERT_TRUE(eventually([&] { return handledSets() == lap + 2; })) << handledSets() << " sets handled";
    EXPECT_EQ(dlg->job.acqDiscarded, 1u);
    EXPECT_TRUE(debug.contains("A: Frame Missing Discarding Set\n"));
    ASSERT_TRUE(eventually([&] { return reader.count() == lap + 1; })) << reader.count() << " images";
    EXPECT_LT(distanceToScene(reader.images().back().data(), lap + 1), 0.1) << "the set after it is delivered whole";
}

TEST_F(CaptureFlow, AGoneReaderCountsAsDiscardedAndDumpsNothing)
{
    CaptureParameters p = parametersFor("Seq3_Small");
    p.usePipe = 1;
    p.useFiles = 1;
    calibrate(p);
    {
        PipeReader reader(dlg->session.pipePath, imageBytes());
        reader.leaveAfter(1);
        dlg->OnBnClickedStartCapture();
        ASSERT_EQ(dlg->captureState, Capturing) << host.status();
        shootSets(1);
    }
    shootSets(2);
    EXPECT_EQ(dlg->job.procDone, 1u);
    EXPECT_EQ(dlg->job.procDiscarded, 2u);
    EXPECT_TRUE(eventually([&] { return host.itemText(control_id::procDiscarded) == "2"; }))
        << "the field follows the count";
    EXPECT_TRUE(debug.contains("S: Failed to send data.\n"));
    for (const auto& entry : std::filesystem::directory_iterator(dir / "images"))
        EXPECT_NE(entry.path().extension(), ".bin");
}

// Between two captures the pipe's path became a link to someone's file: the next Start
// must refuse it and say why, not write the images into the file.
TEST_F(CaptureFlow, APipePathSwappedForALinkBetweenCapturesIsRefused)
{
    CaptureParameters p = parametersFor("Seq3_Small");
    p.usePipe = 1;
    calibrate(p);
    {
        PipeReader reader(dlg->session.pipePath, imageBytes());
        dlg->OnBnClickedStartCapture();
        ASSERT_EQ(dlg->captureState, Capturing) << host.status();
        shootSets(1);
        dlg->OnBnClickedStopCapture();
    }
    const std::filesystem::path file = dir / "precious";
    std::ofstream(file) << "precious";
    std::filesystem::remove(dlg->session.pipePath);
    std::filesystem::create_symlink(file, dlg->session.pipePath);
    startRefusedAtConnect("Error: The pipe path " + dlg->session.pipePath +
                          " is a symbolic link, not a FIFO: remove it, or choose another pipe path");
    std::string content;
    std::ifstream(file) >> content;
    EXPECT_EQ(content, "precious");
}

TEST_F(CaptureFlow, AnUnwritableDumpIsALostImageNotASuccess)
{
    CaptureParameters p = parametersFor("Seq3_Small");
    p.useFiles = 1;
    calibrate(p);
    dlg->saveDirectory = (dir / "gone").string();
    dlg->OnBnClickedStartCapture();
    ASSERT_EQ(dlg->captureState, Capturing) << host.status();
    shootSets(2);
    EXPECT_EQ(dlg->job.procDone, 0u);
    EXPECT_EQ(dlg->job.procDiscarded, 2u);
    EXPECT_TRUE(debug.contains("S: Failed to write "));
}

TEST_F(CaptureFlow, AFullHeapCostsAtMostTheSetItHitsNeverTheCapture)
{
    const struct Case {
        const char* where;
        int failing;
        const char* line;
        std::uint64_t discarded;  // by processing
    } cases[] = {
        {"the preview of an image", TestHost::preview, "S: Could not deliver the image: std::bad_alloc\n", 1},
        {"the delivered count", control_id::procDone, "S: Error after delivering an image: std::bad_alloc\n", 0},
        {"the processing time", control_id::procTime, "P: Error processing a set: std::bad_alloc\n", 0},
        {"the queued count", control_id::acqQueued, "A: Error handling a set: std::bad_alloc\n", 0},
        {"the acquisition time", control_id::acqTime, "A: Error handling a set: std::bad_alloc\n", 0},
    };
    CaptureParameters p = parametersFor("Seq3_Small");
    p.useShow = 1;
    calibrate(p);
    dlg->OnBnClickedStartCapture();
    ASSERT_EQ(dlg->captureState, Capturing) << host.status();
    for (const Case& c : cases) {
        const std::uint64_t queued = dlg->job.acqQueued, done = dlg->job.procDone, discarded = dlg->job.procDiscarded;
        host.failNext(c.failing);
        shootSets(2);
        EXPECT_TRUE(debug.contains(c.line)) << c.where;
        EXPECT_EQ(dlg->job.acqQueued, queued + 2) << c.where;
        EXPECT_EQ(dlg->job.procDiscarded, discarded + c.discarded) << c.where;
        EXPECT_EQ(dlg->job.procDone, done + 2 - c.discarded) << c.where;
    }
    EXPECT_EQ(dlg->job.acqDiscarded, 0u);
}

// A set whose demosaic or merge fails is no image: it is discarded, counted and named
// on a "P: " line, and the next set is delivered as usual. (The cpu flavour merges
// straight into the host image: there is no copy to the host to fail.)
TEST_F(CaptureFlow, AFailedGpuStepDiscardsItsSetAndDeliversNothing)
{
    const struct Case {
        const char* call;  // the stand-in's call made to fail
        unsigned skip;     // calls of it that succeed first
        const char* line;
    } cases[] = {
        {"cudaLaunchKernel", 0, "P: demosaic failed ("},
        // A kernel that fails while running is reported by the next synchronisation:
        // a demosaic's by the merge's, the merge's (after three demosaics) by the wait
        // for the merged image.
        {"kernelExecution", 0, "P: mergeImages failed ("},
        {"kernelExecution", 3, "P: the merge failed ("},
    };
    CaptureParameters p = parametersFor("Seq3_Small");
    p.useFiles = 1;
    calibrate(p);
    dlg->OnBnClickedStartCapture();
    ASSERT_EQ(dlg->captureState, Capturing) << host.status();
    for (const Case& c : cases) {
        const std::uint64_t done = dlg->job.procDone, discarded = dlg->job.procDiscarded;
        cudaStandinFailCall(c.call, cudaErrorLaunchFailure, c.skip);
        shootSets(1);
        EXPECT_TRUE(debug.contains(c.line)) << c.call;
        EXPECT_EQ(dlg->job.procDiscarded, discarded + 1) << c.call;
        // The field follows the count.
        EXPECT_TRUE(eventually([&] { return host.itemText(control_id::procDiscarded) == std::to_string(discarded + 1); }))
            << c.call;
        shootSets(1);
        EXPECT_EQ(dlg->job.procDone, done + 1) << c.call << ": the next set is delivered";
    }
    dlg->OnBnClickedStopCapture();
    dlg->OnBnClickedCleanupCapture();
    std::size_t dumps = 0;
    for (const auto& entry : std::filesystem::directory_iterator(dir / "images"))
        dumps += entry.path().extension() == ".bin";
    EXPECT_EQ(dumps, dlg->job.procDone) << "a discarded set was dumped";
}

TEST_F(CaptureFlow, AFullDiskLeavesNoPartialDumpBehind)
{
    CaptureParameters p = parametersFor("Seq3_Small");
    p.useFiles = 1;
    calibrate(p);
    dlg->OnBnClickedStartCapture();
    ASSERT_EQ(dlg->captureState, Capturing) << host.status();
    {
        const FileSizeLimit full(imageBytes() / 2);
        shootSets(2);
    }
    EXPECT_EQ(dlg->job.procDone, 0u);
    EXPECT_EQ(dlg->job.procDiscarded, 2u);
    EXPECT_TRUE(debug.contains("S: Failed to write "));
    for (const auto& entry : std::filesystem::directory_iterator(dir / "images"))
        EXPECT_NE(entry.path().extension(), ".bin") << "a truncated dump was left behind";
}

TEST_F(CaptureFlow, ClosingWhileCapturingTearsEverythingDown)
{
    calibrate(parametersFor("Seq3_Small"));
    dlg->OnBnClickedStartCapture();
    ASSERT_EQ(dlg->captureState, Capturing) << host.status();
    shootSets(1);
    dlg.reset();  // TearDown checks that nothing is left
    EXPECT_TRUE(debug.contains("Closing.\n"));
    EXPECT_TRUE(debug.contains("A: Exit\n"));
}

TEST_F(CaptureFlow, StartRefusesAResponseTheMergeCannotRead)
{
    calibrate(parametersFor("Seq3_Small"));
    dlg->responseCurve = cv::Mat(10, 1, CV_32FC3, cv::Scalar::all(1));
    dlg->OnBnClickedStartCapture();
    EXPECT_EQ(host.status(), "Error: The camera response is empty or not 256 x 1 with 3 float channels. Please run "
                             "Sensor Transfer again.");
    EXPECT_EQ(dlg->captureState, ResponseReady);
}

TEST_F(CaptureFlow, EachStartFailureIsReportedAndCleanedUp)
{
    struct Case {
        const char* what;
        std::function<void()> arrange;
        const char* message;
    } cases[] = {
        {"stream creation", [] { cudaStandinFailCall("cudaStreamCreate", cudaErrorMemoryAllocation, 5); },
         "Error: Could not create CUDA streams"},
        {"page-locked buffers", [] { cudaStandinFailCall("cudaMallocHost", cudaErrorMemoryAllocation, 0); },
         "Error: Could not allocate memory for buffers (pBufferMemory)"},
        {"buffer assignment", [] { ZRSimFailCall("AxBufferAssign", 0x0030, 0, 1); },
         "Error: Could not allocate memory for buffers (buffer assign)"},
        {"circular set-up", [] { ZRSimFailCall("AxCircAqSetup", 0x0022, 0, 1); },
         "Error: Could not setup circular buffers"},
        {"ring in the thread", [] { cudaStandinSetDeviceMemoryCapacity(8 << 20); },
         "Error: Could not allocate memory for buffers in thread"},
        {"merge tables", [] { cudaStandinFailCall("cudaMallocManaged", cudaErrorMemoryAllocation, 0); },
         "Error: Could not init Merge"},
        {"capture start", [] { ZRSimFailCall("AxCirControl", 0x0022, 0, 1); }, "Error: Could not start capture"},
        {"sequencer start", [] { ZRSimFailCall("ZRRegPoke", 0x0001, 0, 1); },
         "Error: Could not start the Timing Sequencer"},
    };
    calibrate(parametersFor("Seq3_Small"));
    for (const Case& c : cases) {
        c.arrange();
        dlg->OnBnClickedStartCapture();
        EXPECT_EQ(host.status(), c.message) << c.what;
        EXPECT_EQ(host.progressState(), 2) << c.what;
        EXPECT_EQ(dlg->captureState, ResponseReady) << c.what;
        EXPECT_FALSE(dlg->session.acquisitionThread.joinable()) << c.what;
        EXPECT_FALSE(dlg->session.processingThread.joinable()) << c.what;
        EXPECT_EQ(cudaStandinLiveAllocations(), 0u) << c.what;
        ZRSimCounters counters{};
        ZRSimGetCounters(dlg->board, &counters);
        EXPECT_EQ(counters.bufferLoans, 0u) << c.what;
        cudaStandinReset();
        ZRSimFailCall("AxCirControl", 0, 0, 0);
        ZRSimFailCall("ZRRegPoke", 0, 0, 0);
    }
}

TEST_F(CaptureFlow, StopFailuresKeepOrLeaveTheCaptureAsTheBoardAllows)
{
    calibrate(parametersFor("Seq3_Small"));
    dlg->OnBnClickedStartCapture();
    ASSERT_EQ(dlg->captureState, Capturing) << host.status();
    ZRSimFailCall("ZRRegPoke", 0x0001, 0, 1);
    dlg->OnBnClickedStopCapture();
    EXPECT_EQ(host.status(), "Error: Could not restore Camera File TS settings");
    EXPECT_EQ(dlg->captureState, Capturing);
    ZRSimFailCall("AxCirControl", 0x0022, 0, 1);
    dlg->OnBnClickedStopCapture();
    EXPECT_EQ(host.status(), "Error: Could not cleanly stop capture");
    EXPECT_EQ(dlg->captureState, Stopped);
}

// A Stop whose board call failed leaves the pipe connected, its write waiting for a
// reader that stopped reading: the next Start must end at once with the reason, not
// wait for that write, and a later Start must serve a new reader.
TEST_F(CaptureFlow, AFailedStopThenStartWithAStalledReaderEndsWithTheReason)
{
    CaptureParameters p = parametersFor("Seq3_Small");
    p.usePipe = 1;
    calibrate(p);
    {
        PipeReader stalled(dlg->session.pipePath, imageBytes(), true);
        dlg->OnBnClickedStartCapture();
        ASSERT_EQ(dlg->captureState, Capturing) << host.status();
        shootSets(1, false);
        ASSERT_TRUE(eventually([&] { return stalled.pendingBytes() > 0; })) << "the image never reached the pipe";
        ZRSimFailCall("AxCirControl", 0x0022, 0, 1);
        dlg->OnBnClickedStopCapture();
        ASSERT_EQ(host.status(), "Error: Could not cleanly stop capture");
        startRefusedAtConnect("Error: The pipe " + dlg->session.pipePath +
                              " is still connected to the reader of the capture before, whose stop failed: start "
                              "again to wait for a new reader");
        stalled.resume();
        ASSERT_TRUE(eventually([&] { return stalled.sawPartialImage(); })) << "the stalled write was not ended";
    }
    dlg->OnBnClickedCleanupCapture();
    PipeReader next(dlg->session.pipePath, imageBytes());
    dlg->OnBnClickedStartCapture();
    ASSERT_EQ(dlg->captureState, Capturing) << host.status();
    shootSets(1);
    EXPECT_TRUE(eventually([&] { return next.count() == 1; }));
}

} // namespace
