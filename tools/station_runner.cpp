// kelmora_station: the station without a window. Runs "1. Init / Configure",
// "2. Sensor Transfer" and "3. Start Capture" through the same dialog core as the
// window, prints the "Details" counters, the exposure coverage and the exposure ratios
// once a second, and stops and cleans up after the duration or on Ctrl-C, with a final
// ledger of every exposure set.
#include <signal.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <thread>

#include <opencv2/core/utils/logger.hpp>

#include "console_host.h"
#include "coverage_text.h"
#include "debug_sink.h"
#include "control_ids.h"
#include "grabber_sim/sim_control.h"
#include "kelmora_capture_dlg.h"
#include "station_options.h"

namespace {

volatile sig_atomic_t interrupted = 0;
void onSignal(int) { interrupted = 1; }

volatile sig_atomic_t deadlinePassed = 0;
void onDeadline(int) { deadlinePassed = 1; }

// The end of a --duration run while Start Capture waits for a pipe reader: SIGALRM to
// this thread alone, which ends its blocking wait as Ctrl-C does (no other thread's
// calls are interrupted).
class StartDeadline {
public:
    explicit StartDeadline(double seconds)
    {
        struct sigaction action{};
        action.sa_handler = onDeadline;  // no SA_RESTART: the wait ends
        sigaction(SIGALRM, &action, nullptr);
        sigevent event{};
        event.sigev_notify = SIGEV_THREAD_ID;
        event.sigev_signo = SIGALRM;
        event._sigev_un._tid = gettid();
        armed_ = timer_create(CLOCK_MONOTONIC, &event, &timer_) == 0;
        itimerspec due{};
        due.it_value.tv_sec = static_cast<time_t>(seconds);
        due.it_value.tv_nsec = static_cast<long>((seconds - static_cast<double>(due.it_value.tv_sec)) * 1e9) + 1;
        if (armed_)
            timer_settime(timer_, 0, &due, nullptr);
    }
    ~StartDeadline()
    {
        if (armed_)
            timer_delete(timer_);
    }
    StartDeadline(const StartDeadline&) = delete;
    StartDeadline& operator=(const StartDeadline&) = delete;

private:
    timer_t timer_{};
    bool armed_ = false;
};

bool verbose = false;

// The workers' debugger lines go to stderr, but for the few that come once per set and
// say only that all is well, which would bury the ones that matter (--verbose shows all).
void printDebugLine(const char* text, void*)
{
    static const char* const routine[] = {"A: Send to Queue\n", "S: Sent bytes=", "Joining AcqThread\n",
                                          "Joining ProcThread\n"};
    if (!verbose)
        for (const char* r : routine)
            if (std::strncmp(text, r, std::strlen(r)) == 0)
                return;
    std::fputs(text, stderr);
}

void printDetails(const HeadlessHost& host)
{
    using namespace control_id;
    const std::optional<ExposureCoverage> coverage = host.coverage();  // none before the first figures
    const std::string coverageText = coverage ? coverageConsoleText(*coverage) : std::string();
    std::printf("  Acq Queued: %s  Acq Discarded: %s  Acq FPS: %s  Acq Time (ms): %s | Proc Done: %s  "
                "Proc Discarded: %s  Proc FPS: %s  Proc Time (ms): %s%s\n",
                host.itemText(acqQueued).c_str(), host.itemText(acqDiscarded).c_str(), host.itemText(acqFps).c_str(),
                host.itemText(acqTime).c_str(), host.itemText(procDone).c_str(), host.itemText(procDiscarded).c_str(),
                host.itemText(procFps).c_str(), host.itemText(procTime).c_str(), coverageText.c_str());
    std::fflush(stdout);
}

} // namespace

int main(int argc, char** argv)
{
    StationOptions o;
    switch (parseStationOptions(argc, argv, o)) {
    case StationOptionsStatus::Help:
        printStationUsage();
        return 0;
    case StationOptionsStatus::Refused:
        printStationUsage();
        return 2;
    case StationOptionsStatus::Run:
        break;
    }
    verbose = o.verbose;
    cv::utils::logging::setLogLevel(cv::utils::logging::LOG_LEVEL_ERROR);  // no library chatter on the console
    debugSinkSetListener(printDebugLine, nullptr);
    struct sigaction action{};
    action.sa_handler = onSignal;  // no SA_RESTART: a blocking pipe connect ends on Ctrl-C
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
    sigaction(SIGHUP, &action, nullptr);  // a closed terminal stops the capture cleanly too
    // Output piped into a reader that goes (head) must not kill the capture: the
    // writes fail instead.
    signal(SIGPIPE, SIG_IGN);

    ConsoleHost host([&](CaptureParameters& p) {
        if (o.cameraFile)
            p.cameraFile = absolutePath(*o.cameraFile);
        if (o.mode)
            p.cameraMode = *o.mode;
        if (o.saveDir)
            p.saveDirectory = absolutePath(*o.saveDir);
        if (o.pipe || o.files || o.shm) {  // outputs named on the command line replace the saved choice
            p.usePipe = o.pipe.value_or(0);
            p.useFiles = o.files.value_or(0);
            p.useShm = o.shm.value_or(0);
        }
        if (o.dvp)
            p.useDVP = *o.dvp;
        if (o.loadResponse)
            p.loadSensorTransfer = *o.loadResponse;
        if (o.cudaDevice)
            p.cudaDevice = *o.cudaDevice;
        if (o.maxQueuedSets)
            p.maxQueuedSets = *o.maxQueuedSets;
    });
    if (o.saveDir)
        ::mkdir(absolutePath(*o.saveDir).c_str(), 0777);

    Kelmora_CaptureDlg dlg(host, programDirectory());
    dlg.session.pipePath = o.pipePath;
    dlg.session.shmName = o.shmName;
    dlg.OnInitDialog();
    dlg.OnBnClickedInitConfigure();
    if (dlg.captureState == Configured)
        dlg.OnBnClickedSensorTransfer();
    // --duration bounds the run from Start Capture on, its wait for a pipe reader included.
    const auto start = std::chrono::steady_clock::now();
    if (dlg.captureState == ResponseReady && !interrupted) {
        std::optional<StartDeadline> deadline;
        if (o.durationS > 0)
            deadline.emplace(o.durationS);
        dlg.OnBnClickedStartCapture();
    }
    const bool capturing = dlg.captureState == Capturing;
    if (deadlinePassed && !capturing)
        std::fprintf(stderr, "kelmora_station: no reader opened the pipe %s within the %g s of --duration\n",
                     o.pipePath.c_str(), o.durationS);

    auto nextPrint = start + std::chrono::seconds(1);
    while (capturing && !interrupted) {
        const auto now = std::chrono::steady_clock::now();
        if (o.durationS > 0 && now - start >= std::chrono::duration<double>(o.durationS))
            break;
        if (now >= nextPrint) {
            printDetails(host);
            nextPrint += std::chrono::seconds(1);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    if (capturing) {
        dlg.OnBnClickedStopCapture();
        dlg.OnBnClickedCleanupCapture();
        printDetails(host);
        const std::uint64_t queued = dlg.job.exposureSetQueue ? dlg.job.exposureSetQueue->size_approx() : 0;
        const std::uint64_t seen = dlg.job.acqQueued + dlg.job.acqDiscarded;
        ZRSimCounters board{};
        ZRSimGetCounters(nullptr, &board);
        std::printf("Ledger: %llu complete sets = %llu delivered + %llu discarded by acquisition + %llu discarded by "
                    "processing + %llu still queued%s\n",
                    static_cast<unsigned long long>(seen), static_cast<unsigned long long>(dlg.job.procDone.load()),
                    static_cast<unsigned long long>(dlg.job.acqDiscarded.load()),
                    static_cast<unsigned long long>(dlg.job.procDiscarded.load()),
                    static_cast<unsigned long long>(queued),
                    seen == dlg.job.procDone + dlg.job.acqDiscarded + dlg.job.procDiscarded + queued
                        ? ""
                        : "  (DOES NOT ADD UP)");
        std::printf("Board: %llu frames written, %llu dropped (buffer not given back), %llu shot while stopped\n",
                    static_cast<unsigned long long>(board.framesWritten),
                    static_cast<unsigned long long>(board.framesDropped),
                    static_cast<unsigned long long>(board.framesMissed));
        if (board.setsDropped > 0)
            std::printf("Camera: %llu exposure sets dropped whole (a frame not shot, late, incomplete or out of "
                        "order; the debug output says which)\n",
                        static_cast<unsigned long long>(board.setsDropped));
    }
    dlg.close();
    if (interrupted && !host.sawError())
        return 0;
    return host.sawError() || !capturing ? 1 : 0;
}
