// An independent Malvar-He-Cutler demosaic to hold the kernel to: the four 5x5 masks
// (in eighths) applied to the mosaic in double precision, which is exact for these
// weights, then rounded half to even and saturated. Colours are found by asking
// which colour each site and its neighbours carry, not from a parity table.
#pragma once

#include <algorithm>
#include <cmath>
#include <vector>

namespace hdrgpu_test {

enum Colour { Blue = 0, Green = 1, Red = 2 };

struct BayerFrame {
    const unsigned char* src;
    int width, height;
    int redX, redY;              // a red site
    int offsetX = 0, offsetY = 0;  // window centre = output pixel + offset
};

inline Colour colourAt(const BayerFrame& f, int x, int y)
{
    const bool evenX = (x - f.redX) % 2 == 0, evenY = (y - f.redY) % 2 == 0;
    if (evenX && evenY)
        return Red;
    if (!evenX && !evenY)
        return Blue;
    return Green;
}

using Mask = double[5][5];  // [dy + 2][dx + 2], in eighths

// clang-format off
constexpr Mask greenAtRedOrBlue = {{0, 0, -1, 0, 0}, {0, 0, 2, 0, 0}, {-1, 2, 4, 2, -1}, {0, 0, 2, 0, 0}, {0, 0, -1, 0, 0}};
constexpr Mask redBlueAtBlueRed = {{0, 0, -1.5, 0, 0}, {0, 2, 0, 2, 0}, {-1.5, 0, 6, 0, -1.5}, {0, 2, 0, 2, 0}, {0, 0, -1.5, 0, 0}};
constexpr Mask fromRowNeighbours = {{0, 0, 0.5, 0, 0}, {0, -1, 0, -1, 0}, {-1, 4, 5, 4, -1}, {0, -1, 0, -1, 0}, {0, 0, 0.5, 0, 0}};
constexpr Mask fromColumnNeighbours = {{0, 0, -1, 0, 0}, {0, -1, 4, -1, 0}, {0.5, 0, 5, 0, 0.5}, {0, -1, 4, -1, 0}, {0, 0, -1, 0, 0}};
// clang-format on

inline unsigned char roundHalfEvenSaturated(double value)
{
    double whole = std::floor(value);
    const double fraction = value - whole;
    if (fraction > 0.5 || (fraction == 0.5 && std::fmod(whole, 2.0) != 0.0))
        whole += 1.0;
    return static_cast<unsigned char>(std::clamp(whole, 0.0, 255.0));
}

inline unsigned char filtered(const BayerFrame& f, int x, int y, const Mask& mask)
{
    double sum = 0;
    for (int dy = -2; dy <= 2; ++dy)
        for (int dx = -2; dx <= 2; ++dx)
            sum += mask[dy + 2][dx + 2] * f.src[(y + f.offsetY + dy) * f.width + (x + f.offsetX + dx)];
    return roundHalfEvenSaturated(sum / 8.0);
}

// Colour `c` of output pixel (x, y), which must lie two or more pixels inside the frame.
inline unsigned char referenceValue(const BayerFrame& f, int x, int y, Colour c)
{
    const Colour site = colourAt(f, x, y);
    if (site == c)
        return f.src[(y + f.offsetY) * f.width + (x + f.offsetX)];
    if (c == Green)
        return filtered(f, x, y, greenAtRedOrBlue);
    if (site == Green)
        return filtered(f, x, y, colourAt(f, x + 1, y) == c ? fromRowNeighbours : fromColumnNeighbours);
    return filtered(f, x, y, redBlueAtBlueRed);
}

// The whole output as `dst` should hold it after a demosaic of `f` into a buffer
// that held `before`: border pixels and the gaps of a wider pixel stride unchanged.
inline std::vector<unsigned char> referenceDemosaic(const BayerFrame& f, int bytesPerPixel,
                                                    std::vector<unsigned char> before)
{
    for (int y = 2; y < f.height - 2; ++y)
        for (int x = 2; x < f.width - 2; ++x)
            for (const Colour c : {Blue, Green, Red})
                before[3 * bytesPerPixel * (y * f.width + x) + c] = referenceValue(f, x, y, c);
    return before;
}

} // namespace hdrgpu_test
