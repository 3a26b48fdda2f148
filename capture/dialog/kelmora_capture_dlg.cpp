/*
 * Holds the dialog's core: construction, the reporting of status, errors and progress through the
 * host, and the gate that decides which of the five button operations may run in each
 * captureState. Each button handler first checks it runs on the thread that built the dialog, then
 * consults the gate, and only then calls its operation. close runs the closing teardown once:
 * session cleanup, state back to NotConfigured, board closed and pipe handle released.
 */
#include "kelmora_capture_dlg.h"

#include <unistd.h>

#include <cctype>
#include <climits>
#include <cstdint>

#include "control_ids.h"
#include "debug_sink.h"

namespace {

// The order of these values selects the row of gate, so it must match the rows below.
enum Operation { InitConfigure, SensorTransfer, StartCapture, StopCapture, CleanupCapture };

// What each button does in each state: nullptr runs the operation, any other text
// refuses it with that message (on the status line; the Init refusal as an error).
constexpr const char* gate[5][5] = {
    // NotConfigured, Configured, ResponseReady, Capturing, Stopped
    {nullptr, nullptr, nullptr, "Error: Please stop the capture first", nullptr},
    {"Error: Please configure the capture first", nullptr, nullptr, "Error: Please stop the capture first",
     "Error: Please cleanup the capture first"},
    {"Error: Please configure the capture first", "Error: Please execute Sensor Transfer first", nullptr,
     "Error: Already capturing. Please stop the capture first", nullptr},
    {"Error: Please configure the capture first", "Error: Please execute Sensor Transfer first",
     "Error: Please start the capture first", nullptr, "Error: Please start the capture first"},
    {"Info: Nothing to cleanup", "Info: Nothing to cleanup", "Info: Nothing to cleanup", "Error: Stop capture first",
     nullptr},
};

} // namespace

// readlink leaves no terminator, so only its n bytes are used; a failed read or a path without '/'
// gives ".", and "/opt/station/bin/capture" gives "/opt/station/bin".
std::string programDirectory()
{
    char path[PATH_MAX];
    const ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
    if (n <= 0)
        return ".";
    std::string full(path, static_cast<std::size_t>(n));
    const auto slash = full.find_last_of('/');
    return slash == std::string::npos ? "." : full.substr(0, slash);
}

Kelmora_CaptureDlg::Kelmora_CaptureDlg(StationHost& stationHost, std::string directory)
    : host(stationHost), exeDirectory(std::move(directory))
{
    // Later check calls compare the calling thread with this one.
    dialogThread_.bindToThisThread();
    // The default until loadParameters or the dialog replaces it.
    parameters.saveDirectory = exeDirectory + "/images";
}

Kelmora_CaptureDlg::~Kelmora_CaptureDlg() { close(); }

void Kelmora_CaptureDlg::OnInitDialog() { host.setStatusText("Status"); }

void Kelmora_CaptureDlg::showStatus(std::string_view text) { host.setStatusText(text); }

void Kelmora_CaptureDlg::showError(std::string_view text)
{
    host.setStatusText(text);
    // Differs from showStatus only in also setting progress state 2.
    host.setProgressState(2);
}

void Kelmora_CaptureDlg::showErrorReason(std::string reason)
{
    if (reason.empty())
        return;
    // Cast through unsigned char because toupper is undefined for negative char values.
    reason[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(reason[0])));
    showError("Error: " + reason);
}

void Kelmora_CaptureDlg::reportSdkFailure(std::string_view text)
{
    showError(text);
    if (lastSdkStatus < 0x10000)
        AxErrorShow(board, lastSdkStatus);
}

void Kelmora_CaptureDlg::beginProgress(int steps)
{
    progressSteps = steps;
    host.setProgressPosition(0);
    // beginProgress steps once itself and the operation `steps` times more, so 7 steps fill a
    // range of 0 to 8.
    host.setProgressRange(0, static_cast<std::int16_t>(steps + 1));  // the control keeps 16 bits
    host.setProgressState(1);
    host.stepProgress();
}

void Kelmora_CaptureDlg::stepProgress() { host.stepProgress(); }

namespace {
// Returns true when the operation may run; otherwise shows the refusal.
bool passGate(Kelmora_CaptureDlg& dlg, Operation op)
{
    const int state = dlg.captureState;
    // A state outside the table's columns gets no refusal and passes.
    const char* refusal = (state >= NotConfigured && state <= Stopped) ? gate[op][state] : nullptr;
    if (!refusal)
        return true;
    if (op == InitConfigure)
        dlg.showError(refusal);
    else
        dlg.showStatus(refusal);
    return false;
}
} // namespace

void Kelmora_CaptureDlg::OnBnClickedInitConfigure()
{
    dialogThread_.check(__func__);
    if (passGate(*this, InitConfigure))
        initConfigure();
}

void Kelmora_CaptureDlg::OnBnClickedSensorTransfer()
{
    dialogThread_.check(__func__);
    if (passGate(*this, SensorTransfer))
        sensorTransfer();
}

void Kelmora_CaptureDlg::OnBnClickedStartCapture()
{
    dialogThread_.check(__func__);
    if (passGate(*this, StartCapture))
        startCapture();
}

void Kelmora_CaptureDlg::OnBnClickedStopCapture()
{
    dialogThread_.check(__func__);
    if (passGate(*this, StopCapture))
        stopCapture();
}

void Kelmora_CaptureDlg::OnBnClickedCleanupCapture()
{
    dialogThread_.check(__func__);
    if (passGate(*this, CleanupCapture))
        cleanupCaptureOperation();
}

void Kelmora_CaptureDlg::close()
{
    dialogThread_.check(__func__);
    if (closed_)
        return;
    // Set before the teardown, so a second call, such as the destructor's after an explicit close,
    // returns at once.
    closed_ = true;
    OutputDebugString("Closing.\n");
    cleanupCapture();
    captureState = NotConfigured;
    closeBoard();
    // Taken out with exchange, so the handle is closed once and the atomic is left null.
    if (const PipeHandle pipe = job.pipeHandle.exchange(nullptr))  // the reader sees the end of the stream
        CloseHandle(pipe);
}
