// How the simulated sensor turns light into a pixel value. The signal X (digital
// numbers: radiance x exposure s x gain, with shot noise) is taken as a fraction of
// full scale, u = X / (white - black) clipped to 1; the response curve maps u to
// f(u) in 0..1; the value is black + (white - black) x f(u), plus read noise around
// it, rounded and clipped to 0..white. README.md ("Camera files") tells users.
#pragma once

#include <cstdint>
#include <vector>

namespace zrsim {

struct ResponsePoint {
    double exposure = 0, output = 0; // fractions of full scale
};

struct SensorResponse {
    enum class Curve { linear, gamma, table };
    Curve curve = Curve::linear;
    double gamma = 1;                 // Curve::gamma: f(u) = u^(1/gamma)
    std::vector<ResponsePoint> table; // Curve::table: exposures 0 to 1, strictly increasing
    std::uint32_t blackLevel = 0, whiteLevel = 255;

    // Linear from 0 to 255: the sensor as first simulated, whose frames stay exactly
    // as they were (its own rendering path keeps the arithmetic unchanged).
    bool plainLinear() const { return curve == Curve::linear && blackLevel == 0 && whiteLevel == 255; }
    double fullScale() const { return double(whiteLevel) - blackLevel; }

    // f(u), u in 0..1; single precision, as frames are rendered.
    float curveAt(float u) const;

    // The lowest noise-free signal X at which the value reaches `value`: 0 at or below
    // the black level, the full-scale signal (white - black) at or above the white
    // level or where the curve never reaches it.
    double signalFor(double value) const;
};

} // namespace zrsim
