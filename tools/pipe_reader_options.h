// The pipe reader's command line, parsed into a record and a status without ever
// ending the process, so that fuzzing can call it in-process.
#pragma once

#include <string>

#include "exr_image.h"
#include "named_pipe.h"
#include "shm_ring_layout.h"

enum class SaveFormat { Hdr, Exr };

struct PipeReaderOptions {
    std::string pipe = defaultPipePath;
    std::string shm;  // the shared-memory ring to read instead of the pipe; empty: the pipe
    long width = 0, height = 0;  // with --shm, the ring says them (when given, they must agree)
    long saveEvery = 0;
    std::string saveDir = ".";
    SaveFormat format = SaveFormat::Hdr;
    ExrPixelType exrType = ExrPixelType::Float;  // exact; the station's values often exceed half floats
    long count = 0;  // 0: until the station disconnects
};

// Fills `options` from argv[1..argc-1]; false after printing what is wrong to stderr
// (not the usage).
bool parsePipeReaderOptions(int argc, const char* const* argv, PipeReaderOptions& options);

void printPipeReaderUsage();
