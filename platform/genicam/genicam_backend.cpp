// GenICam cameras as a camera backend: the genicam.* keys of a camera file, and the
// opening of the camera a mode names (GenicamSource).
#include "camera_backend.h"
#include "genicam_source.h"

namespace zrsim {
namespace {

const char* const genicamKeys[] = {"genicam.device", "genicam.pixel_format", "genicam.offset_x", "genicam.offset_y",
                                   "genicam.gain"};

// As far as the largest frame side a camera file allows.
constexpr std::uint32_t maxOffset = 8192;

std::string describe(const CameraMode& mode) { return "the GenICam camera '" + mode.genicam.device + "'"; }

std::optional<Outcome> configure(ModeKeys& keys, CameraMode& m)
{
    m.genicam.device = keys.find("genicam.device")->first;
    if (const auto* format = keys.find("genicam.pixel_format"); format && format->first != "BayerGB8")
        return keys.value(format->second,
                          "genicam.pixel_format " + format->first +
                              " is not supported: the station demosaics colour frames in the Bayer GB8 layout "
                              "only; set BayerGB8 and a camera that offers it");
    if (!keys.integer("genicam.offset_x", 0, maxOffset, m.genicam.offsetX) ||
        !keys.integer("genicam.offset_y", 0, maxOffset, m.genicam.offsetY))
        return keys.failure();
    for (const char* key : {"genicam.offset_x", "genicam.offset_y"})
        if (const auto* offset = keys.find(key); offset && *parseInteger(offset->first) % 2 != 0)
            return keys.value(offset->second, std::string(key) + " " + offset->first +
                                                  " is odd: it would shift the Bayer pattern away from GB; "
                                                  "give an even offset");
    double gain = 0;
    if (keys.find("genicam.gain")) {
        if (!keys.real("genicam.gain", -1000, 1000, gain))
            return keys.failure();
        m.genicam.gain = gain;
    }
    return std::nullopt;
}

OpenedSource open(CameraMode& mode)
{
    auto opened = GenicamSource::open(mode);
    if (auto* refused = std::get_if<Outcome>(&opened))
        return *refused;
    auto camera = std::get<std::shared_ptr<GenicamSource>>(std::move(opened));
    // The board's timing sequence, and so its readout, holds the exposure times the
    // camera applies: the station merges with what was shot.
    mode.setShootMs(camera->shootMs());
    return camera;
}

} // namespace

extern const CameraBackend genicamCamera{"genicam.device", genicamKeys, describe,
                                         " (genicam.gain sets the camera's gain)", configure, open};

} // namespace zrsim
