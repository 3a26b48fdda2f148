#include "pipe_reader_options.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>

namespace {

constexpr long maxSide = 65535;
constexpr long maxImageBytes = 2147483647;

} // namespace

void printPipeReaderUsage()
{
    std::fprintf(stderr,
                 "usage: kelmora_pipe_reader --width W --height H [--pipe PATH] [--save-every K --save-dir DIR] "
                 "[--count N]\n"
                 "  Reads W x H x 12-byte HDR images from the station's pipe (default %s) until the station\n"
                 "  disconnects or N images have arrived; with --save-every K keeps every K-th image as\n"
                 "  DIR/image_<n>.hdr.\n",
                 defaultPipePath);
}

bool parsePipeReaderOptions(int argc, const char* const* argv, PipeReaderOptions& o)
{
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (i + 1 >= argc) {
            std::fprintf(stderr, "kelmora_pipe_reader: %s needs a value\n", a.c_str());
            return false;
        }
        const char* v = argv[++i];
        char* end = nullptr;
        auto number = [&](long& out) {
            errno = 0;
            out = std::strtol(v, &end, 10);
            return *v && !*end && errno == 0 && out >= 0;
        };
        bool ok = true;
        if (a == "--pipe")
            o.pipe = v;
        else if (a == "--save-dir")
            o.saveDir = v;
        else if (a == "--width")
            ok = number(o.width);
        else if (a == "--height")
            ok = number(o.height);
        else if (a == "--save-every")
            ok = number(o.saveEvery);
        else if (a == "--count")
            ok = number(o.count);
        else {
            std::fprintf(stderr, "kelmora_pipe_reader: unknown option %s\n", a.c_str());
            return false;
        }
        if (!ok) {
            std::fprintf(stderr, "kelmora_pipe_reader: %s needs a whole number from 0 to %ld, not '%s'\n", a.c_str(),
                         LONG_MAX, v);
            return false;
        }
    }
    if (o.width <= 0 || o.height <= 0) {
        std::fprintf(stderr, "kelmora_pipe_reader: give the image size with --width and --height (the camera "
                             "mode's frame size)\n");
        return false;
    }
    // The station sends an image as one write of at most 2^31 - 1 bytes; each factor is
    // checked first, so the product cannot overflow.
    if (o.width > maxSide || o.height > maxSide || o.width * o.height > maxImageBytes / 12) {
        std::fprintf(stderr, "kelmora_pipe_reader: %ld x %ld is larger than any image the station sends (each "
                             "side at most %ld, width x height x 12 at most %ld bytes); give the camera mode's "
                             "frame size\n",
                     o.width, o.height, maxSide, maxImageBytes);
        return false;
    }
    return true;
}
