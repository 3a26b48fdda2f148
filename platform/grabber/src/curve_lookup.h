// The sensor's response curve as the frame bank evaluates it, once per pixel. A power
// function costs too much per pixel for a full-HD bank, so a gamma curve is looked
// up: in a table spaced evenly within each power of two of u (1024 steps an octave:
// the float's exponent and top mantissa bits), interpolated linearly, which stays
// within a millionth of the curve. Linear and table curves cost little as they are.
#pragma once

#include <cstdint>
#include <vector>

#include "sensor_response.h"

namespace zrsim {

class CurveLookup {
public:
    explicit CurveLookup(const SensorResponse& sensor);

    // f(u), u in 0..1.
    float operator()(float u) const;

private:
    SensorResponse sensor_;
    std::vector<float> octaves_; // gamma: f at u = (1 + k / 1024) x 2^e, e from -126, then f(1)
};

} // namespace zrsim
