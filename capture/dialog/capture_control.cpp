// "3. Start Capture" (after its set-up), "4. Stop Capture" and "5. Cleanup Capture".
#include <chrono>
#include <thread>

#include "board_sdk.h"
#include "capture_workers.h"
#include "kelmora_capture_dlg.h"
#include "merge_tables.h"

namespace {
// Sleeps in 10 ms steps for as long as `pending` holds for the status; there is no timeout, so a
// worker that never settles its status blocks the dialog.
void pollEvery10ms(const std::atomic<int>& status, bool (*pending)(int))
{
    while (pending(status.load()))
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
}
} // namespace

void Kelmora_CaptureDlg::startCapture()
{
    CaptureSession& s = session;
    CaptureJob& j = job;
    beginProgress(j.acquisitionStatus == pendingWorkerStatus ? 1 : 4);
    // The merge reads 768 floats of the curve: anything else must never reach it.
    if (!isValidResponseCurve(responseCurve)) {
        showError("Error: The camera response is empty or not 256 x 1 with 3 float channels. Please run Sensor "
                  "Transfer again.");
        return;
    }
    if (const auto problem = checkMaxQueuedSets(parameters.maxQueuedSets, plan)) {
        showError(*problem);
        return;
    }

    // The pipe is created only once and kept in the job, so later starts only wait for a client.
    if (parameters.usePipe && !j.pipeHandle) {
        showStatus("Trying to Create Pipe");
        j.pipeHandle = CreateNamedPipe(s.pipePath.c_str());
        if (!j.pipeHandle) {
            showStatus("Failed to Create Pipe");
            showErrorReason(NamedPipeLastError());  // why, after the status line
            return;
        }
    }
    if (parameters.usePipe) {
        showStatus("Waiting for Pipe Client");
        if (!ConnectNamedPipe(j.pipeHandle)) {
            showStatus("Failed to make connection on named pipe");
            showErrorReason(NamedPipeLastError());  // why, after the status line
            // After a failed Stop the processing thread may still be writing through the
            // handle: it only loses its connection then, and lives until the dialog closes.
            if (s.processingThread.joinable()) {
                DisconnectNamedPipe(j.pipeHandle);
            } else {
                CloseHandle(j.pipeHandle);
                j.pipeHandle = nullptr;
            }
            return;
        }
    }

    // A status of 1 means the threads from an earlier start still run; then the session set-up and
    // thread creation are skipped and only the board is restarted.
    if (j.acquisitionStatus != 1) {
        if (!setUpCaptureSession())
            return;
        showStatus("Trying to create acquisition thread...");
        try {
            s.processingThread = startProcessingThread(j);
            s.acquisitionThread = startAcquisitionThread(j, board);
        } catch (const std::exception&) {  // no thread, or no memory for one
            showError("Error: Could not create acquisition thread");
            cleanupCapture();
            return;
        }
        // Masking off the sign bit ends the wait on any nonzero status, so both 1 and -1 stop it.
        pollEvery10ms(j.acquisitionStatus, [](int v) { return (v & 0x7FFFFFFF) == 0; });
        // A failure here cleans up but still waits for the merge status; the check after
        // stepProgress then returns.
        if (j.acquisitionStatus == -1) {
            showError("Error: Could not allocate memory for buffers in thread");
            cleanupCapture();
        }
        pollEvery10ms(j.mergeInitStatus, [](int v) { return v == 0; });
        if (j.mergeInitStatus == -1) {
            showError("Error: Could not init Merge");
            cleanupCapture();
        }
        stepProgress();
        if (j.acquisitionStatus != 1)
            return;
    }

    // Shows the SDK failure and cleans up; `return report(...)` leaves startCapture with it.
    auto report = [&](const char* message) {
        reportSdkFailure(message);
        cleanupCapture();
    };
    showStatus("Trying to start the Capture...");
    lastSdkStatus = AxCirControl(board, &j.bufferArray, AX_CTRL_START, AX_CTRL_ASYNC);
    if (lastSdkStatus != ZR_OK)
        return report("Error: Could not start capture");
    showStatus("Trying to start the Timing Sequencer...");
    lastSdkStatus = ZRRegPoke(board, ZR_REG_TS_CONTROL, ZR_TS_RUN);
    if (lastSdkStatus != ZR_OK)
        return report("Error: Could not start the Timing Sequencer");
    // Only set once both the circular capture and the timing sequencer have started.
    s.sequencerRunning = true;
    showStatus("Info: Started capture with Success");
    stepProgress();
    captureState = Capturing;
}

void Kelmora_CaptureDlg::stopCapture()
{
    CaptureSession& s = session;
    // Stop acts only while acquisition reports 1; otherwise the worker already left.
    if (job.acquisitionStatus != 1) {
        showStatus("Error: Capture started but exited before calling Stop");
        return;
    }
    lastSdkStatus = ZRRegPoke(board, ZR_REG_TS_CONTROL, ZR_TS_HALT);
    // The settle wait and preview closing happen even when the halt failed, and the sequencer
    // counts as stopped either way.
    std::this_thread::sleep_for(stopSettleTime);
    host.closePreviews();
    s.sequencerRunning = false;
    if (lastSdkStatus != ZR_OK) {
        AxErrorShow(board, lastSdkStatus);
        showStatus("Error: Could not restore Camera File TS settings");
        return;
    }
    lastSdkStatus = AxCirControl(board, &job.bufferArray, AX_CTRL_STOP, AX_CTRL_ASYNC);
    if (zrIsError(lastSdkStatus)) {
        showStatus("Error: Could not cleanly stop capture");
    } else {
        // The pipe client is disconnected only after a clean stop; the handle stays for the next
        // start.
        if (job.pipeHandle)
            DisconnectNamedPipe(job.pipeHandle);
        showStatus("Info: Stopped capture with Success");
    }
    captureState = Stopped;
}

void Kelmora_CaptureDlg::cleanupCaptureOperation()
{
    // Returns to ResponseReady whatever cleanupCapture found.
    cleanupCapture();
    showStatus("Info: Cleaned capture with Success");
    captureState = ResponseReady;
}
