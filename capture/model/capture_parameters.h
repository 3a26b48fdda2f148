// The station's configuration record and its file, parameters.cfg beside the program.
#pragma once

#include <string>
#include <vector>

constexpr int defaultMaxQueuedSets = 2;

struct CaptureParameters {
    std::string saveDirectory;
    std::string cameraFile;
    std::string cameraMode;
    int loadSensorTransfer = 0;
    int useFiles = 0;
    int usePipe = 0;
    int useShow = 0;
    int useDVP = 0;
    int useShm = 0;  // the shared-memory ring, beside the other outputs
    int cudaDevice = 0;
    // Sets that may wait for processing, the one in processing included: each one more
    // absorbs a stall of one set period and may add that much latency.
    int maxQueuedSets = defaultMaxQueuedSets;

    bool operator==(const CaptureParameters&) const = default;
};

// Strings of the file are limited to what its readers have always held.
constexpr std::size_t maxParameterStringBytes = 259;

// A parameters.cfg larger than this is no file the station wrote (those take < 1 KiB).
constexpr std::size_t maxParametersFileBytes = 64 * 1024;

// A key and a line of the file (lines count from 1).
struct ParameterLine {
    std::string key;
    int line = 0;
    bool operator==(const ParameterLine&) const = default;
};

struct ParametersLoad {
    bool opened = false;
    // Keys whose value was refused (too long, or not an integer) and kept as it was.
    std::vector<std::string> refusedKeys;
    // Keys whose value holds a NUL byte (a damaged file), refused and kept as they were.
    std::vector<ParameterLine> nulValues;
    // Keys given again: the line of their first repeat. The key's first line is used.
    std::vector<ParameterLine> repeatedKeys;
};

// Reads parameters.cfg into `parameters`. Each key is read from its first line; fields
// whose line is missing or refused keep their current value; an empty value after "="
// is an empty string. `opened` tells whether the file could be read: a regular file
// of at most maxParametersFileBytes.
ParametersLoad loadParameters(const std::string& path, CaptureParameters& parameters);

// Writes the nine lines of parameters.cfg, then lines for maxQueuedSets and useShm only
// when they are not the default; false only when the file cannot be written.
bool saveParameters(const std::string& path, const CaptureParameters& parameters);
