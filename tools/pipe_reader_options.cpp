/*
 * Turns the pipe reader's arguments into a PipeReaderOptions record, or prints one reason to
 * stderr and returns false; it can also print the usage text. Every option takes a value. Each
 * option is parsed as it is met, and a later repeat overwrites an earlier one. Checks that span
 * several options (--exr-type with --format, --pipe against --shm, the image size) run only after
 * the loop, so the order of the options never matters to them.
 */
#include "pipe_reader_options.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// Largest width or height accepted; the size check also bounds their product.
constexpr long maxSide = 65535;
// Largest image in bytes, 2^31 - 1. Divided by the 12 bytes of a pixel, it caps width x height at
// 178956970.
constexpr long maxImageBytes = 2147483647;

} // namespace

// Writes to stderr, with defaultPipePath filled into the single %s.
void printPipeReaderUsage()
{
    std::fprintf(stderr,
                 "usage: kelmora_pipe_reader --width W --height H [--pipe PATH] [--save-every K --save-dir DIR]\n"
                 "                           [--format hdr|exr] [--exr-type half|float] [--count N]\n"
                 "       kelmora_pipe_reader --shm NAME [...the same options, --width and --height optional]\n"
                 "  Reads W x H x 12-byte HDR images from the station's pipe (default %s) until the station\n"
                 "  disconnects or N images have arrived; with --save-every K keeps every K-th image as\n"
                 "  DIR/image_<n>.hdr (Radiance, the default) or DIR/image_<n>.exr (OpenEXR, channels R, G, B\n"
                 "  of 32-bit floats, or of 16-bit half floats with --exr-type half); n counts the images read,\n"
                 "  after the highest image_<n> already in DIR, and no file there is ever replaced.\n"
                 "  With --shm it reads the station's shared-memory ring NAME instead (the station's --shm):\n"
                 "  n is then the station's number of the image, and a reader that falls behind misses images\n"
                 "  and says how many.\n",
                 defaultPipePath);
}

bool parsePipeReaderOptions(int argc, const char* const* argv, PipeReaderOptions& o)
{
    // Kept apart from the fields because a default value in o cannot show whether the option was
    // given, for example --pipe naming the default path.
    bool exrTypeGiven = false, pipeGiven = false;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        // Runs before the name is checked, so a last argument with nothing after it, even an
        // unknown one, is refused as needing a value.
        if (i + 1 >= argc) {
            std::fprintf(stderr, "kelmora_pipe_reader: %s needs a value\n", a.c_str());
            return false;
        }
        // Taking the value here moves i past it, so the loop's ++i lands on the next option.
        const char* v = argv[++i];
        char* end = nullptr;
        auto number = [&](long& out) {
            errno = 0;
            out = std::strtol(v, &end, 10);
            // Accepts only a non-empty base-10 number that is read to its end, does not overflow
            // and is not negative: "12" gives 12, while "12x", "" and "-3" fail.
            return *v && !*end && errno == 0 && out >= 0;
        };
        // Which of two words the value is (0 or 1), or -1 after saying what it should be.
        auto pick = [&](const char* first, const char* second) {
            if (std::strcmp(v, first) == 0)
                return 0;
            if (std::strcmp(v, second) == 0)
                return 1;
            std::fprintf(stderr, "kelmora_pipe_reader: %s is %s or %s, not '%s'\n", a.c_str(), first, second, v);
            return -1;
        };
        // Set only by the numeric options; the others return at once on a bad value.
        bool ok = true;
        if (a == "--pipe") {
            o.pipe = v;
            pipeGiven = true;
        } else if (a == "--shm") {
            if (!shm_ring::validName(v)) {
                std::fprintf(stderr, "kelmora_pipe_reader: --shm needs the ring's name (1 to 200 letters, digits, "
                                     "'.', '_' or '-', as the station's --shm-name), not '%s'\n", v);
                return false;
            }
            o.shm = v;
        }
        else if (a == "--save-dir")
            o.saveDir = v;
        else if (a == "--format") {
            const int format = pick("hdr", "exr");
            if (format < 0)
                return false;
            o.format = format == 0 ? SaveFormat::Hdr : SaveFormat::Exr;
        } else if (a == "--exr-type") {
            const int type = pick("half", "float");
            if (type < 0)
                return false;
            o.exrType = type == 0 ? ExrPixelType::Half : ExrPixelType::Float;
            exrTypeGiven = true;
        } else if (a == "--width")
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
    // Checked after the loop, so --exr-type may come before --format exr.
    if (exrTypeGiven && o.format != SaveFormat::Exr) {
        std::fprintf(stderr, "kelmora_pipe_reader: --exr-type applies to EXR files only: add --format exr\n");
        return false;
    }
    if (pipeGiven && !o.shm.empty()) {
        std::fprintf(stderr, "kelmora_pipe_reader: --pipe and --shm name two sources: give one\n");
        return false;
    }
    // With --shm the ring gives the size, so width and height may both be left at 0. Giving just
    // one of them falls through and is refused below.
    if (!o.shm.empty() && o.width == 0 && o.height == 0)
        return true;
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
