// Where a board's frames come from: the simulated camera's frames rendered ahead
// (FrameBank), or a real camera (platform/genicam); each camera backend opens its
// own (camera_backend.h). The board's timing sequencer
// asks for one exposure set at a time, then writes its frames into the lent buffers
// in order as they fall due.
#pragma once

#include <cstdint>

namespace zrsim {

class Scene;

class FrameSource {
public:
    virtual ~FrameSource() = default;

    // Makes exposure set `set` ready for copyFrame: false when it could not be shot
    // whole, and then none of it is delivered. A camera may take a while; the board
    // calls it from its sequencer alone, without its lock.
    virtual bool shootSet(std::uint64_t set) = 0;
    // Writes frame `exposure` of the set made ready last (width x height bytes) to dst.
    virtual void copyFrame(std::uint64_t set, std::uint32_t exposure, std::uint8_t* dst) const = 0;
    // Memory held for frames.
    virtual std::uint64_t bytes() const = 0;
    // The scene in front of the camera where it is known (a simulated one), else null.
    virtual const Scene* scene() const = 0;
    // A live camera keeps its own time: its board runs on the steady clock.
    virtual bool live() const = 0;
};

} // namespace zrsim
