#include "capture_parameters.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <sstream>

#include "small_file.h"

namespace {

bool parseInt(const std::string& text, int& out)
{
    errno = 0;
    char* end = nullptr;
    const long v = std::strtol(text.c_str(), &end, 10);
    if (end == text.c_str() || errno == ERANGE || v < INT_MIN || v > INT_MAX)
        return false;
    for (; *end; ++end)
        if (*end != ' ' && *end != '\t' && *end != '\r')
            return false;
    out = static_cast<int>(v);
    return true;
}

} // namespace

ParametersLoad loadParameters(const std::string& path, CaptureParameters& parameters)
{
    ParametersLoad result;
    const auto text = readSmallFile(path, maxParametersFileBytes);
    if (!text)
        return result;
    result.opened = true;

    // A value is everything after the first "=" up to the end of its line, so values
    // may hold blanks and "=" signs. Blank lines separate groups and mean nothing.
    struct Entry {
        std::string value;
        int line = 0;
        int repeatLine = 0;  // the first line that gives the key again, 0 if none
    };
    std::map<std::string, Entry> entries;
    std::istringstream in(*text);
    std::string line;
    for (int lineNo = 1; std::getline(in, line); ++lineNo) {
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        const auto eq = line.find('=');
        if (eq == std::string::npos)
            continue;
        const auto [it, first] = entries.try_emplace(line.substr(0, eq), Entry{line.substr(eq + 1), lineNo});
        if (!first && it->second.repeatLine == 0)
            it->second.repeatLine = lineNo;
    }

    CaptureParameters read = parameters;
    // The value of `key` when it may be taken: a NUL byte would cut it short wherever
    // it is used as a C string (a save directory that is another directory).
    auto find = [&](const char* key) -> const std::string* {
        auto it = entries.find(key);
        if (it == entries.end())
            return nullptr;
        const Entry& e = it->second;
        if (e.repeatLine)
            result.repeatedKeys.push_back({key, e.repeatLine});
        if (e.value.find('\0') != std::string::npos) {
            result.nulValues.push_back({key, e.line});
            return nullptr;
        }
        return &e.value;
    };
    auto takeString = [&](const char* key, std::string& field) {
        const std::string* value = find(key);
        if (!value)
            return;
        if (value->size() > maxParameterStringBytes)
            result.refusedKeys.push_back(key);
        else
            field = *value;
    };
    auto takeInt = [&](const char* key, int& field) {
        const std::string* value = find(key);
        if (value && !parseInt(*value, field))
            result.refusedKeys.push_back(key);
    };
    takeString("saveDirectory", read.saveDirectory);
    takeString("cameraFile", read.cameraFile);
    takeString("cameraMode", read.cameraMode);
    takeInt("loadSensorTransfer", read.loadSensorTransfer);
    takeInt("useDVP", read.useDVP);
    takeInt("usePipe", read.usePipe);
    takeInt("useFiles", read.useFiles);
    takeInt("useShow", read.useShow);
    takeInt("cudaDevice", read.cudaDevice);
    takeInt("maxQueuedSets", read.maxQueuedSets);
    takeInt("useShm", read.useShm);
    parameters = read;  // all fields at once
    return result;
}

bool saveParameters(const std::string& path, const CaptureParameters& p)
{
    std::FILE* f = std::fopen(path.c_str(), "w");
    if (!f)
        return false;
    std::fprintf(f, "saveDirectory=%s\n\n", p.saveDirectory.c_str());
    std::fprintf(f, "cameraFile=%s\n", p.cameraFile.c_str());
    std::fprintf(f, "cameraMode=%s\n\n", p.cameraMode.c_str());
    std::fprintf(f, "loadSensorTransfer=%d\n", p.loadSensorTransfer);
    std::fprintf(f, "useDVP=%d\n", p.useDVP);
    std::fprintf(f, "usePipe=%d\n", p.usePipe);
    std::fprintf(f, "useFiles=%d\n", p.useFiles);
    std::fprintf(f, "useShow=%d\n", p.useShow);
    std::fprintf(f, "cudaDevice=%d", p.cudaDevice);
    if (p.maxQueuedSets != defaultMaxQueuedSets)  // a file with the default keeps its bytes
        std::fprintf(f, "\nmaxQueuedSets=%d", p.maxQueuedSets);
    if (p.useShm != 0)
        std::fprintf(f, "\nuseShm=%d", p.useShm);
    return std::fclose(f) == 0;
}
