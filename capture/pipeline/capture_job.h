// A running capture: what the acquisition and processing threads share with each other
// and with the dialog that starts them. The dialog owns it, fills it before the
// threads start and tears its resources down once they have been joined.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <opencv2/core/mat.hpp>

#include "board_sdk.h"
#include "camera_setup.h"
#include "capture_parameters.h"
#include "exposure_set_queue.h"
#include "gdtx/gdtx.h"
#include "kelmora_cuda.h"
#include "named_pipe.h"
#include "output_sinks.h"
#include "response_levels.h"
#include "station_host.h"

// Where the images go, and how the frames reach the GPU.
struct CaptureOutputs {
    bool usePipe = false;
    bool useFiles = false;
    bool useShow = false;
    bool useDVP = false;  // GPU-direct frames, otherwise copied from host buffers
    std::string saveDirectory;  // of the dump files, no trailing '/'
    std::string shmName;  // of the shared-memory ring; empty: none
};

// The configuration a capture runs with, copied from the dialog's when its session is
// set up: the threads only read it.
struct CaptureSettings {
    CameraSetup camera;
    BufferPlan plan;
    CaptureOutputs outputs;
    int cudaDevice = 0;
    cv::Mat responseCurve;  // 256 x 1, three float channels B, G, R
    std::optional<ResponseLevels> responseLevels;  // the camera's, where its response file gives them
    std::vector<float> exposureTimes;  // seconds, one per exposure of a set
    int maxQueuedSets = defaultMaxQueuedSets;  // the one in processing included
};

constexpr int pendingWorkerStatus = static_cast<int>(0x80000000u);

struct CaptureJob {
    explicit CaptureJob(StationHost& stationHost) : host(stationHost) {}

    StationHost& host;
    CaptureSettings settings;

    // The board's circular buffers, which the acquisition thread waits on.
    AxBufferArray bufferArray{};
    // The frames' way to the ring: GPU-direct pairs, or host buffers each with the
    // stream that carries the copies out of it.
    std::vector<GDTXBufferPair> dvpPairs;
    std::unique_ptr<unsigned char*[]> pMemoryPtrArray;
    std::vector<cudaStream_t> copyStreams;

    // Where the images go: made and opened by set-up, closed by cleanup once the
    // threads have been joined.
    OutputSinks sinks;

    std::unique_ptr<ExposureSetQueue> exposureSetQueue;
    // Allocated by the acquisition thread, released by the dialog once both threads
    // have been joined: the processing thread may still read a queued set.
    std::atomic<unsigned char*> gpuFrameRing{nullptr};
    std::atomic<bool> stopProcessing{false};
    // Created by the first Start that needs it, kept across captures; the dialog's
    // thread changes it while the processing thread may be delivering through it.
    std::atomic<PipeHandle> pipeHandle{nullptr};

    // Statistics counters: each written by one thread only, read by any.
    std::atomic<std::uint64_t> acqDiscarded{0};
    std::atomic<std::uint64_t> acqQueued{0};
    std::atomic<std::uint64_t> procDiscarded{0};
    std::atomic<std::uint64_t> procDone{0};

    // Set by the threads as they start: 1 ready, -1 failed. The acquisition thread's is
    // pendingWorkerStatus until then and 0 once it has ended; the processing thread's
    // is 0 until then.
    std::atomic<int> acquisitionStatus{pendingWorkerStatus};
    std::atomic<int> mergeInitStatus{pendingWorkerStatus};
};
