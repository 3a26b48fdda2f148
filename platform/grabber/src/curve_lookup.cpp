#include "curve_lookup.h"

#include <bit>
#include <cmath>

namespace zrsim {
namespace {

constexpr int stepBits = 10;                     // 1024 steps an octave
constexpr int dropBits = 23 - stepBits;          // mantissa bits interpolated over
constexpr std::uint32_t smallestNormal = 1u << 23; // bits of 2^-126, the table's start
constexpr int octaves = 126;                     // 2^-126 up to 1

} // namespace

CurveLookup::CurveLookup(const SensorResponse& sensor) : sensor_(sensor)
{
    if (sensor_.curve != SensorResponse::Curve::gamma)
        return;
    octaves_.resize((std::size_t(octaves) << stepBits) + 1);
    for (std::size_t k = 0; k < octaves_.size(); ++k) {
        const double u = std::ldexp(1.0 + double(k & ((1u << stepBits) - 1)) / (1u << stepBits),
                                    int(k >> stepBits) - octaves);
        octaves_[k] = float(std::pow(u, 1 / sensor_.gamma));
    }
}

float CurveLookup::operator()(float u) const
{
    if (octaves_.empty())
        return sensor_.curveAt(u);
    const std::uint32_t bits = std::bit_cast<std::uint32_t>(u);
    if (bits < smallestNormal) // 0, or too dark for any gamma up to 10 to lift a tenth of a step
        return 0.f;
    const std::uint32_t k = (bits - smallestNormal) >> dropBits;
    if (k + 1 >= octaves_.size())
        return octaves_.back();
    const float t = float(bits & ((1u << dropBits) - 1)) / float(1u << dropBits);
    return octaves_[k] + t * (octaves_[k + 1] - octaves_[k]);
}

} // namespace zrsim
