// kelmora_calibrate: recovers the camera's response once per camera. Runs "1. Init /
// Configure" through the station's dialog core (the same camera file, mode and board),
// takes exposure sets of a still scene in sequence mode, fits the response and writes
// transferFunction_Response.yml, which Sensor Transfer loads with "Try Load Previous
// Sensor Transfer".
#include <signal.h>
#include <sys/stat.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>

#include <opencv2/core/utils/logger.hpp>

#include "calibrate_options.h"
#include "console_host.h"
#include "debug_sink.h"
#include "file_output.h"
#include "kelmora_capture_dlg.h"
#include "response_calibration.h"
#include "response_file.h"
#include "still_sets.h"

namespace {

// Debug sink listener: writes each debug text to stderr as it is, adding no newline, and ignores
// the context pointer.
void printDebugLine(const char* text, void*) { std::fputs(text, stderr); }

// Prints the reason with the tool's prefix and returns exit status 1, so main can end with return
// refuse(...).
int refuse(const std::string& why)
{
    std::fprintf(stderr, "kelmora_calibrate: %s\n", why.c_str());
    return 1;
}

void printReport(const Kelmora_CaptureDlg& dlg, int sets, const ResponseCalibration& c)
{
    std::printf("Exposures used (ms):");
    for (float t : dlg.exposureTimes)
        std::printf(" %g", t * 1000.0);
    std::printf(", %d sets of %u x %u pixels; %zu pixels fitted\n", sets, dlg.camera.xSize, dlg.camera.ySize,
                c.samples);
    std::printf("Black level %d, white level %d\n", c.levels.black, c.levels.white);
    // The bound is the share of the 256 values strictly between the levels, e.g. black 16 and
    // white 240 give 223/256, about 87%.
    std::printf("Pixel values 0-255 with samples: B %.0f%%  G %.0f%%  R %.0f%% (at most %.0f%%: the values between "
                "the levels)\n",
                c.valuesSampled[0] * 100, c.valuesSampled[1] * 100, c.valuesSampled[2] * 100,
                (c.levels.white - c.levels.black - 1) * 100.0 / 256);
    // The residual is an RMS in natural log, so exp(r) - 1 is a relative exposure error, e.g. 0.05
    // gives 5.1%.
    std::printf("Fit residual: %.4f (RMS, natural log of exposure: %.1f%%)\n", c.residual,
                (std::exp(c.residual) - 1) * 100);
    // Reads the curve one value inside each level, the lowest and highest values that lie between
    // them.
    const cv::Vec3f low = c.curve.at<cv::Vec3f>(c.levels.black + 1), high = c.curve.at<cv::Vec3f>(c.levels.white - 1);
    std::printf("Response (B, G, R) at %d: %.4g %.4g %.4g; at %d: %.4g %.4g %.4g\n", c.levels.black + 1, low[0],
                low[1], low[2], c.levels.white - 1, high[0], high[1], high[2]);
    for (const std::string& w : c.warnings)
        std::printf("Warning: %s\n", w.c_str());
}

} // namespace

int main(int argc, char** argv)
{
    CalibrateOptions o;
    // Help exits with 0 and Refused with 2, both after printing the usage; only Run goes on.
    switch (parseCalibrateOptions(argc, argv, o)) {
    case CalibrateOptionsStatus::Help:
        printCalibrateUsage();
        return 0;
    case CalibrateOptionsStatus::Refused:
        printCalibrateUsage();
        return 2;
    case CalibrateOptionsStatus::Run:
        break;
    }
    cv::utils::logging::setLogLevel(cv::utils::logging::LOG_LEVEL_ERROR);
    debugSinkSetListener(printDebugLine, nullptr);
    signal(SIGXFSZ, SIG_IGN);  // a file-size limit is a failed write to report, not our end

    // The edit runs when the dialog core asks for parameters and lays the command-line options
    // over the loaded ones, with paths resolved from where the tool was started.
    ConsoleHost host([&](CaptureParameters& p) {
        if (o.cameraFile)
            p.cameraFile = absolutePath(*o.cameraFile);
        if (o.mode)
            p.cameraMode = *o.mode;
        if (o.saveDir)
            p.saveDirectory = absolutePath(*o.saveDir);
    });
    // Creates the save folder if needed; a failure here, such as the folder already existing, is
    // not checked, and later writes report real problems.
    if (o.saveDir)
        ::mkdir(absolutePath(*o.saveDir).c_str(), 0777);

    Kelmora_CaptureDlg dlg(host, programDirectory());
    dlg.OnInitDialog();
    dlg.OnBnClickedInitConfigure();
    if (dlg.captureState != Configured)
        return refuse("the camera could not be set up (see the Error line above)");

    const std::string path = dlg.transferFunctionDirectory + "transferFunction_Response.yml";
    struct stat st{};
    // lstat counts a symbolic link at the path as an existing file; with --replace the check is
    // skipped.
    if (!o.replace && ::lstat(path.c_str(), &st) == 0)
        return refuse(path + " exists already; give --replace to replace it (the old file is kept until the new "
                             "one is written whole)");

    const int n = dlg.camera.exposureCount;
    // A response fit needs at least two exposures per set.
    if (n < 2)
        return refuse("camera mode '" + std::string(dlg.camera.cameraModeName) + "' shoots " + std::to_string(n) +
                      " exposure per set; a response needs 2 or more (3 or more, about 4 times apart, are best)");
    std::printf("Taking %d exposure sets (the scene must hold still within each)...\n", o.sets);
    std::fflush(stdout);
    auto frames = captureStillSets(dlg.board, o.sets, n, dlg.plan.frameBytes, dlg.camera.sequencePeriod * 1000.0);
    if (auto* failure = std::get_if<std::string>(&frames))
        return refuse("the exposure sets could not be taken: " + *failure);
    const auto& bytes = std::get<std::vector<unsigned char>>(frames);
    std::vector<StillSet> sets(o.sets);
    // Frame k of set s starts (s*n + k) frame sizes into the buffer, e.g. n = 3, s = 2, k = 1
    // gives 7 frames; the product is computed in 64 bits, and these pointers rely on bytes staying
    // alive.
    for (int s = 0; s < o.sets; ++s)
        for (int k = 0; k < n; ++k)
            sets[s].push_back(bytes.data() + (static_cast<std::uint64_t>(s) * n + k) * dlg.plan.frameBytes);

    const auto result = calibrateResponse(sets, static_cast<int>(dlg.camera.xSize), static_cast<int>(dlg.camera.ySize),
                                          dlg.exposureTimes);
    if (auto* refusal = std::get_if<CalibrationRefusal>(&result))
        return refuse("no response was written: " + refusal->reason);
    const auto& calibration = std::get<ResponseCalibration>(result);
    printReport(dlg, o.sets, calibration);

    const std::string text = formatResponseFile(calibration.curve, calibration.levels);
    // Passes the replace flag on, so without --replace a file that appeared since the check fails
    // with EEXIST.
    if (!writeWholeFile(path, text.data(), text.size(), o.replace))
        return refuse("could not write " + path + ": " + std::strerror(errno) +
                      (errno == EEXIST ? " (give --replace to replace it)" : "; check that the folder can be written"));
    std::printf("Wrote %s\nLoad it with \"Try Load Previous Sensor Transfer\" (kelmora_station --load-response), then "
                "run Sensor Transfer.\n",
                path.c_str());
    dlg.close();
    return 0;
}
