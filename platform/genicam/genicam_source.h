// Frames from a GenICam camera through Aravis. An exposure set is shot by software:
// for each exposure of the mode's sequence, set ExposureTime (to what the camera
// applied when it was opened), fire TriggerSoftware and take the frame from the
// stream. A set with a frame whose exposure could not be set, or that comes late,
// incomplete or out of order, is given up whole (one debug line for that frame), so
// the board never delivers a mixed set.
#pragma once

#include <arv.h>

#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "camera_mode.h"
#include "fake_scene.h"
#include "frame_source.h"
#include "gobject_ptr.h"
#include "outcome.h"
#include "stray_frames.h"

namespace zrsim {

class GenicamSource final : public FrameSource {
public:
    // Opens the camera the mode names and sets it up for the mode; what the camera
    // cannot do is refused, naming the feature and the camera.
    static std::variant<std::shared_ptr<GenicamSource>, Outcome> open(const CameraMode& mode);
    ~GenicamSource() override;
    GenicamSource(const GenicamSource&) = delete;
    GenicamSource& operator=(const GenicamSource&) = delete;

    bool shootSet(std::uint64_t set) override;
    void copyFrame(std::uint64_t set, std::uint32_t exposure, std::uint8_t* dst) const override;
    std::uint64_t bytes() const override;
    const Scene* scene() const override { return fakeScene_ ? &fakeScene_->scene() : nullptr; }
    bool live() const override { return true; }

    // Aravis's fake camera behind this source, or null for a real one.
    ArvFakeCamera* fakeCamera() const;
    // Each shoot's exposure time as the camera applies it, ms: what its frames are
    // shot with, which may differ from what the mode asks (see applyExposures).
    std::vector<double> shootMs() const;

private:
    explicit GenicamSource(const CameraMode& mode);
    std::optional<Outcome> configure();
    // Refuses a region (offsets + width, height) that does not fit on the camera's sensor.
    std::optional<Outcome> checkRegionFits() const;
    // Sets each shoot's exposure once and keeps what the camera reads back (it may
    // round to its increment or clamp), so that every set is shot, and merged, with
    // those; says once when they are not the mode's.
    std::optional<Outcome> applyExposures();
    std::optional<Outcome> startStream();
    Outcome lacks(const std::string& feature, const std::string& purpose) const;
    // Takes exposure e's frame; on failure, the debug line's reason.
    std::optional<std::string> shootFrame(std::uint32_t e);
    // The next frame stamped at or after firedNs (host clock, ns), or null by the deadline.
    ArvBuffer* takeFrameAfter(guint64 firedNs, gint64 deadlineUs);
    void giveBackHeld();
    // Counts a frame no trigger of the set being shot asked for and hands it back.
    void discardStray(ArvBuffer* frame);

    const CameraMode mode_;
    std::vector<double> exposuresUs_; // as the camera applies them once open
    std::string label_;
    std::unique_ptr<FakeScene> fakeScene_; // outlives the stream that calls it
    GObjectPtr<ArvCamera> camera_;
    GObjectPtr<ArvStream> stream_;
    std::uint64_t payload_ = 0;
    std::uint32_t streamBuffers_ = 0;
    std::vector<ArvBuffer*> held_; // the set shot last, in exposure order; ours until given back
    StrayFrames strays_;
};

} // namespace zrsim
