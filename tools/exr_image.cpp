#include "exr_image.h"

#include <algorithm>
#include <cmath>
#include <exception>
#include <vector>

#include <ImfChannelList.h>
#include <ImfFrameBuffer.h>
#include <ImfHeader.h>
#include <ImfOutputFile.h>
#include <half.h>

namespace {

// Writes interleaved B, G, R samples of type T, whose OpenEXR pixel type is `type`
// (OpenEXR converts nothing on output: the memory must be of the file's type).
template <typename T>
void writeInterleaved(const std::string& path, const T* bgr, int width, int height, Imf::PixelType type)
{
    // The reader keeps images while the station streams, so compression must be cheap.
    // For a full-HD image of the simulated camera: PIZ shrinks halves by 40 % in about
    // 0.1 s; the noisy low bits of 32-bit floats defeat every lossless scheme (ZIP: 13 %
    // for 0.7 s), so those are stored as they are.
    Imf::Header header(width, height, 1, Imath::V2f(0, 0), 1, Imf::INCREASING_Y,
                       type == Imf::HALF ? Imf::PIZ_COMPRESSION : Imf::NO_COMPRESSION);
    Imf::FrameBuffer frame;
    const size_t xStride = 3 * sizeof(T), yStride = xStride * static_cast<size_t>(width);
    const char* const names[3] = {"B", "G", "R"};
    for (int c = 0; c < 3; ++c) {
        header.channels().insert(names[c], Imf::Channel(type));
        frame.insert(names[c], Imf::Slice(type, reinterpret_cast<char*>(const_cast<T*>(bgr + c)), xStride, yStride));
    }
    Imf::OutputFile file(path.c_str(), header);
    file.setFrameBuffer(frame);
    file.writePixels(height);
}

} // namespace

std::string writeExrImage(const std::string& path, const float* bgr, int width, int height, ExrPixelType type)
{
    try {
        if (type == ExrPixelType::Float) {
            writeInterleaved(path, bgr, width, height, Imf::FLOAT);
        } else {
            const std::vector<half> halves(bgr, bgr + 3 * static_cast<size_t>(width) * height);
            writeInterleaved(path, halves.data(), width, height, Imf::HALF);
        }
        return {};
    } catch (const std::exception& e) {
        return e.what();
    }
}

bool exceedsHalf(const float* values, std::size_t count)
{
    // 65520 is where rounding to the nearest half float gives infinity.
    return std::any_of(values, values + count, [](float v) { return std::fabs(v) >= 65520.f; });
}
