// The station's configuration record and its file, parameters.cfg beside the program.
#pragma once

#include <string>
#include <vector>

struct CaptureParameters {
    std::string saveDirectory;
    std::string cameraFile;
    std::string cameraMode;
    int loadSensorTransfer = 0;
    int useFiles = 0;
    int usePipe = 0;
    int useShow = 0;
    int useDVP = 0;
    int cudaDevice = 0;

    bool operator==(const CaptureParameters&) const = default;
};

// Strings of the file are limited to what its readers have always held.
constexpr std::size_t maxParameterStringBytes = 259;

struct ParametersLoad {
    bool opened = false;
    // Keys whose value was refused (too long, or not an integer) and kept as it was.
    std::vector<std::string> refusedKeys;
};

// Reads parameters.cfg into `parameters`. Fields whose line is missing or refused keep
// their current value; an empty value after "=" is an empty string. Returns whether
// the file could be opened.
ParametersLoad loadParameters(const std::string& path, CaptureParameters& parameters);

// Writes the nine lines of parameters.cfg; false only when the file cannot be written.
bool saveParameters(const std::string& path, const CaptureParameters& parameters);
