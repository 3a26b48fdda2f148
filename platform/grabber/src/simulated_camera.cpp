// The simulated camera as a camera backend: its camera-file keys (CoaXPress
// registers, noise, sensor response) and its frames, rendered ahead into a FrameBank.
#include <sstream>

#include "camera_backend.h"
#include "frame_bank.h"
#include "response_table.h"
#include "text_values.h"
#include "virtual_system.h"

namespace zrsim {
namespace {

// The camera-file keys this backend handles, passed to it through its CameraBackend entry.
const char* const simulatedKeys[] = {"cxp.width",      "cxp.height",         "cxp.analog_gain",
                                     "cxp.digital_gain", "cxp.exposure_mode", "noise.shot",
                                     "noise.read",     "noise.seed",         "sensor.response",
                                     "sensor.black_level", "sensor.white_level"};

std::string describe(const CameraMode&) { return "the simulated camera"; }

// The sensor's levels and response curve; a table is read from its file here, so
// that every defect in it refuses the file at open.
std::optional<Outcome> configureSensor(ModeKeys& keys, SensorResponse& sensor)
{
    // A failed read leaves its outcome in keys.failure(), which is returned as is.
    if (!keys.integer("sensor.black_level", 0, 254, sensor.blackLevel) ||
        !keys.integer("sensor.white_level", 1, 255, sensor.whiteLevel))
        return keys.failure();
    // The ranges alone allow equal levels (for example 200 and 200), so this check refuses a white
    // level not above the black one.
    if (sensor.whiteLevel <= sensor.blackLevel)
        return keys.value(keys.lineOf("sensor.white_level"),
                          "sensor.white_level " + std::to_string(sensor.whiteLevel) +
                              " is not above sensor.black_level " + std::to_string(sensor.blackLevel) +
                              ": the sensor needs room between dark and saturated");
    const auto* entry = keys.find("sensor.response");
    // Without the key the sensor keeps the curve it already has.
    if (!entry)
        return std::nullopt;
    const auto& [text, line] = *entry;
    std::istringstream words(text);
    std::string curve, argument, extra;
    // At most three words are read; the third only serves to refuse extra text after 'gamma <g>'.
    words >> curve >> argument >> extra;
    // 'linear' followed by any word falls through to the syntax error at the end.
    if (curve == "linear" && argument.empty())
        return std::nullopt;
    if (curve == "gamma" && !argument.empty() && extra.empty()) {
        auto g = parseNumber(argument);
        if (!g)
            return keys.syntax(line, "sensor.response gamma '" + argument + "' is not a number");
        if (*g < 0.1 || *g > 10)
            return keys.value(line, "sensor.response gamma " + argument + " is out of range (0.1 to 10)");
        sensor.curve = SensorResponse::Curve::gamma;
        sensor.gamma = *g;
        return std::nullopt;
    }
    if (curve == "table" && !argument.empty()) {
        // The rest of the value is the path, spaces and all.
        const std::string& file = keys.file();
        // The path is cut from the raw text after the word 'table' and trimmed, so it keeps inner
        // spaces, while argument holds only its first word.
        const std::string name = trim(text.substr(text.find("table") + 5));
        // A relative name is resolved against the camera file's directory: file 'modes/a.cam' with
        // name 'r.txt' gives 'modes/r.txt'. A file with no '/' makes rfind return npos, npos + 1
        // wraps to 0, and the name is used as is.
        const std::string path = name.front() == '/' ? name : file.substr(0, file.rfind('/') + 1) + name;
        // The prefix names the camera file, its line and the path, so every message about the
        // table points back to the key.
        auto read = readResponseTable(path, file + ":" + std::to_string(line) + ": sensor.response table '" +
                                                path + "'");
        if (read.status != ZR_OK)
            return Outcome{read.status, read.message};
        sensor.curve = SensorResponse::Curve::table;
        sensor.table = std::move(read.points);
        return std::nullopt;
    }
    return keys.syntax(line, "sensor.response '" + text + "' is not 'linear', 'gamma <g>' or 'table <file>'");
}

std::optional<Outcome> configure(ModeKeys& keys, CameraMode& m)
{
    const std::uint32_t u32 = 0xFFFFFFFFu;
    // Each register accepts the full unsigned 32-bit range.
    if (!keys.integer("cxp.width", 0, u32, m.widthRegister) || !keys.integer("cxp.height", 0, u32, m.heightRegister) ||
        !keys.integer("cxp.analog_gain", 0, u32, m.analogGain) ||
        !keys.integer("cxp.digital_gain", 0, u32, m.digitalGain) ||
        !keys.integer("cxp.exposure_mode", 0, u32, m.exposureMode) ||
        !keys.real("noise.shot", 0, 1000, m.shotNoise) || !keys.real("noise.read", 0, 1000, m.readNoise))
        return keys.failure();
    if (const auto* seed = keys.find("noise.seed")) {
        auto v = parseInteger(seed->first);
        // The seed is parsed as a signed whole number, so a negative one is refused here rather
        // than wrapped.
        if (!v || *v < 0)
            return keys.syntax(seed->second, "noise.seed '" + seed->first + "' is not a whole number from 0 up");
        m.seed = std::uint64_t(*v);
    }
    return configureSensor(keys, m.sensor);
}

OpenedSource open(CameraMode& mode)
{
    // The size is checked before anything is rendered. The >> 20 turns bytes into MiB for the
    // message, so a mode needing 3 GiB reports 3072.
    const std::uint64_t bankBytes = FrameBank::minimumBytes(mode);
    if (bankBytes > FrameBank::maximumBytes)
        return fail(ZR_ERR_CAMERA_VALUE, "camera mode '" + mode.name + "' needs " + std::to_string(bankBytes >> 20) +
                                             " MiB of frames rendered ahead; the simulated camera holds " +
                                             std::to_string(FrameBank::maximumBytes >> 20) + " MiB");
    // May hand back the bank already rendered for a mode with the same key.
    return VirtualSystem::instance().bankFor(mode);
}

} // namespace

// describe names the backend, configure reads its keys and open yields its frame bank.
extern const CameraBackend simulatedCamera{nullptr, simulatedKeys, describe, "", configure, open};

} // namespace zrsim
