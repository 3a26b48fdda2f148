#include "sensor_response.h"

#include <algorithm>
#include <cmath>

namespace zrsim {

float SensorResponse::curveAt(float u) const
{
    switch (curve) {
    case Curve::linear:
        return u;
    case Curve::gamma:
        return std::pow(u, float(1 / gamma));
    case Curve::table:
        break;
    }
    // The segment holding u: the first point past it and the one before.
    const auto next = std::upper_bound(table.begin() + 1, table.end() - 1, double(u),
                                       [](double v, const ResponsePoint& p) { return v < p.exposure; });
    const ResponsePoint& a = *(next - 1);
    const ResponsePoint& b = *next;
    return float(a.output + (u - a.exposure) / (b.exposure - a.exposure) * (b.output - a.output));
}

double SensorResponse::signalFor(double value) const
{
    const double full = fullScale();
    if (value <= blackLevel)
        return 0;
    if (value >= whiteLevel)
        return full;
    const double f = (value - blackLevel) / full;
    switch (curve) {
    case Curve::linear:
        return f * full;
    case Curve::gamma:
        return std::pow(f, gamma) * full;
    case Curve::table:
        break;
    }
    // The first point whose output reaches f; the curve crosses f in the segment
    // ending there, which rises (its start lies below f).
    const auto reach = std::lower_bound(table.begin(), table.end(), f,
                                        [](const ResponsePoint& p, double v) { return p.output < v; });
    if (reach == table.end())
        return full;
    if (reach == table.begin())
        return 0;
    const ResponsePoint& a = *(reach - 1);
    const ResponsePoint& b = *reach;
    return (a.exposure + (f - a.output) / (b.output - a.output) * (b.exposure - a.exposure)) * full;
}

} // namespace zrsim
