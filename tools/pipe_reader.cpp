// kelmora_pipe_reader: the consumer end of the station's pipe. Reads whole HDR images
// (width x height x 12 bytes: three floats B, G, R per pixel, rows top down), reports
// images and MB/s once a second, and can keep every k-th image as a Radiance .hdr.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>

#include "named_pipe.h"
#include "private_pipe.h"

namespace {

struct Options {
    std::string pipe = defaultPipePath;
    long width = 0, height = 0;
    long saveEvery = 0;
    std::string saveDir = ".";
    long count = 0;  // 0: until the station disconnects
};

void usage()
{
    std::fprintf(stderr,
                 "usage: kelmora_pipe_reader --width W --height H [--pipe PATH] [--save-every K --save-dir DIR] "
                 "[--count N]\n"
                 "  Reads W x H x 12-byte HDR images from the station's pipe (default %s) until the station\n"
                 "  disconnects or N images have arrived; with --save-every K keeps every K-th image as\n"
                 "  DIR/image_<n>.hdr.\n",
                 defaultPipePath);
}

constexpr long maxSide = 65535;
constexpr long maxImageBytes = 2147483647;

bool parse(int argc, char** argv, Options& o)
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

// Reads exactly `size` bytes unless the writer goes; returns the bytes read.
size_t readFully(int fd, unsigned char* data, size_t size)
{
    size_t got = 0;
    while (got < size) {
        const ssize_t n = read(fd, data + got, size - got);
        if (n > 0)
            got += static_cast<size_t>(n);
        else if (n < 0 && errno == EINTR)
            continue;
        else
            break;
    }
    return got;
}

} // namespace

int main(int argc, char** argv)
{
    Options o;
    if (!parse(argc, argv, o)) {
        usage();
        return 2;
    }
    // Either end may come first: the reader makes the FIFO when the station has not yet.
    std::string refusal = preparePrivatePipe(o.pipe);
    int fd = -1;
    if (refusal.empty()) {
        std::fprintf(stderr, "kelmora_pipe_reader: waiting for the station on %s\n", o.pipe.c_str());
        fd = openPrivatePipe(o.pipe, O_RDONLY, refusal);
    }
    if (!refusal.empty()) {
        std::fprintf(stderr, "kelmora_pipe_reader: %s\n", refusal.c_str());
        return 1;
    }
    if (fd < 0) {
        std::fprintf(stderr, "kelmora_pipe_reader: cannot open %s: %s (start the station's capture with the pipe "
                             "output first, or give --pipe)\n",
                     o.pipe.c_str(), std::strerror(errno));
        return 1;
    }
    const size_t imageBytes = static_cast<size_t>(o.width) * o.height * 12;
    std::vector<unsigned char> image(imageBytes);
    long images = 0, imagesThisSecond = 0;
    double bytesThisSecond = 0;
    auto second = std::chrono::steady_clock::now();
    int status = 0;
    for (;;) {
        const size_t got = readFully(fd, image.data(), imageBytes);
        if (got < imageBytes) {
            if (got > 0) {
                std::fprintf(stderr, "kelmora_pipe_reader: the stream ended inside an image (%zu of %zu bytes): "
                                     "is --width x --height the camera's frame size?\n",
                             got, imageBytes);
                status = 1;
            }
            break;
        }
        ++images;
        ++imagesThisSecond;
        bytesThisSecond += static_cast<double>(imageBytes);
        if (o.saveEvery > 0 && images % o.saveEvery == 0) {
            const std::string path = o.saveDir + "/image_" + std::to_string(images) + ".hdr";
            const cv::Mat hdr(static_cast<int>(o.height), static_cast<int>(o.width), CV_32FC3, image.data());
            if (!cv::imwrite(path, hdr))
                std::fprintf(stderr, "kelmora_pipe_reader: could not write %s\n", path.c_str());
        }
        const auto now = std::chrono::steady_clock::now();
        const double elapsed = std::chrono::duration<double>(now - second).count();
        if (elapsed >= 1.0) {
            std::printf("images: %ld (%.2f/s), %.1f MB/s\n", images, imagesThisSecond / elapsed,
                        bytesThisSecond / elapsed / 1e6);
            std::fflush(stdout);
            imagesThisSecond = 0;
            bytesThisSecond = 0;
            second = now;
        }
        if (o.count > 0 && images >= o.count)
            break;
    }
    close(fd);
    std::printf("kelmora_pipe_reader: %ld whole images read\n", images);
    return status;
}
