#include "fake_scene.h"

#include <cstring>

namespace zrsim {

CameraMode FakeScene::still(CameraMode mode)
{
    // The fill pattern is told the exposure, not the set: the scene cannot move.
    mode.sceneMotion = 0;
    return mode;
}

FakeScene::FakeScene(const CameraMode& mode) : mode_(still(mode)), scene_(mode_) {}

void FakeScene::install(ArvFakeCamera* camera) { arv_fake_camera_set_fill_pattern(camera, &FakeScene::fill, this); }

const std::vector<std::uint8_t>& FakeScene::frame(guint32 exposureUs)
{
    auto& pixels = frames_[exposureUs];
    if (!pixels.empty())
        return pixels;
    pixels.resize(mode_.framePixels());
    const auto& column = scene_.columnRadiance();
    const double scale = exposureUs / 1e6 * mode_.gain();
    for (std::uint32_t y = 0; y < mode_.height; ++y)
        for (std::uint32_t x = 0; x < mode_.width; ++x) {
            const double v = column[x] * scene_.tint(Scene::bayerChannel(x, y), y) * scale;
            pixels[std::size_t(y) * mode_.width + x] = v >= 255 ? 255 : std::uint8_t(v + 0.5);
        }
    return pixels;
}

void FakeScene::fill(ArvBuffer* buffer, void* self, guint32 exposureUs, guint32, ArvPixelFormat format)
{
    auto& scene = *static_cast<FakeScene*>(self);
    // The board refuses any other format at open; a frame of another one stays as it is.
    if (format != ARV_PIXEL_FORMAT_BAYER_GB_8 || std::uint32_t(arv_buffer_get_image_width(buffer)) != scene.mode_.width ||
        std::uint32_t(arv_buffer_get_image_height(buffer)) != scene.mode_.height)
        return;
    std::lock_guard lock(scene.mutex_);
    const auto& pixels = scene.frame(exposureUs);
    std::memcpy(const_cast<void*>(arv_buffer_get_data(buffer, nullptr)), pixels.data(), pixels.size());
}

} // namespace zrsim
