// A reader of the station's shared-memory image ring (layout in shm_ring_layout.h), for
// kelmora_pipe_reader --shm and for users' own programs: link kelmora_shm_ring. Any
// number of readers may read one ring; none of them can hold the station up.
//
//     ShmRingReader ring;
//     if (std::string why = ring.open("kelmora"); !why.empty()) { ... }
//     std::vector<float> image(ring.imageBytes() / sizeof(float));
//     while (ring.next(image.data()) == ShmRingReader::Image) { ... ring.number() ... }
//     // or, with no copy: const void* p; while (ring.lend(p) == ShmRingReader::Image)
//     //                   { use p; if (!ring.intact()) throw away what p gave }
//     // ring.missed(): images the station delivered that this reader did not get
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

class ShmRingReader {
public:
    enum Result { Image, End };

    ShmRingReader() = default;
    ShmRingReader(const ShmRingReader&) = delete;
    ShmRingReader& operator=(const ShmRingReader&) = delete;
    ~ShmRingReader() { close(); }

    // Maps the ring /<name>, once the station has made it. Empty on success; otherwise
    // why not (no such ring yet: errno ENOENT and a message saying so; one its station
    // is still making: errno EAGAIN; a ring of another user or with a foreign layout:
    // refused).
    std::string open(const std::string& name);
    void close();

    std::uint32_t width() const;
    std::uint32_t height() const;
    std::size_t imageBytes() const;

    // Waits for the image after the last one taken (at first, the first one delivered
    // after open) and copies it whole into `out`
    // (imageBytes). A reader that fell behind skips to the newest image, counting
    // those it skipped as missed. End once the station has ended the ring or gone,
    // and every image it published has been offered.
    Result next(void* out);

    // As next, but lends the image where it lies in the ring instead of copying it:
    // `image` points at imageBytes that the station may overwrite at any time. Once
    // done with them, ask intact() whether they were this image all along.
    Result lend(const void*& image);
    // Whether the image last lent is still whole and unchanged; when not, it counts
    // as missed and whatever was made from it must be thrown away.
    bool intact();

    std::uint64_t number() const { return number_; }  // of the image last taken, from 1
    std::uint64_t missed() const { return missed_; }

private:
    bool writerGone() const;

    int fd_ = -1;
    void* base_ = nullptr;
    std::size_t bytes_ = 0;
    std::uint64_t number_ = 0;
    std::uint64_t missed_ = 0;
};
