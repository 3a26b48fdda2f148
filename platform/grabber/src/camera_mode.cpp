/*
 * Derives timing from a mode's step sequence: the period, shoot and reset counts, and shoot
 * durations and end times. setShootMs rewrites shoot durations in sequence order.
 */
#include "camera_mode.h"

#include "grabber/tm2d.h"

namespace zrsim {

double CameraMode::periodMs() const
{
    double sum = 0;
    for (const auto& i : sequence)
        sum += i.ms;
    return sum;
}

std::uint32_t CameraMode::shootCount() const
{
    std::uint32_t n = 0;
    for (const auto& i : sequence)
        n += i.kind == TM2_KIND_SHOOT;
    return n;
}

std::uint32_t CameraMode::resetCount() const
{
    return std::uint32_t(sequence.size()) - shootCount();
}

std::vector<double> CameraMode::shootMs() const
{
    std::vector<double> out;
    for (const auto& i : sequence)
        if (i.kind == TM2_KIND_SHOOT)
            out.push_back(i.ms);
    return out;
}

// End times are running sums over all steps: shoot 2, reset 1, shoot 3 gives 2 and 6.
std::vector<double> CameraMode::shootEndsMs() const
{
    std::vector<double> out;
    double t = 0;
    for (const auto& i : sequence) {
        t += i.ms;
        if (i.kind == TM2_KIND_SHOOT)
            out.push_back(t);
    }
    return out;
}

// Surplus values are ignored; with too few, the later shoots keep their durations.
void CameraMode::setShootMs(const std::vector<double>& ms)
{
    std::size_t next = 0;
    for (auto& i : sequence)
        if (i.kind == TM2_KIND_SHOOT && next < ms.size())
            i.ms = ms[next++];
}

} // namespace zrsim
