// The procedural HDR scene the simulated camera looks at. Radiance is separable:
// a log ramp along x (dark, bright, dark: a triangle wave spanning sceneMin to
// sceneMin x sceneRange over one period of the frame's width) times a colour tint
// that varies down the frame (red at the top, blue at the bottom). Each exposure set
// the ramp scrolls left by sceneMotion pixels, an even number so that the Bayer
// pattern stays put; within a set the scene stands still.
#pragma once

#include <cstdint>
#include <vector>

#include "camera_mode.h"

namespace zrsim {

class Scene {
public:
    explicit Scene(const CameraMode& mode);

    std::uint32_t period() const { return period_; }
    // How far the ramp has scrolled at exposure set `set`, in pixels (even).
    std::uint32_t shift(std::uint64_t set) const;
    // Ramp radiance at column x + shift, precomputed for 0 <= column < stripWidth.
    const std::vector<float>& columnRadiance() const { return column_; }
    std::uint32_t stripWidth() const { return std::uint32_t(column_.size()); }
    // Tint of channel c (0 blue, 1 green, 2 red) on row y.
    float tint(int channel, std::uint32_t y) const { return tint_[std::size_t(channel) * height_ + y]; }

    // Colour channel of the GBRG mosaic at (x, y): red at even x and odd y, blue at
    // odd x and even y, green elsewhere.
    static int bayerChannel(std::uint32_t x, std::uint32_t y) { return (x & 1) == (y & 1) ? 1 : (y & 1 ? 2 : 0); }

    // width x height x 3 floats, B, G, R, of set `set`.
    void radianceBgr(std::uint64_t set, float* out) const;

private:
    std::uint32_t width_, height_, period_, motion_;
    std::vector<float> column_;
    std::vector<float> tint_;
};

} // namespace zrsim
