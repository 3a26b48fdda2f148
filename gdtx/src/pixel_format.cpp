/*
 * Looks up the bit depth in a fixed table to get bytes per pixel and the DVP element type, then
 * multiplies width, height and bytes per pixel in 64 bits. Dimensions are checked before the bit
 * depth, and `out` is written only when both checks pass.
 */
#include "pixel_format.h"

#include "report.h"

namespace gdtx {

namespace {

struct Format {
    std::uint32_t bitDepth, bytesPerPixel;
    DVPBufferTypes type;
};

// Only the depths listed here are accepted. For example, 24 bits gives 3 bytes, 30 bits gives 4,
// and 42 bits gives 6 unsigned shorts' worth of bytes.
constexpr Format formats[] = {
    {8, 1, DVP_UNSIGNED_BYTE},   {10, 2, DVP_UNSIGNED_SHORT}, {12, 2, DVP_UNSIGNED_SHORT},
    {14, 2, DVP_UNSIGNED_SHORT}, {16, 2, DVP_UNSIGNED_SHORT}, {24, 3, DVP_UNSIGNED_BYTE},
    {30, 4, DVP_UNSIGNED_BYTE},  {32, 4, DVP_UNSIGNED_BYTE},  {36, 6, DVP_UNSIGNED_SHORT},
    {42, 6, DVP_UNSIGNED_SHORT}, {48, 6, DVP_UNSIGNED_SHORT},
};

} // namespace

GDTXStatus get_size_parameters(std::uint32_t width, std::uint32_t height, std::uint32_t bitDepth,
                               SizeParameters* out)
{
    const Format* format = nullptr;
    // The whole table is scanned without breaking. Its depths are distinct, so at most one entry
    // matches.
    for (const Format& f : formats)
        if (f.bitDepth == bitDepth)
            format = &f;
    // A size that wraps in 32 bits would make a buffer smaller than the frame written
    // into it, so such dimensions are refused with the zero ones.
    const std::uint64_t size = std::uint64_t{width} * height * (format ? format->bytesPerPixel : 1);
    // An unknown depth still reaches this check, sized at 1 byte per pixel, so a zero dimension is
    // reported ahead of the depth. For example, 1920 x 1080 at 10 bits is 1920 * 1080 * 2 =
    // 4147200 bytes.
    if (width == 0 || height == 0 || size > UINT32_MAX)
        return GDTX_REPORT.fail(GDTX_INVALID_PARAMETER, "The specified buffer dimensions (" + std::to_string(width) +
                                                            " x " + std::to_string(height) + ") are invalid.");
    if (!format)
        return GDTX_REPORT.fail(GDTX_INVALID_PARAMETER,
                                "The specified bit-depth parameter value (" + std::to_string(bitDepth) +
                                    ") is unsupported.");
    *out = SizeParameters{format->bytesPerPixel, static_cast<std::uint32_t>(size), format->type};
    return 0;
}

} // namespace gdtx
