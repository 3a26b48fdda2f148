// What Aravis's fake camera shows when a board opens it: the mode's scene (standing
// still) in Bayer GB8, each pixel radiance x exposure time x the mode's gain, without
// noise, so that results can be checked against the scene's true radiance. Each
// exposure time is rendered once; later frames of that exposure are copies.
#pragma once

#include <arv.h>

#include <cstdint>
#include <map>
#include <mutex>
#include <vector>

#include "camera_mode.h"
#include "scene.h"

namespace zrsim {

class FakeScene {
public:
    explicit FakeScene(const CameraMode& mode);

    const Scene& scene() const { return scene_; }
    // Installs the scene as the camera's fill pattern; it must outlive the camera's stream.
    void install(ArvFakeCamera* camera);

private:
    static void fill(ArvBuffer* buffer, void* self, guint32 exposureUs, guint32 gain, ArvPixelFormat format);
    const std::vector<std::uint8_t>& frame(guint32 exposureUs);

    static CameraMode still(CameraMode mode);

    const CameraMode mode_;
    const Scene scene_;
    std::mutex mutex_;
    std::map<guint32, std::vector<std::uint8_t>> frames_; // by exposure time, µs
};

} // namespace zrsim
