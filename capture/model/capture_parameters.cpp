#include "capture_parameters.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>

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
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return result;
    result.opened = true;

    // A value is everything after the first "=" up to the end of its line, so values
    // may hold blanks and "=" signs. Blank lines separate groups and mean nothing.
    std::map<std::string, std::string> values;
    std::string line;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        const auto eq = line.find('=');
        if (eq != std::string::npos)
            values.emplace(line.substr(0, eq), line.substr(eq + 1));
    }

    CaptureParameters read = parameters;
    auto takeString = [&](const char* key, std::string& field) {
        auto it = values.find(key);
        if (it == values.end())
            return;
        if (it->second.size() > maxParameterStringBytes)
            result.refusedKeys.push_back(key);
        else
            field = it->second;
    };
    auto takeInt = [&](const char* key, int& field) {
        auto it = values.find(key);
        if (it != values.end() && !parseInt(it->second, field))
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
    return std::fclose(f) == 0;
}
