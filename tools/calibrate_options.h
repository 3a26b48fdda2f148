// kelmora_calibrate's command line, parsed into a record and a status without ever
// ending the process.
#pragma once

#include <optional>
#include <string>

struct CalibrateOptions {
    std::optional<std::string> cameraFile, mode, saveDir;
    int sets = 8;          // exposure sets to take
    bool replace = false;  // replace an existing response file
};

enum class CalibrateOptionsStatus { Run, Help, Refused };

// Fills `options` from argv[1..argc-1]. Refused has printed what is wrong to stderr.
CalibrateOptionsStatus parseCalibrateOptions(int argc, const char* const* argv, CalibrateOptions& options);

void printCalibrateUsage();
