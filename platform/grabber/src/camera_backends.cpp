// The table of camera backends. Adding one takes a folder of its own (its
// FrameSource and its CameraBackend entry, built into grabber_sdk from
// platform/CMakeLists.txt) and one line here.
#include "camera_backend.h"
#include "virtual_system.h"

namespace zrsim {

// Each defined beside its frame source.
extern const CameraBackend simulatedCamera; // src/simulated_camera.cpp
extern const CameraBackend genicamCamera;   // platform/genicam/genicam_backend.cpp

std::span<const CameraBackend* const> cameraBackends()
{
    static const CameraBackend* const table[] = {&simulatedCamera, &genicamCamera};
    return table;
}

std::shared_ptr<const FrameSource> openBoardSource(KxBoard board)
{
    const auto b = VirtualSystem::instance().lookup(board);
    return b ? std::shared_ptr<const FrameSource>(b, &b->source()) : nullptr;
}

} // namespace zrsim
