// The console station's command line, parsed into a record and a status without ever
// ending the process, so that fuzzing can call it in-process.
#pragma once

#include <optional>
#include <string>

#include "named_pipe.h"
#include "shm_ring_layout.h"

struct StationOptions {
    std::optional<std::string> cameraFile, mode, saveDir;
    std::optional<int> pipe, files, shm, dvp, loadResponse, cudaDevice, maxQueuedSets;
    std::string pipePath = defaultPipePath;
    std::string shmName = shm_ring::defaultName;
    double durationS = 0;  // 0: until Ctrl-C
    bool verbose = false;
};

enum class StationOptionsStatus { Run, Help, Refused };

// Fills `options` from argv[1..argc-1]. Help stops at --help or -h; Refused has
// printed what is wrong to stderr. Neither prints the usage.
StationOptionsStatus parseStationOptions(int argc, const char* const* argv, StationOptions& options);

void printStationUsage();
