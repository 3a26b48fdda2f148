/*
 * Parses a camera file into CameraMode values, and resolves a camera string of the form directory,
 * mode, '@', file to one of them. parseText reads the file line by line into ModeSection records,
 * each holding a name, its header line and its key values with their lines, and refuses syntax
 * problems at once. ModeBuilder then turns each section into a mode, checking the values through
 * ModeKeys and letting the chosen backend configure its own keys. openCameraString checks the
 * file, parses it whole, and returns the requested mode, marked circular when its name ends in
 * "_Cir". Every refusal is an Outcome whose message names the file and, where known, the line.
 */
#include "camera_file.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <variant>

#include "camera_backend.h"
#include "grabber/tm2d.h"
#include "mode_keys.h"
#include "text_values.h"

namespace zrsim {
namespace {

constexpr std::uint32_t maxSide = 8192;
// 16u << 20 is 16777216 pixels, for example 4096 x 4096.
constexpr std::uint64_t maxFramePixels = 16u << 20;
constexpr std::size_t maxIntervals = 64;
constexpr double maxIntervalMs = 10000;
// 1u << 20 bytes, that is 1 MiB.
constexpr std::uintmax_t maxFileBytes = 1u << 20;
const std::string circularSuffix = "_Cir";

// The keys of every mode, whichever camera runs it; each backend owns others.
const char* const sharedKeys[] = {"width",    "height",    "bit_depth",   "bytes_per_pixel",
                                  "sequence", "scene.min", "scene.range", "scene.motion"};

// The backend that owns the key, or null for a shared (or unknown) key.
const CameraBackend* ownerOf(const std::string& key)
{
    // The first backend that lists the key wins.
    for (const CameraBackend* backend : cameraBackends())
        for (const char* k : backend->keys)
            if (key == k)
                return backend;
    return nullptr;
}

// parseText refuses any key that is neither shared nor listed by a backend.
bool knownKey(const std::string& key)
{
    for (const char* k : sharedKeys)
        if (key == k)
            return true;
    return ownerOf(key) != nullptr;
}

bool validModeName(const std::string& name)
{
    if (name.empty() || name.size() >= 256)
        return false;
    // The cast to unsigned char keeps isalnum defined for bytes above 127.
    for (char c : name)
        if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '-' || c == '.'))
            return false;
    return true;
}

// Turns a section into a mode, checking every value; the first problem wins.
class ModeBuilder {
public:
    ModeBuilder(const std::string& file, const ModeSection& s) : keys_(file, s), s_(s) {}

    // The checks run in a fixed order and the first failure is returned. The backend is chosen
    // first, because configure and the later messages need m.backend.
    std::optional<Outcome> build(CameraMode& m)
    {
        m.name = s_.name;
        if (auto failure = chooseBackend(m))
            return failure;
        if (!keys_.integer("width", 1, maxSide, m.width, true) || !keys_.integer("height", 1, maxSide, m.height, true))
            return keys_.failure();
        // Each side may pass on its own while the product does not. For example, 8192 x 8192 is
        // 67108864 pixels, over the limit.
        if (m.framePixels() > maxFramePixels)
            return keys_.value(keys_.lineOf("height"),
                               "a frame of " + std::to_string(m.width) + " x " + std::to_string(m.height) +
                                   " pixels is larger than the " + std::to_string(maxFramePixels) +
                                   " pixels the simulated camera delivers");
        m.widthRegister = m.width;
        m.heightRegister = m.height;
        if (!keys_.integer("bit_depth", 0, 64, m.bitDepth) || !keys_.integer("bytes_per_pixel", 0, 64, m.pixelBytes))
            return keys_.failure();
        if (m.bitDepth != 8)
            return keys_.value(keys_.lineOf("bit_depth"), "bit_depth " + std::to_string(m.bitDepth) +
                                                              " is not supported: the simulated sensor is 8-bit");
        if (m.pixelBytes != 1)
            return keys_.value(keys_.lineOf("bytes_per_pixel"),
                               "bytes_per_pixel " + std::to_string(m.pixelBytes) +
                                   " does not match bit_depth 8, whose pixels take 1 byte");
        // The chosen backend checks and applies its own keys.
        if (auto failure = m.backend->configure(keys_, m))
            return failure;
        // sequence reports through a bool and leaves its refusal in failure_.
        if (!sequence(m))
            return failure_;
        if (!keys_.real("scene.min", 1e-6, 1e12, m.sceneMin) || !keys_.real("scene.range", 1, 1e12, m.sceneRange) ||
            !keys_.integer("scene.motion", 0, 1u << 20, m.sceneMotion))
            return keys_.failure();
        if (auto failure = checkBrightestSignal(m))
            return failure;
        if (m.sceneMotion % 2 != 0)
            return keys_.value(keys_.lineOf("scene.motion"),
                               "scene.motion " + std::to_string(m.sceneMotion) +
                                   " is odd: the Bayer pattern repeats every 2 pixels, "
                                   "so the scene moves by an even number of pixels");
        // Checked last, so a key meant for another camera is reported only once everything else is
        // valid.
        return foreignKey(m);
    }

private:
    // The backend whose selector key the mode gives, else the simulated camera (the
    // one without a selector).
    std::optional<Outcome> chooseBackend(CameraMode& m) const
    {
        // A backend without a selector key is taken as the default only until a backend whose
        // selector key the section gives is found. Two such selector keys in one mode are refused.
        const char* chosenBy = nullptr;
        for (const CameraBackend* backend : cameraBackends()) {
            if (!backend->selectorKey) {
                if (!chosenBy)
                    m.backend = backend;
                continue;
            }
            if (!keys_.find(backend->selectorKey))
                continue;
            if (chosenBy)
                return keys_.value(keys_.lineOf(backend->selectorKey),
                                   std::string(backend->selectorKey) + " and " + chosenBy +
                                       " each choose the camera of mode '" + s_.name + "': give one of them");
            m.backend = backend;
            chosenBy = backend->selectorKey;
        }
        return std::nullopt;
    }

    // A key that sets up another camera than the mode's, which would be ignored.
    std::optional<Outcome> foreignKey(const CameraMode& m) const
    {
        for (const auto& [key, entry] : s_.values) {
            const CameraBackend* owner = ownerOf(key);
            // Shared keys have no owner, and keys of the mode's own backend are skipped.
            if (!owner || owner == m.backend)
                continue;
            // A backend with a selector key is switched on by that key, so the message asks for
            // the selector rather than removal.
            if (owner->selectorKey)
                return keys_.value(entry.second, key + " needs " + owner->selectorKey + ": without it mode '" +
                                                      s_.name + "' runs " + m.backend->describe(m));
            return keys_.value(entry.second, key + " sets " + owner->describe(m) + ", but mode '" + s_.name +
                                                  "' runs " + m.backend->describe(m) + ": remove it" +
                                                  m.backend->foreignKeyAdvice);
        }
        return std::nullopt;
    }

    // Pixels are rendered in float: a signal beyond this would overflow into inf and
    // NaN once noise is added, which no pixel value can be made of.
    std::optional<Outcome> checkBrightestSignal(const CameraMode& m) const
    {
        constexpr double maxSignal = 1e30;
        double longestMs = 0;
        for (double ms : m.shootMs())
            longestMs = std::max(longestMs, ms);
        // For example, scene.min 1e6, scene.range 1e6, gain 1 and a longest shoot of 10000 ms give
        // 1e13, well under the limit.
        const double brightest = m.sceneMin * m.sceneRange * m.gain() * longestMs / 1000;
        if (brightest <= maxSignal)
            return std::nullopt;
        std::ostringstream text;
        text << "mode '" << s_.name << "': its brightest pixel would collect " << brightest
             << " digital numbers (scene.min x scene.range x gain x longest shoot in s), beyond the " << maxSignal
             << " the simulated camera can compute; lower scene.min, scene.range, the gains or the shoot (a pixel "
                "saturates at 255 anyway)";
        return keys_.value(s_.line, text.str());
    }

    // The value is a comma-separated list such as "shoot 10 ms, reset 5". Each item is a kind, a
    // duration and an optional "ms", so "shoot 2.5 ms" becomes a 2.5 ms shoot interval.
    bool sequence(CameraMode& m)
    {
        const auto* entry = keys_.find("sequence");
        if (!entry) {
            failure_ = keys_.value(s_.line, "mode '" + s_.name + "' has no sequence");
            return false;
        }
        const auto& [text, line] = *entry;
        std::istringstream items(text);
        std::string item;
        while (std::getline(items, item, ',')) {
            std::istringstream words(trim(item));
            std::string kind, duration, extra;
            words >> kind >> duration >> extra;
            if ((kind != "shoot" && kind != "reset") || duration.empty() || (!extra.empty() && extra != "ms")) {
                failure_ = keys_.syntax(line, "sequence item '" + trim(item) +
                                            "' is not 'shoot <ms>' or 'reset <ms>'");
                return false;
            }
            auto ms = parseNumber(duration);
            if (!ms) {
                failure_ = keys_.syntax(line, "sequence item '" + trim(item) + "': '" + duration + "' is not a number");
                return false;
            }
            if (*ms <= 0 || *ms > maxIntervalMs) {
                failure_ = keys_.value(line, "sequence item '" + trim(item) +
                                                 "': a duration must be above 0 and at most " +
                                                 std::to_string(int(maxIntervalMs)) + " ms");
                return false;
            }
            m.sequence.push_back({*ms, kind == "shoot" ? TM2_KIND_SHOOT : TM2_KIND_RESET});
        }
        // parseText lets sequence be given empty, so an empty value is reported here, with its
        // line.
        if (m.sequence.empty()) {
            failure_ = keys_.value(line, "sequence is empty: give at least one 'shoot <ms>' interval");
            return false;
        }
        if (m.sequence.size() > maxIntervals) {
            failure_ = keys_.value(line, "sequence has " + std::to_string(m.sequence.size()) +
                                       " intervals; the timing sequencer holds at most " +
                                       std::to_string(maxIntervals));
            return false;
        }
        // At least one shoot interval is needed, since each shoot yields one exposure per run.
        if (m.shootCount() == 0) {
            failure_ = keys_.value(line, "sequence has no shoot interval, so the camera would deliver no frames");
            return false;
        }
        return true;
    }

    ModeKeys keys_;
    const ModeSection& s_;
    Outcome failure_{}; // the sequence's refusal
};

std::variant<std::vector<CameraMode>, Outcome> parseText(const std::string& file, std::istream& in)
{
    std::vector<ModeSection> sections;
    std::string raw;
    for (int lineNo = 1; std::getline(in, raw); ++lineNo) {
        const auto at = [&](const std::string& what) {
            return Outcome{ZR_ERR_CAMERA_SYNTAX, file + ":" + std::to_string(lineNo) + ": " + what};
        };
        // Refused before anything quotes the line: a NUL byte would end the report there.
        if (raw.find('\0') != std::string::npos)
            return at("the line holds a NUL byte; a camera file is plain text");
        // Everything from the first '#' on is a comment.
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
            // The "_Cir" suffix is kept for the circular variant, which openCameraString strips to
            // find the base mode.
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
        // An empty sequence is let through so that sequence() reports it with its own message.
        if (value.empty() && key != "sequence")
            return at("'" + key + "' has no value");
        auto& values = sections.back().values;
        // Each key may appear only once per mode; the message points at the first occurrence.
        if (values.count(key))
            return at("'" + key + "' is given twice in mode '" + sections.back().name + "' (first on line " +
                      std::to_string(values[key].second) + ")");
        values[key] = {value, lineNo};
    }
    if (sections.empty())
        return Outcome{ZR_ERR_CAMERA_SYNTAX, file + ": the file defines no camera mode"};
    std::vector<CameraMode> modes(sections.size());
    // Sections are built in file order, and the first that fails ends the parse.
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
    // With ec set on failure, file_size returns the largest uintmax_t, which is also refused here.
    if (std::filesystem::file_size(path, ec) > maxFileBytes)
        return fail(ZR_ERR_CAMERA_FILE, "camera file '" + path + "' is larger than 1 MiB: not a camera file");
    std::ifstream in(path);
    if (!in)
        return fail(ZR_ERR_CAMERA_FILE, "camera file '" + path + "' cannot be read");
    auto parsed = parseText(path, in);
    if (auto* failure = std::get_if<Outcome>(&parsed))
        return fail(failure->status, failure->why);
    auto& modes = std::get<std::vector<CameraMode>>(parsed);

    bool circular = false;
    // For example, "Fast_Cir" looks up mode "Fast", marks it circular, and restores the suffix on
    // the returned name.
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
    // The message quotes the mode name as given, suffix included, and lists every mode the file
    // defines.
    return fail(ZR_ERR_CAMERA_MODE, path + ": no camera mode '" + last.substr(0, at) + "'; the file has " + known +
                                         " (each also as <mode>_Cir)");
}

} // namespace zrsim
