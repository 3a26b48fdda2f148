// "1. Init / Configure" against the simulated board and the sample camera file.
#include <fstream>
#include <sstream>

#include "control_ids.h"
#include "station_fixture.h"

namespace {

using InitConfigure = StationTest;

// The full successful path for Seq3_Small: set-up readouts, buffer plan, progress, the
// transfer_function directory and the saved parameters file.
TEST_F(InitConfigure, FillsTheSetupBlockTheBufferPlanAndSavesTheConfiguration)
{
    CaptureParameters p = parametersFor("Seq3_Small");
    // A blank and an '=' in the save directory check that the saved file keeps the whole value.
    p.saveDirectory = (dir / "images" / "run a=1").string();
    std::filesystem::create_directories(p.saveDirectory);
    p.usePipe = 1;
    p.cudaDevice = 0;
    init(p);

    ASSERT_EQ(dlg->captureState, Configured) << host.status();
    EXPECT_EQ(host.status(), "Info: Board Configured with Success");
    using namespace control_id;
    // Most set-up readouts start with a blank; the rate and buffer-plan fields do not. The rate
    // fits the sequence: 0.25 + 1 + 4 ms of shoots and 3 ms of resets make 8.25 ms, and 1000 /
    // 8.25 = 121.21212.
    const std::pair<int, std::string> expected[] = {
        {xSize, " 320 (320)"},
        {ySize, " 240 (240)"},
        {analogGain, " 1x"},
        {digitalGain, " 1.00"},
        {exposureCount, " 3"},
        {shootTimes, " 0.25 | 1.00 | 4.00"},
        {resetTimes, " 1.00 | 1.00 | 1.00"},
        {cameraMode, " Seq3_Small"},
        {saveDirectory, " " + p.saveDirectory},
        {targetFrameRate, "121.212120"},
        {acqTimeBudget, "0.001000"},
        {acqSets, "19"},
        {acqFrames, "57"},
        {acqGpuSets, "285"},
        {acqGpuFrames, "855"},
    };
    for (const auto& [id, text] : expected)
        EXPECT_EQ(host.itemText(id), text) << "control " << id;
    EXPECT_EQ(host.progressPosition(), 8) << "seven steps after the first fill the bar";
    // State 1 is what beginProgress sets; a failure would have left state 2.
    EXPECT_EQ(host.progressState(), 1);
    // Init also creates a transfer_function directory inside the chosen save directory.
    EXPECT_TRUE(std::filesystem::is_directory(p.saveDirectory + "/transfer_function"));

    CaptureParameters saved;
    // Init writes parameters.cfg into the fixture's directory; reading it back must give the
    // record the dialog answered with.
    ASSERT_TRUE(loadParameters((dir / "parameters.cfg").string(), saved).opened);
    EXPECT_EQ(saved, p) << "parameters.cfg must hold what the dialog returned, blanks and '=' included";
}

// In every case here, sets is 58 divided by the exposure count and rounded down, frames is sets
// times the count, and the GPU figures are 15 times the CPU ones. For example, Seq4 gives 58 / 4 =
// 14 sets, 56 frames, 210 and 840.
TEST_F(InitConfigure, BufferPlanFollowsTheExposureCount)
{
    struct Case {
        const char* mode;
        const char* sets;
        const char* frames;
        const char* gpuSets;
        const char* gpuFrames;
    } cases[] = {{"Seq1_Small", "58", "58", "870", "870"},
                 {"Seq4_Small", "14", "56", "210", "840"},
                 {"Seq20_Small", "2", "40", "30", "600"}};
    for (const Case& c : cases) {
        // Each Init runs on the same dialog, so every mode is configured over the one before it.
        init(c.mode);
        ASSERT_EQ(dlg->captureState, Configured) << c.mode << ": " << host.status();
        EXPECT_EQ(host.itemText(control_id::acqSets), c.sets) << c.mode;
        EXPECT_EQ(host.itemText(control_id::acqFrames), c.frames) << c.mode;
        EXPECT_EQ(host.itemText(control_id::acqGpuSets), c.gpuSets) << c.mode;
        EXPECT_EQ(host.itemText(control_id::acqGpuFrames), c.gpuFrames) << c.mode;
    }
}

// Each row breaks one step of Init. A row without arrange answers the parameters dialog with
// nothing, as a cancel. Every failure must end with progress state 2 and leave the dialog
// NotConfigured.
TEST_F(InitConfigure, EachFailureShowsItsMessageInRedAndLeavesNotConfigured)
{
    struct Case {
        const char* what;
        std::function<void(CaptureParameters&)> arrange;
        const char* message;
    } cases[] = {
        {"cancelled dialog", nullptr, "ERROR: Configuration not complete. Please try again."},
        {"bare file name", [](CaptureParameters& p) { p.cameraFile = "kelmora_sim.zrml"; },
         "Error: Error parsing the camera file"},
        {"no board to choose",
         [](CaptureParameters&) { ZRSimDeclareBoards(nullptr, 0); },
         "Error: Could not open dialog for choosing the board"},
        {"board not found", [](CaptureParameters&) { ZRSimFailCall("KxSysBrdFind", 0x0002, 0, 1); },
         "Error: Could not find the chosen board"},
        {"unknown mode", [](CaptureParameters& p) { p.cameraMode = "NoSuchMode"; },
         "Error: Could not open the chosen board"},
        {"free-running camera", [](CaptureParameters& p) { p.cameraMode = "FreeRun_Small"; },
         "Error: The camera is not configured for triggered exposure in the chosen mode. Check camera mode "
         "configuration in file."},
        {"sequence unreadable", [](CaptureParameters&) { ZRSimFailCall("Tm2TSSequenceGet", 0x0001, 0, 1); },
         "Error: Could not read the timing sequence of the camera mode"},
        {"no output directory", [](CaptureParameters& p) { p.saveDirectory.clear(); },
         "Error: No output directory is chosen. Please choose one."},
        {"over-long camera file path", [](CaptureParameters& p) { p.cameraFile = "/" + std::string(300, 'c'); },
         "Error: The camera file path is longer than 259 bytes or holds a line break. Please choose another."},
    };
    // The over-long path is one slash and 300 characters, 301 bytes in all, which is past the
    // 259-byte limit the message names.
    for (const Case& c : cases) {
        CaptureParameters p = parametersFor("Seq3_Small");
        if (c.arrange)
            c.arrange(p);
        // Rows with an arrange still answer with the arranged record, even when arrange only
        // primes the board simulator.
        if (c.arrange)
            host.answerParametersDialog(p);
        else
            host.answerParametersDialog(std::nullopt);
        dlg->OnBnClickedInitConfigure();
        EXPECT_EQ(host.status(), c.message) << c.what;
        EXPECT_EQ(host.progressState(), 2) << c.what;
        EXPECT_EQ(dlg->captureState, NotConfigured) << c.what;
        // Resetting the simulator drops declared boards and forced call failures, so they cannot
        // reach the next row.
        ZRSimReset();
    }
}

TEST_F(InitConfigure, ARefusedModeKeepsItsReadoutsAndASecondRunStartsClean)
{
    // FreeRun_Small gets as far as reading the camera mode, so its readouts are already shown when
    // it is refused.
    init("FreeRun_Small");
    ASSERT_EQ(dlg->captureState, NotConfigured);
    EXPECT_EQ(host.itemText(control_id::exposureCount), " 3") << "the refused mode's readouts stay on show";
    EXPECT_NE(dlg->board, nullptr) << "the board stays open until the next Init or closing";

    // Even a cancelled Init closes the board left open and clears the readouts.
    host.answerParametersDialog(std::nullopt);
    dlg->OnBnClickedInitConfigure();
    EXPECT_EQ(dlg->board, nullptr) << "a new Init closes the board first";
    EXPECT_EQ(host.itemText(control_id::exposureCount), "") << "and clears the set-up block";
}

TEST_F(InitConfigure, DamagedParametersFileWarnsAndTheDialogStartsFromWhatIsLeft)
{
    // useFiles=yes is refused with a warning, while cameraMode from the same file is kept.
    std::ofstream(dir / "parameters.cfg") << "cameraMode=Seq1_Small\nuseFiles=yes\n";
    host.answerParametersDialog(std::nullopt);
    dlg->OnBnClickedInitConfigure();
    // The warning is searched for in the whole history, since later status lines replace it.
    const auto history = host.statusHistory();
    EXPECT_NE(std::find(history.begin(), history.end(),
                        "Warning: Ignored useFiles in parameters file: not a valid value"),
              history.end());
    EXPECT_EQ(dlg->parameters.cameraMode, "Seq1_Small");
    EXPECT_EQ(dlg->parameters.saveDirectory, (dir / "images").string())
        << "an existing default save directory survives the check before the dialog";
}

// Interval numbers count from 1 over the whole sequence; the message names the mode, the camera
// file path and the broken interval.
TEST_F(InitConfigure, SequencesThatDoNotPairEachShootWithItsResetAreRefusedNamingFileAndMode)
{
    const struct {
        const char* sequence;
        const char* problem;
    } cases[] = {
        {"reset 1, shoot 1", "interval 1 of the timing sequence is a reset with no shoot before it"},
        {"shoot 1, shoot 2, reset 1", "interval 2 of the timing sequence is a shoot that follows a shoot without a "
                                      "reset between them"},
        {"shoot 1, reset 1, shoot 2", "the timing sequence ends with a shoot (interval 3) without its reset"},
        {"shoot 1, reset 1, reset 2", "interval 3 of the timing sequence is a reset with no shoot before it"},
    };
    const std::string file = (dir / "cam.zrml").string();
    for (const auto& c : cases) {
        // The camera file is rewritten for each row with one mode M of 64 by 48 pixels and the
        // row's sequence.
        std::ofstream(file) << "[M]\nwidth = 64\nheight = 48\nsequence = " << c.sequence << "\n";
        CaptureParameters p = parametersFor("M");
        p.cameraFile = file;
        init(p);
        EXPECT_EQ(host.status(), "Error: Camera mode 'M' in " + file + ": " + c.problem +
                                     ". Each exposure must be a shoot interval followed by its reset interval, 1 to "
                                     "20 exposures. Check the camera mode in the camera file.")
            << c.sequence;
        EXPECT_EQ(dlg->captureState, NotConfigured) << c.sequence;
    }
}

// Three files that open badly or hold bad lines; each must post its own warning somewhere in the
// status history.
TEST_F(InitConfigure, UnusableParametersFilesAreSaidWithWhatIsWrong)
{
    using namespace std::string_literals;
    struct Case {
        const char* what;
        std::function<void(const std::filesystem::path&)> arrange;
        const char* warning;
    } cases[] = {
        {"a directory", [](const std::filesystem::path& p) { std::filesystem::create_directory(p); },
         "Warning: Couldn't load parameters file"},
        {"a NUL byte in the save directory",
         [](const std::filesystem::path& p) { std::ofstream(p) << "saveDirectory=/tmp\0/hdr\n"s; },
         "Warning: Ignored saveDirectory on line 1 of parameters file: its value holds a NUL byte"},
        {"a key given twice",
         [](const std::filesystem::path& p) { std::ofstream(p) << "useShow=0\n\nuseShow=1\n"; },
         "Warning: useShow is given again on line 3 of parameters file; only its first line is used"},
    };
    for (const Case& c : cases) {
        const auto path = dir / "parameters.cfg";
        // remove_all clears whatever the previous row left, including the first row's directory,
        // which ofstream could not write over.
        std::filesystem::remove_all(path);
        c.arrange(path);
        // History is cleared after arranging, so a warning from an earlier row cannot satisfy this
        // row's search.
        host.clearHistory();
        host.answerParametersDialog(std::nullopt);
        dlg->OnBnClickedInitConfigure();
        const auto history = host.statusHistory();
        EXPECT_NE(std::find(history.begin(), history.end(), c.warning), history.end()) << c.what;
    }
}

} // namespace

namespace {

TEST_F(InitConfigure, AnUnusableCudaDeviceIsSaidAsTheOutcomeAndNotInheritedByLaterCalls)
{
    // cudaSetDevice is made to fail with an invalid-device error. Init must still reach Configured
    // and report the failure as a warning and in the final status, and a later Sensor Transfer
    // must not report it as its own error.
    cudaStandinFailCall("cudaSetDevice", cudaErrorInvalidDevice, 0);
    init("Seq3_Small");
    EXPECT_EQ(dlg->captureState, Configured);
    const auto history = host.statusHistory();
    EXPECT_NE(std::find(history.begin(), history.end(), "Warning: CUDA device 0 is not usable: invalid device ordinal"),
              history.end());
    EXPECT_EQ(host.status(), "Warning: Board configured, but CUDA device 0 is not usable: invalid device ordinal. "
                             "Choose another CUDA device in the parameters before Sensor Transfer.");
    EXPECT_TRUE(debug.contains("Warning: CUDA device 0 is not usable: invalid device ordinal\n"));
    dlg->OnBnClickedSensorTransfer();
    EXPECT_EQ(host.status(), "Info: Sensor Transfer executed with Success") << "the failed selection is not its error";
}

} // namespace
