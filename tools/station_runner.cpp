// kelmora_station: the station without a window. Runs "1. Init / Configure",
// "2. Sensor Transfer" and "3. Start Capture" through the same dialog core as the
// window, prints the "Details" counters once a second, and stops and cleans up after
// the duration or on Ctrl-C, with a final ledger of every exposure set.
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <thread>

#include <opencv2/core/utils/logger.hpp>

#include "console_host.h"
#include "debug_sink.h"
#include "control_ids.h"
#include "grabber_sim/sim_control.h"
#include "kelmora_capture_dlg.h"

namespace {

volatile sig_atomic_t interrupted = 0;
void onSignal(int) { interrupted = 1; }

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

struct Options {
    std::optional<std::string> cameraFile, mode, saveDir;
    std::optional<int> pipe, files, dvp, loadResponse, cudaDevice;
    std::string pipePath = defaultPipePath;
    double durationS = 0;  // 0: until Ctrl-C
};

void usage()
{
    std::fprintf(stderr,
                 "usage: kelmora_station [--camera-file FILE.zrml] [--mode NAME] [--save-dir DIR]\n"
                 "                       [--pipe] [--pipe-path PATH] [--files] [--dvp] [--load-response]\n"
                 "                       [--cuda-device N] [--duration SECONDS] [--verbose]\n"
                 "  Starts from parameters.cfg beside the program; options override it and are saved\n"
                 "  (--pipe and --files together name all outputs: one given turns the other off).\n"
                 "  Runs Init / Configure, Sensor Transfer and Start Capture, prints the Details counters\n"
                 "  once a second, and stops and cleans up after SECONDS or on Ctrl-C. Debugger lines go to\n"
                 "  stderr, except the routine once-per-set ones (--verbose shows those too).\n");
}

bool parse(int argc, char** argv, Options& o)
{
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        auto value = [&]() -> const char* { return i + 1 < argc ? argv[++i] : nullptr; };
        if (a == "--help" || a == "-h") {
            usage();
            std::exit(0);
        } else if (a == "--verbose") {
            verbose = true;
        } else if (a == "--pipe") {
            o.pipe = 1;
        } else if (a == "--files") {
            o.files = 1;
        } else if (a == "--dvp") {
            o.dvp = 1;
        } else if (a == "--load-response") {
            o.loadResponse = 1;
        } else if (a == "--camera-file" || a == "--mode" || a == "--save-dir" || a == "--pipe-path" ||
                   a == "--duration" || a == "--cuda-device") {
            const char* v = value();
            if (!v) {
                std::fprintf(stderr, "kelmora_station: %s needs a value\n", a.c_str());
                return false;
            }
            char* end = nullptr;
            if (a == "--camera-file")
                o.cameraFile = v;
            else if (a == "--mode")
                o.mode = v;
            else if (a == "--save-dir")
                o.saveDir = v;
            else if (a == "--pipe-path")
                o.pipePath = v;
            else if (a == "--duration") {
                o.durationS = std::strtod(v, &end);
                if (!*v || *end || !std::isfinite(o.durationS) || o.durationS < 0) {
                    std::fprintf(stderr, "kelmora_station: --duration needs seconds >= 0, not '%s'\n", v);
                    return false;
                }
            } else {
                const long n = std::strtol(v, &end, 10);
                if (!*v || *end || n < 0 || n > 1000) {
                    std::fprintf(stderr, "kelmora_station: --cuda-device needs a device number, not '%s'\n", v);
                    return false;
                }
                o.cudaDevice = static_cast<int>(n);
            }
        } else {
            std::fprintf(stderr, "kelmora_station: unknown option %s\n", a.c_str());
            return false;
        }
    }
    return true;
}

// Relative paths are taken from where the runner was started, not from the program's folder.
std::string absolute(const std::string& path)
{
    if (path.empty() || path[0] == '/')
        return path;
    char cwd[4096];
    return getcwd(cwd, sizeof cwd) ? std::string(cwd) + "/" + path : path;
}

void printDetails(const HeadlessHost& host)
{
    using namespace control_id;
    std::printf("  Acq Queued: %s  Acq Discarded: %s  Acq FPS: %s  Acq Time (ms): %s | Proc Done: %s  "
                "Proc Discarded: %s  Proc FPS: %s  Proc Time (ms): %s\n",
                host.itemText(acqQueued).c_str(), host.itemText(acqDiscarded).c_str(), host.itemText(acqFps).c_str(),
                host.itemText(acqTime).c_str(), host.itemText(procDone).c_str(), host.itemText(procDiscarded).c_str(),
                host.itemText(procFps).c_str(), host.itemText(procTime).c_str());
    std::fflush(stdout);
}

} // namespace

int main(int argc, char** argv)
{
    Options o;
    if (!parse(argc, argv, o)) {
        usage();
        return 2;
    }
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
            p.cameraFile = absolute(*o.cameraFile);
        if (o.mode)
            p.cameraMode = *o.mode;
        if (o.saveDir)
            p.saveDirectory = absolute(*o.saveDir);
        if (o.pipe || o.files) {  // outputs named on the command line replace the saved choice
            p.usePipe = o.pipe.value_or(0);
            p.useFiles = o.files.value_or(0);
        }
        if (o.dvp)
            p.useDVP = *o.dvp;
        if (o.loadResponse)
            p.loadSensorTransfer = *o.loadResponse;
        if (o.cudaDevice)
            p.cudaDevice = *o.cudaDevice;
    });
    if (o.saveDir)
        ::mkdir(absolute(*o.saveDir).c_str(), 0777);

    Kelmora_CaptureDlg dlg(host, programDirectory());
    dlg.session.pipePath = o.pipePath;
    dlg.OnInitDialog();
    dlg.OnBnClickedInitConfigure();
    if (dlg.captureState == Configured)
        dlg.OnBnClickedSensorTransfer();
    if (dlg.captureState == ResponseReady && !interrupted)
        dlg.OnBnClickedStartCapture();
    const bool capturing = dlg.captureState == Capturing;

    const auto start = std::chrono::steady_clock::now();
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
    }
    dlg.close();
    if (interrupted && !host.sawError())
        return 0;
    return host.sawError() || !capturing ? 1 : 0;
}
