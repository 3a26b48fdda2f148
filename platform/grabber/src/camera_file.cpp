#include "camera_file.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <variant>

#include "grabber/tm2d.h"
#include "response_table.h"
#include "text_values.h"

namespace zrsim {
namespace {

constexpr std::uint32_t maxSide = 8192;
constexpr std::uint64_t maxFramePixels = 16u << 20;
constexpr std::size_t maxIntervals = 64;
constexpr double maxIntervalMs = 10000;
constexpr std::uintmax_t maxFileBytes = 1u << 20;
const std::string circularSuffix = "_Cir";

struct Failure {
    ZRStatus status;
    std::string message;
};

bool validModeName(const std::string& name)
{
    if (name.empty() || name.size() >= 256)
        return false;
    for (char c : name)
        if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '-' || c == '.'))
            return false;
    return true;
}

std::optional<long long> parseInteger(const std::string& text)
{
    long long v = 0;
    const char* begin = text.data();
    const char* end = begin + text.size();
    int base = 10;
    if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        begin += 2;
        base = 16;
    }
    auto [p, ec] = std::from_chars(begin, end, v, base);
    if (ec != std::errc() || p != end || begin == end)
        return std::nullopt;
    return v;
}

// One mode section as written, before its values are checked together.
struct Section {
    std::string name;
    int line = 0;
    std::map<std::string, std::pair<std::string, int>> values; // key -> (value, line)
};

const char* const knownKeys[] = {"width", "height", "bit_depth", "bytes_per_pixel", "cxp.width",
                                 "cxp.height", "cxp.analog_gain", "cxp.digital_gain", "cxp.exposure_mode",
                                 "sequence", "scene.min", "scene.range", "scene.motion", "noise.shot",
                                 "noise.read", "noise.seed", "genicam.device", "genicam.pixel_format",
                                 "genicam.offset_x", "genicam.offset_y", "genicam.gain",
                                 "sensor.response", "sensor.black_level", "sensor.white_level"};

bool knownKey(const std::string& key)
{
    for (const char* k : knownKeys)
        if (key == k)
            return true;
    return false;
}

// Turns a section into a mode, checking every value; the first problem wins.
class ModeBuilder {
public:
    ModeBuilder(const std::string& file, const Section& s) : file_(file), s_(s) {}

    std::optional<Failure> build(CameraMode& m)
    {
        m.name = s_.name;
        if (!integer("width", 1, maxSide, m.width, true) || !integer("height", 1, maxSide, m.height, true))
            return failure_;
        if (m.framePixels() > maxFramePixels)
            return value(s_.values.at("height").second,
                         "a frame of " + std::to_string(m.width) + " x " + std::to_string(m.height) +
                             " pixels is larger than the " + std::to_string(maxFramePixels) +
                             " pixels the simulated camera delivers");
        m.widthRegister = m.width;
        m.heightRegister = m.height;
        if (!integer("bit_depth", 0, 64, m.bitDepth) || !integer("bytes_per_pixel", 0, 64, m.pixelBytes))
            return failure_;
        if (m.bitDepth != 8)
            return value(lineOf("bit_depth"), "bit_depth " + std::to_string(m.bitDepth) +
                                                  " is not supported: the simulated sensor is 8-bit");
        if (m.pixelBytes != 1)
            return value(lineOf("bytes_per_pixel"), "bytes_per_pixel " + std::to_string(m.pixelBytes) +
                                                        " does not match bit_depth 8, whose pixels take 1 byte");
        const std::uint32_t u32 = 0xFFFFFFFFu;
        if (!integer("cxp.width", 0, u32, m.widthRegister) || !integer("cxp.height", 0, u32, m.heightRegister) ||
            !integer("cxp.analog_gain", 0, u32, m.analogGain) ||
            !integer("cxp.digital_gain", 0, u32, m.digitalGain) ||
            !integer("cxp.exposure_mode", 0, u32, m.exposureMode))
            return failure_;
        if (!sequence(m) || !real("scene.min", 1e-6, 1e12, m.sceneMin) ||
            !real("scene.range", 1, 1e12, m.sceneRange) || !integer("scene.motion", 0, 1u << 20, m.sceneMotion) ||
            !real("noise.shot", 0, 1000, m.shotNoise) || !real("noise.read", 0, 1000, m.readNoise))
            return failure_;
        if (auto failure = checkBrightestSignal(m))
            return failure;
        if (m.sceneMotion % 2 != 0)
            return value(lineOf("scene.motion"), "scene.motion " + std::to_string(m.sceneMotion) +
                                                     " is odd: the Bayer pattern repeats every 2 pixels, "
                                                     "so the scene moves by an even number of pixels");
        if (auto seed = s_.values.find("noise.seed"); seed != s_.values.end()) {
            auto v = parseInteger(seed->second.first);
            if (!v || *v < 0)
                return syntax(seed->second.second, "noise.seed '" + seed->second.first +
                                                        "' is not a whole number from 0 up");
            m.seed = std::uint64_t(*v);
        }
        if (auto failure = sensor(m.sensor))
            return failure;
        return genicam(m);
    }

private:
    static bool startsWith(const std::string& key, const char* prefix) { return key.rfind(prefix, 0) == 0; }

    // The keys of a mode that runs a GenICam camera; without genicam.device, none of
    // them may appear.
    std::optional<Failure> genicam(CameraMode& m)
    {
        auto device = s_.values.find("genicam.device");
        if (device == s_.values.end()) {
            for (const auto& [key, entry] : s_.values)
                if (startsWith(key, "genicam."))
                    return value(entry.second, key + " needs genicam.device: without it mode '" + s_.name +
                                                    "' runs the simulated camera");
            return std::nullopt;
        }
        m.genicam.device = device->second.first;
        for (const auto& [key, entry] : s_.values)
            if (startsWith(key, "cxp.") || startsWith(key, "noise.") || startsWith(key, "sensor."))
                return value(entry.second, key + " sets the simulated camera, but mode '" + s_.name +
                                                "' runs the GenICam camera '" + m.genicam.device +
                                                "': remove it (genicam.gain sets the camera's gain)");
        if (auto format = s_.values.find("genicam.pixel_format");
            format != s_.values.end() && format->second.first != "BayerGB8")
            return value(format->second.second,
                          "genicam.pixel_format " + format->second.first +
                              " is not supported: the station demosaics colour frames in the Bayer GB8 layout "
                              "only; set BayerGB8 and a camera that offers it");
        if (!integer("genicam.offset_x", 0, maxSide, m.genicam.offsetX) ||
            !integer("genicam.offset_y", 0, maxSide, m.genicam.offsetY))
            return failure_;
        for (const char* key : {"genicam.offset_x", "genicam.offset_y"})
            if (auto offset = s_.values.find(key);
                offset != s_.values.end() && *parseInteger(offset->second.first) % 2 != 0)
                return value(offset->second.second, std::string(key) + " " + offset->second.first +
                                                        " is odd: it would shift the Bayer pattern away from GB; "
                                                        "give an even offset");
        double gain = 0;
        if (s_.values.count("genicam.gain")) {
            if (!real("genicam.gain", -1000, 1000, gain))
                return failure_;
            m.genicam.gain = gain;
        }
        return std::nullopt;
    }

    // The sensor's levels and response curve; a table is read from its file here, so
    // that every defect in it refuses the file at open.
    std::optional<Failure> sensor(SensorResponse& sensor)
    {
        if (!integer("sensor.black_level", 0, 254, sensor.blackLevel) ||
            !integer("sensor.white_level", 1, 255, sensor.whiteLevel))
            return failure_;
        if (sensor.whiteLevel <= sensor.blackLevel)
            return value(lineOf("sensor.white_level"),
                         "sensor.white_level " + std::to_string(sensor.whiteLevel) +
                             " is not above sensor.black_level " + std::to_string(sensor.blackLevel) +
                             ": the sensor needs room between dark and saturated");
        auto it = s_.values.find("sensor.response");
        if (it == s_.values.end())
            return std::nullopt;
        const auto& [text, line] = it->second;
        std::istringstream words(text);
        std::string curve, argument, extra;
        words >> curve >> argument >> extra;
        if (curve == "linear" && argument.empty())
            return std::nullopt;
        if (curve == "gamma" && !argument.empty() && extra.empty()) {
            auto g = parseNumber(argument);
            if (!g)
                return syntax(line, "sensor.response gamma '" + argument + "' is not a number");
            if (*g < 0.1 || *g > 10)
                return value(line, "sensor.response gamma " + argument + " is out of range (0.1 to 10)");
            sensor.curve = SensorResponse::Curve::gamma;
            sensor.gamma = *g;
            return std::nullopt;
        }
        if (curve == "table" && !argument.empty()) {
            // The rest of the value is the path, spaces and all.
            const std::string name = trim(text.substr(text.find("table") + 5));
            const std::string path = name.front() == '/' ? name : file_.substr(0, file_.rfind('/') + 1) + name;
            auto read = readResponseTable(path, file_ + ":" + std::to_string(line) + ": sensor.response table '" +
                                                    path + "'");
            if (read.status != ZR_OK)
                return Failure{read.status, read.message};
            sensor.curve = SensorResponse::Curve::table;
            sensor.table = std::move(read.points);
            return std::nullopt;
        }
        return syntax(line, "sensor.response '" + text + "' is not 'linear', 'gamma <g>' or 'table <file>'");
    }

    // Pixels are rendered in float: a signal beyond this would overflow into inf and
    // NaN once noise is added, which no pixel value can be made of.
    std::optional<Failure> checkBrightestSignal(const CameraMode& m) const
    {
        constexpr double maxSignal = 1e30;
        double longestMs = 0;
        for (double ms : m.shootMs())
            longestMs = std::max(longestMs, ms);
        const double brightest = m.sceneMin * m.sceneRange * m.gain() * longestMs / 1000;
        if (brightest <= maxSignal)
            return std::nullopt;
        std::ostringstream text;
        text << "mode '" << s_.name << "': its brightest pixel would collect " << brightest
             << " digital numbers (scene.min x scene.range x gain x longest shoot in s), beyond the " << maxSignal
             << " the simulated camera can compute; lower scene.min, scene.range, the gains or the shoot (a pixel "
                "saturates at 255 anyway)";
        return value(s_.line, text.str());
    }

    int lineOf(const std::string& key) const
    {
        auto it = s_.values.find(key);
        return it == s_.values.end() ? s_.line : it->second.second;
    }

    Failure at(ZRStatus status, int line, const std::string& what) const
    {
        return {status, file_ + ":" + std::to_string(line) + ": " + what};
    }
    Failure value(int line, const std::string& what) const { return at(ZR_ERR_CAMERA_VALUE, line, what); }
    Failure syntax(int line, const std::string& what) const { return at(ZR_ERR_CAMERA_SYNTAX, line, what); }

    template <class T>
    bool integer(const char* key, long long lo, long long hi, T& out, bool required = false)
    {
        auto it = s_.values.find(key);
        if (it == s_.values.end()) {
            if (required)
                failure_ = value(s_.line, "mode '" + s_.name + "' has no " + key);
            return !required;
        }
        const auto& [text, line] = it->second;
        auto v = parseInteger(text);
        if (!v) {
            failure_ = syntax(line, std::string(key) + " '" + text + "' is not a whole number");
            return false;
        }
        if (*v < lo || *v > hi) {
            failure_ = value(line, std::string(key) + " " + text + " is out of range (" + std::to_string(lo) +
                                       " to " + std::to_string(hi) + ")");
            return false;
        }
        out = T(*v);
        return true;
    }

    bool real(const char* key, double lo, double hi, double& out)
    {
        auto it = s_.values.find(key);
        if (it == s_.values.end())
            return true;
        const auto& [text, line] = it->second;
        auto v = parseNumber(text);
        if (!v) {
            failure_ = syntax(line, std::string(key) + " '" + text + "' is not a number");
            return false;
        }
        if (*v < lo || *v > hi) {
            std::ostringstream range;
            range << lo << " to " << hi;
            failure_ = value(line, std::string(key) + " " + text + " is out of range (" + range.str() + ")");
            return false;
        }
        out = *v;
        return true;
    }

    bool sequence(CameraMode& m)
    {
        auto it = s_.values.find("sequence");
        if (it == s_.values.end()) {
            failure_ = value(s_.line, "mode '" + s_.name + "' has no sequence");
            return false;
        }
        const auto& [text, line] = it->second;
        std::istringstream items(text);
        std::string item;
        while (std::getline(items, item, ',')) {
            std::istringstream words(trim(item));
            std::string kind, duration, extra;
            words >> kind >> duration >> extra;
            if ((kind != "shoot" && kind != "reset") || duration.empty() || (!extra.empty() && extra != "ms")) {
                failure_ = syntax(line, "sequence item '" + trim(item) +
                                            "' is not 'shoot <ms>' or 'reset <ms>'");
                return false;
            }
            auto ms = parseNumber(duration);
            if (!ms) {
                failure_ = syntax(line, "sequence item '" + trim(item) + "': '" + duration + "' is not a number");
                return false;
            }
            if (*ms <= 0 || *ms > maxIntervalMs) {
                failure_ = value(line, "sequence item '" + trim(item) + "': a duration must be above 0 and at most " +
                                           std::to_string(int(maxIntervalMs)) + " ms");
                return false;
            }
            m.sequence.push_back({*ms, kind == "shoot" ? TM2_KIND_SHOOT : TM2_KIND_RESET});
        }
        if (m.sequence.empty()) {
            failure_ = value(line, "sequence is empty: give at least one 'shoot <ms>' interval");
            return false;
        }
        if (m.sequence.size() > maxIntervals) {
            failure_ = value(line, "sequence has " + std::to_string(m.sequence.size()) +
                                       " intervals; the timing sequencer holds at most " +
                                       std::to_string(maxIntervals));
            return false;
        }
        if (m.shootCount() == 0) {
            failure_ = value(line, "sequence has no shoot interval, so the camera would deliver no frames");
            return false;
        }
        return true;
    }

    const std::string& file_;
    const Section& s_;
    Failure failure_{};
};

std::variant<std::vector<CameraMode>, Failure> parseText(const std::string& file, std::istream& in)
{
    std::vector<Section> sections;
    std::string raw;
    for (int lineNo = 1; std::getline(in, raw); ++lineNo) {
        const auto at = [&](const std::string& what) {
            return Failure{ZR_ERR_CAMERA_SYNTAX, file + ":" + std::to_string(lineNo) + ": " + what};
        };
        // Refused before anything quotes the line: a NUL byte would end the report there.
        if (raw.find('\0') != std::string::npos)
            return at("the line holds a NUL byte; a camera file is plain text");
        const std::string line = trim(raw.substr(0, raw.find('#')));
        if (line.empty())
            continue;
        if (line.front() == '[') {
            if (line.back() != ']')
                return at("mode header '" + line + "' lacks its closing ']'");
            const std::string name = trim(line.substr(1, line.size() - 2));
            if (!validModeName(name))
                return at("mode name '" + name +
                          "' must be 1 to 255 letters, digits, '_', '-' or '.'");
            if (name.size() >= circularSuffix.size() &&
                name.compare(name.size() - circularSuffix.size(), circularSuffix.size(), circularSuffix) == 0)
                return at("mode name '" + name + "' ends in '_Cir', which names the circular variant "
                          "every mode gets by itself");
            for (const auto& s : sections)
                if (s.name == name)
                    return at("mode '" + name + "' is defined twice (first on line " + std::to_string(s.line) + ")");
            sections.push_back({name, lineNo, {}});
            continue;
        }
        const auto eq = line.find('=');
        if (eq == std::string::npos)
            return at("expected 'key = value', '[ModeName]' or a comment, found '" + line + "'");
        const std::string key = trim(line.substr(0, eq));
        const std::string value = trim(line.substr(eq + 1));
        if (sections.empty())
            return at("'" + key + "' comes before any mode: start a mode with [ModeName]");
        if (!knownKey(key))
            return at("unknown key '" + key + "'");
        if (value.empty() && key != "sequence")
            return at("'" + key + "' has no value");
        auto& values = sections.back().values;
        if (values.count(key))
            return at("'" + key + "' is given twice in mode '" + sections.back().name + "' (first on line " +
                      std::to_string(values[key].second) + ")");
        values[key] = {value, lineNo};
    }
    if (sections.empty())
        return Failure{ZR_ERR_CAMERA_SYNTAX, file + ": the file defines no camera mode"};
    std::vector<CameraMode> modes(sections.size());
    for (std::size_t i = 0; i < sections.size(); ++i)
        if (auto failure = ModeBuilder(file, sections[i]).build(modes[i]))
            return *failure;
    return modes;
}

} // namespace

ModeLookup openCameraString(const std::string& cameraString)
{
    const auto fail = [](ZRStatus status, std::string message) {
        ModeLookup r;
        r.status = status;
        r.message = std::move(message);
        return r;
    };
    const auto slash = cameraString.rfind('/');
    const std::string directory = slash == std::string::npos ? "" : cameraString.substr(0, slash + 1);
    const std::string last = cameraString.substr(directory.size());
    const auto at = last.find('@');
    if (at == std::string::npos || at == 0 || at + 1 == last.size())
        return fail(ZR_ERR_CAMERA_STRING, "camera string '" + cameraString +
                                              "' is not 'directory/' + mode + '@' + file name");
    std::string modeName = last.substr(0, at);
    const std::string path = directory + last.substr(at + 1);

    std::error_code ec;
    if (!std::filesystem::is_regular_file(path, ec))
        return fail(ZR_ERR_CAMERA_FILE, "camera file '" + path + "' does not exist or is not a file");
    if (std::filesystem::file_size(path, ec) > maxFileBytes)
        return fail(ZR_ERR_CAMERA_FILE, "camera file '" + path + "' is larger than 1 MiB: not a camera file");
    std::ifstream in(path);
    if (!in)
        return fail(ZR_ERR_CAMERA_FILE, "camera file '" + path + "' cannot be read");
    auto parsed = parseText(path, in);
    if (auto* failure = std::get_if<Failure>(&parsed))
        return fail(failure->status, failure->message);
    auto& modes = std::get<std::vector<CameraMode>>(parsed);

    bool circular = false;
    if (modeName.size() > circularSuffix.size() &&
        modeName.compare(modeName.size() - circularSuffix.size(), circularSuffix.size(), circularSuffix) == 0) {
        circular = true;
        modeName.resize(modeName.size() - circularSuffix.size());
    }
    for (auto& m : modes)
        if (m.name == modeName) {
            ModeLookup r;
            r.mode = std::move(m);
            r.mode.circular = circular;
            if (circular)
                r.mode.name += circularSuffix;
            return r;
        }
    std::string known;
    for (const auto& m : modes)
        known += (known.empty() ? "" : ", ") + m.name;
    return fail(ZR_ERR_CAMERA_MODE, path + ": no camera mode '" + last.substr(0, at) + "'; the file has " + known +
                                         " (each also as <mode>_Cir)");
}

} // namespace zrsim
