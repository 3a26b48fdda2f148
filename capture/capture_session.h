// The capture session: what continuous capture holds beyond the configured board.
// Flags say which resources exist; cleanupCapture undoes exactly those and clears them.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "exposure_set_queue.h"
#include "gdtx/gdtx.h"
#include "board_sdk.h"
#include "kelmora_cuda.h"
#include "named_pipe.h"

struct CaptureSession {
    std::string pipePath = defaultPipePath;
    PipeHandle pipeHandle = nullptr;  // created by the first Start that needs it, kept across captures

    AxBufferArray bufferArray{};
    std::uint32_t bufferCount = 0;  // B, the board's circular buffers of this session

    // GPU-direct path.
    std::vector<void*> dvpHostBuffers;
    std::vector<GDTXBufferPair> dvpPairs;

    // Plain path.
    std::unique_ptr<unsigned char*[]> pMemoryPtrArray;
    unsigned char* pBufferMemory = nullptr;
    std::uint64_t bufferMemoryBytes = 0;
    std::vector<cudaStream_t> copyStreams;  // stream i carries the copies out of buffer i

    bool plainBuffersAssigned = false;
    bool gdtxInitialised = false;
    bool gdtxPairsBound = false;
    bool dvpBuffersAssigned = false;
    bool circularSetUp = false;
    bool sequencerRunning = false;

    std::unique_ptr<ExposureSetQueue> exposureSetQueue;
    // Allocated by the acquisition thread, released by cleanupCapture once both
    // threads have been joined: the processing thread may still read a queued set.
    std::atomic<unsigned char*> gpuFrameRing{nullptr};
    std::thread acquisitionThread;
    std::thread processingThread;
    std::atomic<bool> stopProcessing{false};
};
