// "1. Init / Configure": from any state but Capturing to Configured. Tears down what
// was there, edits and saves the configuration, opens the chosen board with the
// camera file and mode, and reads the camera's set-up and the buffer plan back.
#include <sys/stat.h>

#include <cerrno>
#include <cstring>

#include "board_sdk.h"
#include "control_ids.h"
#include "debug_sink.h"
#include "kelmora_capture_dlg.h"
#include "kelmora_cuda.h"
#include "text_format.h"

namespace {

// The set-up fields emptied at the start of Init, so values from an earlier configuration do not
// stay on screen if this one stops part-way.
constexpr int setupInfoFields[] = {control_id::xSize,         control_id::ySize,      control_id::analogGain,
                                   control_id::digitalGain,   control_id::exposureCount, control_id::shootTimes,
                                   control_id::resetTimes,    control_id::cameraMode, control_id::saveDirectory,
                                   control_id::targetFrameRate};

// True only for a non-empty path that stat reaches and that is not a directory; a missing path
// gives false.
bool isFile(const std::string& path)
{
    struct stat st{};
    return !path.empty() && stat(path.c_str(), &st) == 0 && !S_ISDIR(st.st_mode);
}

bool isDirectory(const std::string& path)
{
    struct stat st{};
    return !path.empty() && stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Paths the file and the board cannot hold are refused, not cut short into others.
const char* unusablePathField(const CaptureParameters& p)
{
    // A value is refused when longer than maxParameterStringBytes or when it holds a CR or LF.
    auto bad = [](const std::string& s) {
        return s.size() > maxParameterStringBytes || s.find_first_of("\r\n") != std::string::npos;
    };
    // Fields are checked in this order and only the first bad one is named: a bad directory and a
    // bad mode name report "output directory".
    if (bad(p.saveDirectory))
        return "output directory";
    if (bad(p.cameraFile))
        return "camera file path";
    if (bad(p.cameraMode))
        return "camera mode name";
    return nullptr;
}

// Copies duration and kind of each node until the null link, so the SDK's list can be freed right
// away; a null head gives an empty sequence.
std::vector<SequenceInterval> copySequence(const Tm2TSInterval* head)
{
    std::vector<SequenceInterval> sequence;
    for (const Tm2TSInterval* i = head; i; i = i->next)
        sequence.push_back({i->durationMs, i->kind});
    return sequence;
}

} // namespace

// Does nothing with no board open; the handle is dropped even when the close fails, with its
// status left in lastSdkStatus.
void Kelmora_CaptureDlg::closeBoard()
{
    if (!board)
        return;
    lastSdkStatus = KxBrdClose(board);
    board = nullptr;
}

// makeCameraString returns no value when the camera file cannot be parsed; a failed open leaves
// board null, so later teardown skips board calls.
bool Kelmora_CaptureDlg::openBoardInMode(const char* modeSuffix)
{
    const auto cameraString = makeCameraString(parameters.cameraFile, parameters.cameraMode, modeSuffix);
    if (!cameraString) {
        showError("Error: Error parsing the camera file");
        return false;
    }
    lastSdkStatus = KxBrdOpenCam(&boardEntry, &board, KX_OPEN_WITH_CAMERA, cameraString->c_str());
    if (lastSdkStatus != ZR_OK) {
        board = nullptr;
        showError("Error: Could not open the chosen board");
        return false;
    }
    return true;
}

bool Kelmora_CaptureDlg::switchBoardMode(const char* switchingText, const char* modeSuffix)
{
    char modeName[256] = {};
    KxCamModeGet(board, modeName, sizeof modeName);
    // The board reads back the sequence mode's name; any other name counts as circular.
    const bool inSequenceMode = std::strcmp(modeName, camera.cameraModeName) == 0;
    // An empty suffix asks for the sequence mode. Equal sides mean the board is already in the
    // asked mode: in sequence mode (true) with "" (true) nothing happens; in sequence mode with
    // "_Cir" (false) the board is reopened.
    if (inSequenceMode == (*modeSuffix == '\0'))
        return true;
    showStatus(std::string(switchingText) + camera.cameraModeName + modeSuffix);
    // The mode is changed only by closing the board and opening it again with the new camera
    // string.
    lastSdkStatus = KxBrdClose(board);
    if (lastSdkStatus != ZR_OK) {
        showError("Error: Closing board to switch mode");
        return false;
    }
    board = nullptr;  // the old handle is gone for good
    return openBoardInMode(modeSuffix);
}

// Seven steps after beginProgress's own one, filling its range of 0 to 8; every early return
// leaves the state NotConfigured.
void Kelmora_CaptureDlg::initConfigure()
{
    beginProgress(7);
    // Any earlier session and board are released first, and the state falls to NotConfigured, so
    // if a later step fails the gate refuses Sensor Transfer and Start until Init succeeds.
    cleanupCapture();
    captureState = NotConfigured;
    closeBoard();
    for (int id : setupInfoFields)
        host.setItemText(id, "");

    const std::string parametersPath = exeDirectory + "/parameters.cfg";
    // Each problem loadParameters reports is only a warning; the run goes on with what was loaded.
    const ParametersLoad load = loadParameters(parametersPath, parameters);
    if (!load.opened)
        showStatus("Warning: Couldn't load parameters file");
    for (const std::string& key : load.refusedKeys)
        showStatus("Warning: Ignored " + key + " in parameters file: not a valid value");
    for (const ParameterLine& nul : load.nulValues)
        showStatus("Warning: Ignored " + nul.key + " on line " + std::to_string(nul.line) +
                   " of parameters file: its value holds a NUL byte");
    for (const ParameterLine& repeat : load.repeatedKeys)
        showStatus("Warning: " + repeat.key + " is given again on line " + std::to_string(repeat.line) +
                   " of parameters file; only its first line is used");
    stepProgress();

    // Paths that no longer name an existing file or directory are cleared before the dialog gets
    // them.
    if (!isFile(parameters.cameraFile))
        parameters.cameraFile.clear();
    if (!isDirectory(parameters.saveDirectory))
        parameters.saveDirectory.clear();
    // The dialog edits a copy; parameters changes only once the dialog completes and all three
    // paths pass, so a cancel leaves the old values.
    CaptureParameters edited = parameters;
    if (!host.runParametersDialog(edited)) {
        showError("ERROR: Configuration not complete. Please try again.");
        return;
    }
    if (const char* field = unusablePathField(edited)) {
        showError(std::string("Error: The ") + field +
                  " is longer than 259 bytes or holds a line break. Please choose another.");
        return;
    }
    parameters = edited;

    saveDirectory = parameters.saveDirectory;
    // Trailing slashes go but one character is always kept: "/data/run//" becomes "/data/run".
    while (saveDirectory.size() > 1 && saveDirectory.back() == '/')
        saveDirectory.pop_back();
    transferFunctionDirectory = saveDirectory + "/transfer_function/";
    if (saveDirectory.empty()) {
        // Without a save directory the folder would land in the file system's root.
        showError("Error: No output directory is chosen. Please choose one.");
        return;
    }
    // mkdir makes only the last component; an existing directory is accepted through EEXIST.
    if (mkdir(transferFunctionDirectory.c_str(), 0777) != 0 && errno != EEXIST) {
        showError("Error: Could not create directory to save transfer function assets. Try again.");
        return;
    }
    stepProgress();

    if (!saveParameters(parametersPath, parameters))
        showStatus("Warning: Couldn't save parameters file");
    stepProgress();

    // Not fatal here (the board can be configured without a GPU), but said now, on the
    // debug output and again as the outcome, so that the operator sees it.
    const cudaError_t device = cudaSetDevice(parameters.cudaDevice);
    // Stays empty when the device is usable; when set it turns the closing message into a warning.
    std::string deviceProblem;
    if (device != cudaSuccess) {
        cudaGetLastError();  // cleared: the next CUDA call must not report it as its own failure
        deviceProblem = "CUDA device " + std::to_string(parameters.cudaDevice) +
                        " is not usable: " + cudaGetErrorString(device);
        showStatus("Warning: " + deviceProblem);
        OutputDebugString(("Warning: " + deviceProblem + "\n").c_str());
    }

    showStatus("Choosing a board...");
    // The SDK's own dialog lists CXP boards and returns the chosen board's type and number.
    lastSdkStatus = DoBrdOpenDialog(ZR_BRD_DIALOG_OPEN, ZR_BOARD_FAMILY_CXP, &boardType, &boardNumber, nullptr,
                                    nullptr);
    if (lastSdkStatus != ZR_OK) {
        showError("Error: Could not open dialog for choosing the board");
        return;
    }
    stepProgress();

    showStatus("Checking if the board exists...");
    // Fills boardEntry, which openBoardInMode opens.
    lastSdkStatus = KxSysBrdFind(boardType, boardNumber, &boardEntry);
    if (lastSdkStatus != ZR_OK) {
        showError("Error: Could not find the chosen board");
        return;
    }
    stepProgress();

    showStatus("Opening the board with the specified file and mode...");
    // Init opens the board in the sequence mode (no suffix).
    if (!openBoardInMode(""))
        return;
    stepProgress();

    // Filled locally and stored in camera only after the checks up to the timing sequence pass.
    CameraSetup c;
    KxBrdInquire(board, KX_INQ_X_SIZE, &c.xSize);
    KxBrdInquire(board, KX_INQ_Y_SIZE, &c.ySize);
    KxBrdInquire(board, KX_INQ_FRAME_PIXELS, &c.frameSize);
    KxBrdInquire(board, KX_INQ_BIT_DEPTH, &c.bitDepth);
    lastSdkStatus = KxBrdInquire(board, KX_INQ_PIXEL_BYTES, &c.pixelBytes);
    ZRCXPReadReg(board, ZR_CXP_ANY_CONNECTION, ZR_CXP_REG_WIDTH, &c.cameraWidthRegister);
    ZRCXPReadReg(board, ZR_CXP_ANY_CONNECTION, ZR_CXP_REG_HEIGHT, &c.cameraHeightRegister);
    ZRCXPReadReg(board, ZR_CXP_ANY_CONNECTION, ZR_CXP_REG_ANALOG_GAIN, &c.analogGainRegister);
    ZRCXPReadReg(board, ZR_CXP_ANY_CONNECTION, ZR_CXP_REG_DIGITAL_GAIN, &c.digitalGainRegister);
    lastSdkStatus = ZRCXPReadReg(board, ZR_CXP_ANY_CONNECTION, ZR_CXP_REG_EXPOSURE_MODE, &c.exposureModeRegister);
    lastSdkStatus = KxCamModeGet(board, c.cameraModeName, sizeof c.cameraModeName);

    Tm2TSInterval* sequenceHead = nullptr;
    // The sequence is copied and freed before its status is checked, so the SDK's list is freed on
    // failure too.
    lastSdkStatus = Tm2TSSequenceGet(board, TM2_SEQUENCE_MAIN, &sequenceHead, nullptr, nullptr, nullptr, nullptr,
                                     nullptr);
    const std::vector<SequenceInterval> sequence = copySequence(sequenceHead);
    Tm2TSSequenceFree(sequenceHead);
    if (lastSdkStatus != ZR_OK) {
        showError("Error: Could not read the timing sequence of the camera mode");
        return;
    }
    // Returns a message when the timing sequence cannot be used for this camera set-up.
    if (const auto refusal = walkTimingSequence(sequence, c)) {
        showError(*refusal);
        return;
    }
    // Paired wrongly, the exposure times would not be those of the frames.
    if (const auto problem = findUnpairedInterval(sequence)) {
        showError("Error: Camera mode '" + parameters.cameraMode + "' in " + parameters.cameraFile + ": " + *problem +
                  ". Each exposure must be a shoot interval followed by its reset interval, 1 to 20 exposures. "
                  "Check the camera mode in the camera file.");
        return;
    }
    camera = c;
    // One time per exposure: with exposureCount 3, shootTimes[0] to shootTimes[2].
    exposureTimes.assign(camera.shootTimes, camera.shootTimes + camera.exposureCount);
    // The time budget shown is the reset time of the last exposure.
    host.setItemText(control_id::acqTimeBudget, formatFixed(camera.resetTimes[camera.exposureCount - 1]));

    host.setItemText(control_id::xSize, formatSizeField(camera.xSize, camera.cameraWidthRegister));
    host.setItemText(control_id::ySize, formatSizeField(camera.ySize, camera.cameraHeightRegister));
    host.setItemText(control_id::analogGain, formatAnalogGain(camera.analogGainRegister));
    host.setItemText(control_id::digitalGain, formatDigitalGain(camera.digitalGainRegister));
    host.setItemText(control_id::exposureCount, " " + std::to_string(camera.exposureCount));
    host.setItemText(control_id::shootTimes, formatTimeList(camera.shootTimes, camera.exposureCount));
    host.setItemText(control_id::resetTimes, formatTimeList(camera.resetTimes, camera.exposureCount));
    host.setItemText(control_id::cameraMode, std::string(" ") + camera.cameraModeName);
    host.setItemText(control_id::saveDirectory, " " + parameters.saveDirectory);

    // Only triggered exposure is accepted; the board stays open but the state stays NotConfigured.
    if (camera.exposureModeRegister != ZR_CXP_EXPOSURE_TRIGGERED) {
        showError("Error: The camera is not configured for triggered exposure in the chosen mode. Check camera mode "
                  "configuration in file.");
        cleanupCapture();
        return;
    }
    if (const auto refusal = checkFrameSize(camera)) {
        showError(*refusal);
        return;
    }

    // The buffer plan is derived from the accepted camera and shown in the four plan fields.
    plan = computeBufferPlan(camera);
    host.setItemText(control_id::acqSets, formatDecimal(static_cast<std::uint64_t>(plan.setsInBoardBuffer)));
    host.setItemText(control_id::acqFrames, formatDecimal(plan.framesInBoardBuffer));
    host.setItemText(control_id::acqGpuSets, formatDecimal(plan.gpuSets));
    host.setItemText(control_id::acqGpuFrames, formatDecimal(plan.gpuFrames));
    // The reciprocal of the sequence period: a period of 0.05 gives 20.
    camera.targetFrameRate = 1.0f / camera.sequencePeriod;
    host.setItemText(control_id::targetFrameRate, formatFixed(camera.targetFrameRate));

    if (deviceProblem.empty())
        showStatus("Info: Board Configured with Success");
    else
        showStatus("Warning: Board configured, but " + deviceProblem +
                   ". Choose another CUDA device in the parameters before Sensor Transfer.");
    stepProgress();
    // Configured is set only here, after every check has passed.
    captureState = Configured;
}
