// The shared-memory ring as a sink, alongside the others: every image goes to any
// number of local readers, and the station never waits for one.
#pragma once

#include <string>

#include "camera_setup.h"
#include "capture_workers.h"
#include "debug_sink.h"
#include "output_sink.h"
#include "shm_ring_writer.h"

// Slots of the ring. The processing thread merges into one and hdrImagesInDelivery
// more may wait for delivery; the two images published last stay untouched beyond them,
// for readers that are a little behind (a full-HD image is 25 MB of shared memory).
constexpr std::uint32_t shmRingSlots = hdrImagesInDelivery + 3;

class ShmRingSink : public OutputSink {
public:
    ShmRingSink(std::string name, const CameraSetup& camera) : name_(std::move(name)), camera_(camera) {}
    std::string open() override { return ring_.open(name_, camera_.xSize, camera_.ySize, shmRingSlots); }
    float* lendImage(std::uint64_t number) override { return static_cast<float*>(ring_.beginImage(number)); }
    bool deliver(const unsigned char* data, std::int32_t) override
    {
        // Every image is merged into a slot this sink lent; readers count one that is not
        // as missed.
        if (!ring_.endImage(data))
            OutputDebugString("S: An image not merged into the ring is not published there\n");
        return true;
    }
    void close() override { ring_.close(); }

private:
    std::string name_;
    const CameraSetup& camera_;
    ShmRingWriter ring_;
};
