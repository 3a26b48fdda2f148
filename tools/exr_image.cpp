#include "exr_image.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <exception>
#include <vector>

#include <ImfChannelList.h>
#include <ImfFrameBuffer.h>
#include <ImfHeader.h>
#include <ImfOutputFile.h>
#include <ImfStdIO.h>
#include <half.h>

#include "file_output.h"

namespace {

// Encodes interleaved B, G, R samples of type T, whose OpenEXR pixel type is `type`
// (OpenEXR converts nothing on output: the memory must be of the file's type).
template <typename T>
void encodeInterleaved(Imf::OStream& out, const T* bgr, int width, int height, Imf::PixelType type)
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
    Imf::OutputFile file(out, header);
    file.setFrameBuffer(frame);
    file.writePixels(height);
}

} // namespace

std::string writeExrImage(const std::string& path, const float* bgr, int width, int height, ExrPixelType type)
{
    // Encoded in memory first, so that the file is written whole or not at all.
    std::string encoded;
    try {
        Imf::StdOSStream out;
        if (type == ExrPixelType::Float) {
            encodeInterleaved(out, bgr, width, height, Imf::FLOAT);
        } else {
            const std::vector<half> halves(bgr, bgr + 3 * static_cast<size_t>(width) * height);
            encodeInterleaved(out, halves.data(), width, height, Imf::HALF);
        }
        encoded = out.str();
    } catch (const std::exception& e) {
        return e.what();
    }
    if (!writeWholeFile(path, encoded.data(), encoded.size(), false))
        return std::strerror(errno);
    return {};
}

bool exceedsHalf(const float* values, std::size_t count)
{
    // 65520 is where rounding to the nearest half float gives infinity.
    return std::any_of(values, values + count, [](float v) { return std::fabs(v) >= 65520.f; });
}
