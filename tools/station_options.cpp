/*
 * Parses the console station's arguments into StationOptions and reports Run, Help or Refused,
 * printing only the reason for a refusal. Flag options store 1 in their optional, and options with
 * values fill their field, so an unset optional means the option was absent; a repeated option
 * overwrites. Parsing stops at the first --help, -h or bad argument, so "--mode X --help" gives
 * Help but "--bogus --help" gives Refused.
 */
#include "station_options.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>

// Writes the usage text to stderr; parseStationOptions never prints it itself.
void printStationUsage()
{
    std::fprintf(stderr,
                 "usage: kelmora_station [--camera-file FILE.zrml] [--mode NAME] [--save-dir DIR]\n"
                 "                       [--pipe] [--pipe-path PATH] [--files] [--shm] [--shm-name NAME]\n"
                 "                       [--dvp] [--load-response]\n"
                 "                       [--cuda-device N] [--max-queued-sets N] [--duration SECONDS]\n"
                 "                       [--verbose]\n"
                 "  Starts from parameters.cfg beside the program; options override it and are saved\n"
                 "  (--pipe, --files and --shm together name all outputs: one given turns the others off;\n"
                 "  --shm shares every image in memory with any number of local readers, see README).\n"
                 "  Runs Init / Configure, Sensor Transfer and Start Capture, prints the Details counters\n"
                 "  once a second, and stops and cleans up after SECONDS or on Ctrl-C. Debugger lines go to\n"
                 "  stderr, except the routine once-per-set ones (--verbose shows those too).\n"
                 "  --max-queued-sets: sets that may wait for processing (default 2); more absorb longer\n"
                 "  stalls of the machine, at up to one set period of latency each.\n");
}

StationOptionsStatus parseStationOptions(int argc, const char* const* argv, StationOptions& o)
{
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        // Advances i past the value only when one exists; nullptr means the option was the last
        // argument.
        auto value = [&]() -> const char* { return i + 1 < argc ? argv[++i] : nullptr; };
        if (a == "--help" || a == "-h") {
            return StationOptionsStatus::Help;
        } else if (a == "--verbose") {
            o.verbose = true;
        } else if (a == "--pipe") {
            o.pipe = 1;
        } else if (a == "--files") {
            o.files = 1;
        } else if (a == "--shm") {
            o.shm = 1;
        } else if (a == "--dvp") {
            o.dvp = 1;
        } else if (a == "--load-response") {
            o.loadResponse = 1;
        } else if (a == "--camera-file" || a == "--mode" || a == "--save-dir" || a == "--pipe-path" || a == "--shm-name" ||
                   a == "--duration" || a == "--cuda-device" || a == "--max-queued-sets") {
            const char* v = value();
            if (!v) {
                std::fprintf(stderr, "kelmora_station: %s needs a value\n", a.c_str());
                return StationOptionsStatus::Refused;
            }
            // Shared by the three numeric parsers below, each of which requires a non-empty value
            // read to its end.
            char* end = nullptr;
            if (a == "--camera-file")
                o.cameraFile = v;
            else if (a == "--mode")
                o.mode = v;
            else if (a == "--save-dir")
                o.saveDir = v;
            else if (a == "--pipe-path")
                o.pipePath = v;
            else if (a == "--shm-name")
                o.shmName = v;
            else if (a == "--duration") {
                // Out-of-range input such as "1e999" yields an infinity that isfinite rejects, as
                // it rejects "inf" and "nan". "1.5" is kept as 1.5 seconds.
                o.durationS = std::strtod(v, &end);
                if (!*v || *end || !std::isfinite(o.durationS) || o.durationS < 0) {
                    std::fprintf(stderr, "kelmora_station: --duration needs seconds >= 0, not '%s'\n", v);
                    return StationOptionsStatus::Refused;
                }
            } else if (a == "--cuda-device") {
                // No errno check is needed: an overflowing value comes back as LONG_MAX or
                // LONG_MIN, which lies outside 0 to 1000.
                const long n = std::strtol(v, &end, 10);
                if (!*v || *end || n < 0 || n > 1000) {
                    std::fprintf(stderr, "kelmora_station: --cuda-device needs a device number, not '%s'\n", v);
                    return StationOptionsStatus::Refused;
                }
                // Fits an int because n is at most 1000.
                o.cudaDevice = static_cast<int>(n);
            } else {
                // The camera mode decides the largest; Start says it.
                const long n = std::strtol(v, &end, 10);
                // At least 1 set, unlike --cuda-device, which allows 0.
                if (!*v || *end || n < 1 || n > 1000) {
                    std::fprintf(stderr, "kelmora_station: --max-queued-sets needs a whole number of sets from 1, "
                                         "not '%s'\n", v);
                    return StationOptionsStatus::Refused;
                }
                o.maxQueuedSets = static_cast<int>(n);
            }
        } else {
            std::fprintf(stderr, "kelmora_station: unknown option %s\n", a.c_str());
            return StationOptionsStatus::Refused;
        }
    }
    // Reached after every argument is used; with no arguments, o keeps its defaults.
    return StationOptionsStatus::Run;
}
