// The station's end of the shared-memory image ring (layout in shm_ring_layout.h).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

class ShmRingWriter {
public:
    ShmRingWriter() = default;
    ShmRingWriter(const ShmRingWriter&) = delete;
    ShmRingWriter& operator=(const ShmRingWriter&) = delete;
    ~ShmRingWriter() { close(); }

    // Makes the ring /<name> for images of width x height x 3 floats in `slots` slots.
    // A ring left by a station that died is replaced; one that a running station holds,
    // or that belongs to another user, is refused. Empty on success; otherwise a
    // message naming the ring, what is wrong and what to do.
    std::string open(const std::string& name, std::uint32_t width, std::uint32_t height, std::uint32_t slots);

    // The slot of image `number` (numbered from 1 in delivery order), marked as being
    // written, for its producer to fill in place (imageBytes) and publish with
    // endImage: a full-HD image is then never copied. Asked again for the same number,
    // the same slot. Null when the ring is not open. Never waits for a reader.
    void* beginImage(std::uint64_t number);
    // Publishes the image being written at `image`, a slot beginImage gave; false when
    // `image` is no such slot.
    bool endImage(const void* image);

    // Tells the readers the ring has ended and removes it; they keep what they mapped.
    void close();

private:
    std::string name_;
    int fd_ = -1;
    void* base_ = nullptr;
    std::size_t bytes_ = 0;
};
