#include "hdr_image.h"

#include <cerrno>
#include <cmath>
#include <cstring>

#include "file_output.h"

namespace {

// The largest value RGBE holds: a mantissa of 255/256 at the top exponent 127.
constexpr float largestRgbe = 255.f / 256.f * 0x1p127f;

float representable(float v)
{
    if (!(v > 0.f))  // NaN too
        return 0.f;
    return v < largestRgbe ? v : largestRgbe;
}

// One pixel as Radiance's shared-exponent bytes R, G, B, E.
void appendRgbe(std::vector<uint8_t>& out, float b, float g, float r)
{
    r = representable(r), g = representable(g), b = representable(b);
    const float largest = std::fmax(r, std::fmax(g, b));
    if (largest < 1e-32f) {
        out.insert(out.end(), {0, 0, 0, 0});
        return;
    }
    int exponent = 0;
    std::frexp(largest, &exponent);
    // Scaled by a power of two, exactly: the largest lands in [128, 256).
    const auto byte = [exponent](float v) { return static_cast<uint8_t>(std::ldexp(v, 8 - exponent)); };
    out.insert(out.end(), {byte(r), byte(g), byte(b), static_cast<uint8_t>(exponent + 128)});
}

} // namespace

std::vector<uint8_t> encodeHdrImage(const float* bgr, int width, int height)
{
    const std::string header = "#?RADIANCE\nFORMAT=32-bit_rle_rgbe\n\n-Y " + std::to_string(height) + " +X " +
                               std::to_string(width) + "\n";
    const size_t pixels = static_cast<size_t>(width) * height;
    std::vector<uint8_t> out(header.begin(), header.end());
    out.reserve(header.size() + 4 * pixels);
    // Flat scanlines: a pixel's largest byte is at least 128, so none reads as the
    // start of a run-length encoded one (2, 2, below 128).
    for (size_t i = 0; i < pixels; ++i)
        appendRgbe(out, bgr[3 * i], bgr[3 * i + 1], bgr[3 * i + 2]);
    return out;
}

std::string writeHdrImage(const std::string& path, const float* bgr, int width, int height)
{
    const std::vector<uint8_t> encoded = encodeHdrImage(bgr, width, height);
    if (!writeWholeFile(path, encoded.data(), encoded.size(), false))
        return std::strerror(errno);
    return {};
}
