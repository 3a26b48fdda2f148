// Every frame the camera can deliver, rendered once when a mode is opened, so that
// delivering a frame costs one copy. For each exposure of the sequence and each of a
// few noise variants the bank holds a strip one scroll period wider than the frame;
// frame (set, exposure) is the window of the strip at the scene's shift for that set,
// from noise variant set mod variants.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "camera_mode.h"
#include "curve_lookup.h"
#include "frame_source.h"
#include "scene.h"

namespace zrsim {

class FrameBank final : public FrameSource {
public:
    // Bytes a bank for the mode needs at the least (one noise variant).
    static std::uint64_t minimumBytes(const CameraMode& mode);
    // Largest bank a board may render; a mode needing more is refused at open.
    static constexpr std::uint64_t maximumBytes = std::uint64_t(1) << 30;

    // Renders the mode's frames. Throws std::bad_alloc when memory runs out.
    explicit FrameBank(const CameraMode& mode);

    // Every set is ready: frame (set, exposure) is a window of the bank.
    bool shootSet(std::uint64_t) override { return true; }
    void copyFrame(std::uint64_t set, std::uint32_t exposure, std::uint8_t* dst) const override;
    std::uint64_t bytes() const override { return pixels_.size(); }
    const Scene* scene() const override { return &scene_; }
    bool live() const override { return false; }

private:
    void renderRows(std::uint32_t variant, std::uint32_t exposure, std::uint32_t y0, std::uint32_t y1);
    // One row of the strip; `state` seeds the row's noise.
    void renderLinearRow(std::uint8_t* row, const float factor[2], std::uint64_t state) const;
    void renderResponseRow(std::uint8_t* row, const float factor[2], std::uint64_t state) const;

    CameraMode mode_;
    Scene scene_;
    CurveLookup curve_;
    std::uint32_t exposures_, variants_;
    std::vector<float> exposureGain_; // exposure time (s) x gain, per exposure
    std::vector<std::uint8_t> pixels_; // [variant][exposure][row][strip column]
};

} // namespace zrsim
