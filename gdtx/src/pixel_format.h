// What a width, height and bit depth mean in bytes, and the DVP element type.
#pragma once

#include <cstdint>

#include "gdtx/gdtx.h"

namespace gdtx {

struct SizeParameters {
    std::uint32_t bytesPerPixel;
    std::uint32_t size;  // width x height x bytesPerPixel
    DVPBufferTypes type;
};

// 0, or GDTX_INVALID_PARAMETER (reported) for a zero or oversized dimension or an
// unsupported bit depth.
GDTXStatus get_size_parameters(std::uint32_t width, std::uint32_t height, std::uint32_t bitDepth,
                               SizeParameters* out);

} // namespace gdtx
