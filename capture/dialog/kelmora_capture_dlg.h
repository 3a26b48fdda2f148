// The station's main dialog without its toolkit: it owns all station state, runs the
// five operations on the dialog's thread and reports through its host (the window).
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <opencv2/core/mat.hpp>

#include "board_sdk.h"
#include "camera_setup.h"
#include "capture_job.h"
#include "capture_parameters.h"
#include "capture_session.h"
#include "capture_state.h"
#include "response_levels.h"
#include "station_host.h"
#include "thread_contract.h"

class Kelmora_CaptureDlg {
public:
    // `exeDirectory` is the program's directory (parameters.cfg lives there).
    Kelmora_CaptureDlg(StationHost& host, std::string exeDirectory);
    // Runs the closing teardown if close() has not run yet.
    ~Kelmora_CaptureDlg();
    Kelmora_CaptureDlg(const Kelmora_CaptureDlg&) = delete;
    Kelmora_CaptureDlg& operator=(const Kelmora_CaptureDlg&) = delete;

    // Once the window exists: the status pane's first text.
    void OnInitDialog();

    // Click handlers of the five buttons: the gate of captureState, then the operation.
    // Dialog's thread only.
    void OnBnClickedInitConfigure();
    void OnBnClickedSensorTransfer();
    void OnBnClickedStartCapture();
    void OnBnClickedStopCapture();
    void OnBnClickedCleanupCapture();

    // The teardown of closing: cleanup, board closed, state NotConfigured. Safe to call
    // more than once; the destructor calls it too.
    void close();

    // Status line and progress bar; every operation reports through these.
    void showStatus(std::string_view text);
    void showError(std::string_view text);
    // showError of "Error: " and `reason` (a message starting in lower case), when there is one.
    void showErrorReason(std::string reason);
    // showError for a failed board call, which also opens the SDK's error display for
    // an error status (lastSdkStatus below 0x10000).
    void reportSdkFailure(std::string_view text);
    void beginProgress(int steps);
    void stepProgress();

    // Reads <transferFunctionDirectory>transferFunction_Response.yml, if it is there, into
    // responseCurve and responseLevels, with a warning when it is unreadable or not a
    // response. True when it gave a valid curve. Public for its fuzz harness
    // (fuzz/response_file_fuzz.cpp).
    bool loadResponseCurve();

    // Tears down whatever of a capture session exists; any state, any number of times.
    // Dialog's thread; joins both workers.
    void cleanupCapture();

    StationHost& host;
    std::atomic<int> captureState{NotConfigured};
    int progressSteps = 0;
    const std::string exeDirectory;
    CaptureParameters parameters;

    // The configured board and camera ("1. Init / Configure").
    std::string saveDirectory;              // parameters.saveDirectory without a trailing '/'
    std::string transferFunctionDirectory;  // saveDirectory + "/transfer_function/"
    std::uint32_t boardType = 0;
    std::uint32_t boardNumber = 0;
    KxBoardEntry boardEntry{};
    KxBoard board = nullptr;  // null while no board is open
    ZRStatus lastSdkStatus = 0;
    CameraSetup camera;
    BufferPlan plan;
    std::vector<float> exposureTimes;  // seconds, one per exposure of a set

    // The camera response ("2. Sensor Transfer"): 256 x 1, three float channels B, G, R,
    // and the camera's black and white level where the loaded response file gives them.
    cv::Mat responseCurve;
    std::optional<ResponseLevels> responseLevels;
    int lastCudaStatus = 0;

    // The running capture the workers share; the session's threads run on it.
    CaptureJob job{host};
    CaptureSession session;
    // How long Stop lets the last set settle after halting the sequencer.
    std::chrono::milliseconds stopSettleTime{1000};

private:
    void initConfigure();
    void closeBoard();
    // Opens the board with the configured camera file and mode + `modeSuffix` ("" for
    // the sequence mode, "_Cir" for the circular one); shows the error on failure.
    bool openBoardInMode(const char* modeSuffix);
    // Reopens the board in the sequence mode ("") or the circular mode ("_Cir") unless
    // it is in that mode already, announcing the switch with `switchingText`.
    bool switchBoardMode(const char* switchingText, const char* modeSuffix);
    void sensorTransfer();
    bool setUpCaptureSession();
    void startCapture();
    void stopCapture();
    void cleanupCaptureOperation();

    bool closed_ = false;
    ThreadContract dialogThread_{"the dialog's thread"};  // the buttons' handlers and close
};

// The directory of the running program, from /proc/self/exe.
std::string programDirectory();
