// kelmora_pipe_reader: the consumer end of the station's pipe. Reads whole HDR images
// (width x height x 12 bytes: three floats B, G, R per pixel, rows top down), reports
// images and MB/s once a second, and can keep every k-th image as a Radiance .hdr or an
// OpenEXR file.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "exr_image.h"
#include "hdr_image.h"
#include "image_numbering.h"
#include "named_pipe.h"
#include "pipe_reader_options.h"
#include "private_pipe.h"
#include "shm_ring_reader.h"

namespace {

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

// Consumes `size` bytes that nobody looks at, unless the writer goes; returns the bytes
// consumed. Spliced to /dev/null they never leave the kernel, where copying them out
// would cost about 6 ms of CPU per full-HD image. Where splice is refused, they are
// read into `scratch` (at least `size` bytes).
size_t skipFully(int fd, int devNull, unsigned char* scratch, size_t size)
{
    size_t got = 0;
    while (got < size && devNull >= 0) {
        const ssize_t n = splice(fd, nullptr, devNull, nullptr, size - got, SPLICE_F_MOVE);
        if (n > 0)
            got += static_cast<size_t>(n);
        else if (n < 0 && errno == EINTR)
            continue;
        else if (n == 0)
            return got;
        else
            break;
    }
    return got + readFully(fd, scratch + got, size - got);
}

// Writes image number `n` into the save folder, never in place of an existing file;
// false after saying why. `warnedHalf` keeps the warning about values too large for half
// floats to once a run.
bool saveImage(const PipeReaderOptions& o, long n, const std::vector<float>& image, bool& warnedHalf)
{
    const int width = static_cast<int>(o.width), height = static_cast<int>(o.height);
    const bool exr = o.format == SaveFormat::Exr;
    const std::string path = o.saveDir + "/image_" + std::to_string(n) + (exr ? ".exr" : ".hdr");
    const std::string why = exr ? writeExrImage(path, image.data(), width, height, o.exrType)
                                : writeHdrImage(path, image.data(), width, height);
    if (why == std::strerror(EEXIST)) {
        std::fprintf(stderr, "kelmora_pipe_reader: could not write %s (%s): another program wrote that name "
                             "meanwhile, and it was left as it is; give each reader its own --save-dir\n",
                     path.c_str(), why.c_str());
        return false;
    }
    if (!why.empty()) {
        std::fprintf(stderr, "kelmora_pipe_reader: could not write %s (%s): give --save-dir a folder this user may "
                             "write to, on a disk with room\n",
                     path.c_str(), why.c_str());
        return false;
    }
    if (exr && o.exrType == ExrPixelType::Half && !warnedHalf && exceedsHalf(image.data(), image.size())) {
        std::fprintf(stderr, "kelmora_pipe_reader: %s holds values beyond 65504, the largest half float, stored as "
                             "infinity; --exr-type float keeps them (this warning is not repeated)\n",
                     path.c_str());
        warnedHalf = true;
    }
    return true;
}

// The number after which this run numbers its images: the highest image_<n> of either
// format already in the save folder, said once, so that no earlier file is taken. False
// after saying why when the folder cannot be listed.
bool continueNumbering(const std::string& saveDir, long& highest)
{
    std::string why;
    if (!highestImageNumber(saveDir, {"hdr", "exr"}, highest, why)) {
        std::fprintf(stderr, "kelmora_pipe_reader: cannot list the save folder %s (%s): give --save-dir an "
                             "existing folder this user may read and write\n",
                     saveDir.c_str(), why.c_str());
        return false;
    }
    if (highest > 0)
        std::fprintf(stderr, "kelmora_pipe_reader: continuing after image_%ld already in %s\n", highest,
                     saveDir.c_str());
    return true;
}

// Where the images come from: the station's pipe, or its shared-memory ring.
struct ImageSource {
    int fd = -1;
    int devNull = -1;  // where the pipe's images not kept go
    ShmRingReader ring;

    ~ImageSource()
    {
        for (const int descriptor : {fd, devNull})
            if (descriptor >= 0)
                close(descriptor);
    }

    bool openPipe(const PipeReaderOptions& o)
    {
        // Either end may come first: the reader makes the FIFO when the station has not yet.
        std::string refusal = preparePrivatePipe(o.pipe);
        if (refusal.empty()) {
            std::fprintf(stderr, "kelmora_pipe_reader: waiting for the station on %s\n", o.pipe.c_str());
            fd = openPrivatePipe(o.pipe, O_RDONLY, refusal);
        }
        if (!refusal.empty()) {
            std::fprintf(stderr, "kelmora_pipe_reader: %s\n", refusal.c_str());
            return false;
        }
        if (fd < 0) {
            std::fprintf(stderr, "kelmora_pipe_reader: cannot open %s: %s (start the station's capture with the pipe "
                                 "output first, or give --pipe)\n",
                         o.pipe.c_str(), std::strerror(errno));
            return false;
        }
        devNull = open("/dev/null", O_WRONLY | O_CLOEXEC);  // without it, images not kept are read
        return true;
    }

    // Waits for the station to make the ring, as the pipe's open waits for it.
    bool openRing(PipeReaderOptions& o)
    {
        std::string refusal = ring.open(o.shm);
        // Not there yet: the station comes. Still being made: it is whole within
        // moments, and an object that stays without a header for 5 s is no station's.
        int beingMade = 0;
        const auto notYet = [&] {
            return !refusal.empty() && (errno == ENOENT || (errno == EAGAIN && ++beingMade <= 50));
        };
        if (notYet()) {
            std::fprintf(stderr, "kelmora_pipe_reader: waiting for the station's shared-memory ring %s\n",
                         o.shm.c_str());
            while (notYet()) {
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
                refusal = ring.open(o.shm);
            }
        }
        if (!refusal.empty()) {
            std::fprintf(stderr, "kelmora_pipe_reader: %s\n", refusal.c_str());
            return false;
        }
        if ((o.width || o.height) && (o.width != ring.width() || o.height != ring.height())) {
            std::fprintf(stderr, "kelmora_pipe_reader: the ring %s holds %u x %u images, not %ld x %ld: leave "
                                 "--width and --height out, or give the ring's\n",
                         o.shm.c_str(), ring.width(), ring.height(), o.width, o.height);
            return false;
        }
        o.width = ring.width();
        o.height = ring.height();
        return true;
    }

    // The next whole image and its number (the pipe's: counted here; the ring's: the
    // station's); false at the end of the stream, with `status` 1 if it ended badly.
    // Images are copied into `image` only when they are to be kept: the ring's others
    // are counted where they lie, the pipe's are passed on to /dev/null.
    bool next(std::vector<float>& image, long& number, int& status, bool keep)
    {
        if (fd < 0) {
            const void* lent = nullptr;
            do {
                if (ring.lend(lent) != ShmRingReader::Image)
                    return false;
                if (keep)
                    std::memcpy(image.data(), lent, ring.imageBytes());
            } while (keep && !ring.intact());
            number = static_cast<long>(ring.number());
            return true;
        }
        const size_t bytes = image.size() * sizeof(float);
        auto* const data = reinterpret_cast<unsigned char*>(image.data());
        const size_t got = keep ? readFully(fd, data, bytes) : skipFully(fd, devNull, data, bytes);
        if (got == bytes) {
            ++number;
            return true;
        }
        if (got > 0) {
            std::fprintf(stderr, "kelmora_pipe_reader: the stream ended inside an image (%zu of %zu bytes): is "
                                 "--width x --height the camera's frame size?\n",
                         got, bytes);
            status = 1;
        }
        return false;
    }
};

} // namespace

int main(int argc, char** argv)
{
    PipeReaderOptions o;
    if (!parsePipeReaderOptions(argc, argv, o)) {
        printPipeReaderUsage();
        return 2;
    }
    // Past a file-size limit (ulimit -f) a write fails and is reported, like a full disk.
    std::signal(SIGXFSZ, SIG_IGN);
    long numberedBefore = 0;
    if (o.saveEvery > 0 && !continueNumbering(o.saveDir, numberedBefore))
        return 1;
    ImageSource source;
    if (!(o.shm.empty() ? source.openPipe(o) : source.openRing(o)))
        return 1;
    const size_t imageBytes = static_cast<size_t>(o.width) * o.height * 12;
    std::vector<float> image(imageBytes / sizeof(float));
    long images = 0, imagesThisSecond = 0, savesFailed = 0, saves = 0;
    double bytesThisSecond = 0;
    auto second = std::chrono::steady_clock::now();
    int status = 0;
    bool warnedHalf = false;
    const auto kept = [&o](long k) { return o.saveEvery > 0 && k % o.saveEvery == 0; };  // the k-th image read
    for (long number = 0; source.next(image, number, status, kept(images + 1));) {
        ++images;
        ++imagesThisSecond;
        bytesThisSecond += static_cast<double>(imageBytes);
        if (kept(images)) {
            ++saves;
            if (!saveImage(o, numberedBefore + number, image, warnedHalf))
                ++savesFailed;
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
    std::printf("kelmora_pipe_reader: %ld whole images read\n", images);
    if (!o.shm.empty())
        std::printf("kelmora_pipe_reader: %llu images missed (the station delivered them while this reader was "
                    "behind)\n",
                    static_cast<unsigned long long>(source.ring.missed()));
    if (savesFailed > 0) {
        std::printf("kelmora_pipe_reader: %ld of %ld saves failed (see the lines above)\n", savesFailed, saves);
        status = 1;
    }
    return status;
}
