// The layout of the station's shared-memory image ring, for the station and for any
// number of local readers (C++ through shm_ring_reader.h, Python through
// tools/python/read_shm.py, which mirrors the offsets below).
//
// A POSIX shared-memory object /<name> (on Linux /dev/shm/<name>), mode 0600:
//
//   offset 0     RingHeader (fixed offsets, native byte order)
//   offset 256   slotCount SlotHeaders, 64 bytes apart
//   offset 4096  slot 0's image, then slot 1's at 4096 + slotStride, ...
//
// Images are numbered from 1 in the order the station delivered them; image n is in
// slot (n - 1) % slotCount. A slot's sequence word is 2n - 1 while image n is being
// written into it and 2n once it is whole; `published` is the newest whole image. A
// reader of image n checks the slot's word before and after it copies the image: 2n
// both times, and the copy is image n, whole. The station never waits for a reader:
// one that falls behind by slotCount images has missed those in between.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

namespace shm_ring {

constexpr const char* defaultName = "kelmora";
constexpr std::uint64_t magic = 0x474e49524d4c454bull;  // "KELMRING" in memory order
constexpr std::uint32_t layoutVersion = 1;
constexpr std::uint32_t sampleFloat32 = 1;  // the only sample type: 32-bit floats
constexpr std::size_t headerBytes = 4096;
constexpr std::size_t slotTableOffset = 256;
constexpr std::size_t slotHeaderBytes = 64;
constexpr std::uint32_t maxSlots = (headerBytes - slotTableOffset) / slotHeaderBytes;

struct RingHeader {
    std::atomic<std::uint64_t> magic;  // written last, once the rest is in place
    std::uint32_t version;
    std::uint32_t width;
    std::uint32_t height;
    std::uint32_t channels;  // 3: B, G, R per pixel, rows top down
    std::uint32_t sampleType;
    std::uint32_t slotCount;
    std::uint64_t imageBytes;
    std::uint64_t slotStride;
    std::int32_t writerPid;  // the station; a reader ends when it is gone
    std::uint32_t reserved;
    std::atomic<std::uint64_t> published;
    std::atomic<std::uint32_t> closed;  // 1 once the station has ended the ring
    std::atomic<std::uint32_t> wake;  // futex word, bumped with each image
};
static_assert(offsetof(RingHeader, magic) == 0 && offsetof(RingHeader, version) == 8 &&
                  offsetof(RingHeader, width) == 12 && offsetof(RingHeader, height) == 16 &&
                  offsetof(RingHeader, channels) == 20 && offsetof(RingHeader, sampleType) == 24 &&
                  offsetof(RingHeader, slotCount) == 28 && offsetof(RingHeader, imageBytes) == 32 &&
                  offsetof(RingHeader, slotStride) == 40 && offsetof(RingHeader, writerPid) == 48 &&
                  offsetof(RingHeader, published) == 56 && offsetof(RingHeader, closed) == 64 &&
                  offsetof(RingHeader, wake) == 68 && sizeof(RingHeader) <= slotTableOffset,
              "readers in other languages rely on these offsets");
static_assert(std::atomic<std::uint64_t>::is_always_lock_free && std::atomic<std::uint32_t>::is_always_lock_free,
              "shared between processes: the atomics must be plain words");

struct SlotHeader {
    std::atomic<std::uint64_t> sequence;
};

inline RingHeader* header(void* base) { return static_cast<RingHeader*>(base); }
inline SlotHeader* slot(void* base, std::uint32_t i)
{
    return reinterpret_cast<SlotHeader*>(static_cast<unsigned char*>(base) + slotTableOffset + i * slotHeaderBytes);
}
inline unsigned char* slotImage(void* base, const RingHeader& h, std::uint32_t i)
{
    return static_cast<unsigned char*>(base) + headerBytes + i * h.slotStride;
}

// Whether `name` can name a ring: 1 to 200 letters, digits, '.', '_' or '-', not
// starting with '.' (the object is /<name>, never a path).
inline bool validName(const char* name)
{
    std::size_t n = 0;
    for (; name[n]; ++n) {
        const char c = name[n];
        if (n == 200 || !((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
                          c == '-' || (c == '.' && n > 0)))
            return false;
    }
    return n > 0;
}

} // namespace shm_ring
