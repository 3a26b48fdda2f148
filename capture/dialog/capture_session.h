// The capture session: what continuous capture holds besides the configured board and
// the job its threads share. Flags say which resources exist; cleanupCapture undoes
// exactly those and clears them.
#pragma once

#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "named_pipe.h"
#include "shm_ring_layout.h"

struct CaptureSession {
    std::string pipePath = defaultPipePath;
    std::string shmName = shm_ring::defaultName;

    std::uint32_t bufferCount = 0;  // B, the board's circular buffers of this session

    // GPU-direct path.
    std::vector<void*> dvpHostBuffers;

    // Plain path.
    unsigned char* pBufferMemory = nullptr;
    std::uint64_t bufferMemoryBytes = 0;

    bool plainBuffersAssigned = false;
    bool gdtxInitialised = false;
    bool gdtxPairsBound = false;
    bool dvpBuffersAssigned = false;
    bool circularSetUp = false;
    bool sequencerRunning = false;

    std::thread acquisitionThread;
    std::thread processingThread;
};
