/*
 * Parses kelmora_calibrate's arguments from left to right into a CalibrateOptions, stopping at the
 * first one that decides the outcome. --help or -h returns Help at once, even after other options.
 * --replace is a flag, and the four value options each take the next argument, with a repeated
 * option overwriting its earlier value. An unknown option, a missing value or a bad --sets count
 * prints its reason and yields Refused. printCalibrateUsage is the text the caller shows for both
 * Help and Refused.
 */
#include "calibrate_options.h"

#include <cstdio>
#include <cstdlib>

void printCalibrateUsage()
{
    std::fprintf(stderr,
                 "usage: kelmora_calibrate [--camera-file FILE.zrml] [--mode NAME] [--save-dir DIR] [--sets K]\n"
                 "                         [--replace]\n"
                 "  Recovers the camera's response from K exposure sets (default 8, 1 to 200) of a still\n"
                 "  scene and writes DIR/transfer_function/transferFunction_Response.yml, which \"Try Load\n"
                 "  Previous Sensor Transfer\" (kelmora_station --load-response) loads. Starts from\n"
                 "  parameters.cfg beside the program like the station; options override it. An existing\n"
                 "  response file is kept unless --replace is given.\n");
}

CalibrateOptionsStatus parseCalibrateOptions(int argc, const char* const* argv, CalibrateOptions& o)
{
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--help" || a == "-h")
            return CalibrateOptionsStatus::Help;
        if (a == "--replace") {
            o.replace = true;
            continue;
        }
        // Anything not matched so far is refused here before a value is taken, including a stray
        // value given without an option.
        if (a != "--camera-file" && a != "--mode" && a != "--save-dir" && a != "--sets") {
            std::fprintf(stderr, "kelmora_calibrate: unknown option %s\n", a.c_str());
            return CalibrateOptionsStatus::Refused;
        }
        // An option given as the last argument has no value, e.g. argv ending in "--sets".
        if (i + 1 >= argc) {
            std::fprintf(stderr, "kelmora_calibrate: %s needs a value\n", a.c_str());
            return CalibrateOptionsStatus::Refused;
        }
        const char* v = argv[++i];
        if (a == "--camera-file") {
            o.cameraFile = v;
        } else if (a == "--mode") {
            o.mode = v;
        } else if (a == "--save-dir") {
            o.saveDir = v;
        } else {
            char* end = nullptr;
            const long n = std::strtol(v, &end, 10);
            // Refuses an empty value, trailing characters ("8x") and anything outside 1..200, so
            // "0" and "201" are refused while "12" gives 12; an overflowing strtol result lands
            // outside the range too.
            if (!*v || *end || n < 1 || n > 200) {
                std::fprintf(stderr, "kelmora_calibrate: --sets needs a whole number from 1 to 200, not '%s'\n", v);
                return CalibrateOptionsStatus::Refused;
            }
            o.sets = static_cast<int>(n);
        }
    }
    return CalibrateOptionsStatus::Run;
}
