// The shared-memory ring as a sink, alongside the others: every image goes to any
// number of local readers, and the station never waits for one.
#pragma once

#include <string>

#include "camera_setup.h"
#include "output_sink.h"
#include "shm_ring_writer.h"

// Slots of the ring: how far a reader may fall behind before it misses images (a
// full-HD image is 25 MB of shared memory per slot).
constexpr std::uint32_t shmRingSlots = 4;

class ShmRingSink : public OutputSink {
public:
    ShmRingSink(std::string name, const CameraSetup& camera) : name_(std::move(name)), camera_(camera) {}
    std::string open() override { return ring_.open(name_, camera_.xSize, camera_.ySize, shmRingSlots); }
    bool deliver(const unsigned char* data, std::int32_t) override
    {
        ring_.publish(data);
        return true;
    }
    void close() override { ring_.close(); }

private:
    std::string name_;
    const CameraSetup& camera_;
    ShmRingWriter ring_;
};
