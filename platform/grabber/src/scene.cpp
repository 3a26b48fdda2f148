/*
 * Renders the simulated camera's scene: a horizontal radiance profile that repeats every period_
 * columns, scaled per row by a colour tint and scrolled by motion_ columns per set number. The
 * constructor precomputes both tables, so radianceBgr only looks values up.
 */
#include "scene.h"

#include <cmath>

namespace zrsim {

Scene::Scene(const CameraMode& mode)
    : width_(mode.width), height_(mode.height), period_(mode.width + (mode.width & 1)), motion_(mode.sceneMotion)
{
    // A still scene needs no room to scroll.
    const std::uint32_t strip = motion_ == 0 ? width_ : width_ + period_;
    column_.resize(strip);
    const double logRange = std::log(mode.sceneRange);
    for (std::uint32_t x = 0; x < strip; ++x) {
        // The triangle rises from 0 at u = 0 to 1 at u = 0.5 and falls back. With width 5 the
        // period is 6, so x = 3 gives the peak sceneMin * sceneRange and x = 0 gives sceneMin.
        const double u = double(x % period_) / period_;
        const double triangle = 1.0 - std::fabs(2.0 * u - 1.0);
        column_[x] = float(mode.sceneMin * std::exp(logRange * triangle));
    }
    tint_.resize(3 * std::size_t(height_));
    for (std::uint32_t y = 0; y < height_; ++y) {
        // A single row would divide by zero here, so it takes v = 0.
        const float v = height_ > 1 ? float(y) / float(height_ - 1) : 0.f;
        tint_[y] = 0.4f + 0.6f * v;                  // blue grows downwards
        tint_[height_ + y] = 0.8f;                   // green
        tint_[2 * std::size_t(height_) + y] = 1.0f - 0.6f * v; // red fades
    }
}

std::uint32_t Scene::shift(std::uint64_t set) const
{
    if (motion_ == 0)
        return 0;
    // Reducing set first keeps the product small. The result is below period_, so x + s in
    // radianceBgr stays inside the strip of width_ + period_ columns.
    return std::uint32_t((set % period_) * motion_ % period_);
}

void Scene::radianceBgr(std::uint64_t set, float* out) const
{
    const std::uint32_t s = shift(set);
    for (std::uint32_t y = 0; y < height_; ++y)
        for (std::uint32_t x = 0; x < width_; ++x)
            for (int c = 0; c < 3; ++c)
                *out++ = column_[x + s] * tint(c, y);
}

} // namespace zrsim
