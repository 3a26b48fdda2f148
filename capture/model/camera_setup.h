// What "1. Init / Configure" reads back from the board and camera, and what it derives
// from that: the exposure timing and the buffer plan of a capture.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

constexpr int maxExposures = 20;

struct CameraSetup {
    std::uint32_t xSize = 0;
    std::uint32_t ySize = 0;
    std::uint32_t bitDepth = 0;
    std::uint32_t pixelBytes = 0;
    std::uint32_t frameSize = 0;
    std::uint32_t cameraWidthRegister = 0;
    std::uint32_t cameraHeightRegister = 0;
    std::uint32_t analogGainRegister = 0;
    std::uint32_t digitalGainRegister = 0;
    std::uint32_t exposureModeRegister = 0;
    char cameraModeName[256] = {};
    int exposureCount = 0;
    float shootTimes[maxExposures] = {};
    float resetTimes[maxExposures] = {};
    float sequencePeriod = 0;
    float targetFrameRate = 0;
};

struct BufferPlan {
    std::uint64_t frameBytes = 0;
    std::uint64_t setBytes = 0;
    int setsInBoardBuffer = 0;
    std::uint32_t framesInBoardBuffer = 0;
    std::uint64_t gpuSets = 0;
    std::uint64_t gpuFrames = 0;
};

// One interval of the board's timing sequence, in list order.
struct SequenceInterval {
    double durationMs = 0;
    int kind = 0;  // 1 = exposure (shoot); anything else = reset
};

// Fills exposureCount, shootTimes, resetTimes and sequencePeriod from the sequence:
// each exposure is a shoot interval followed by its reset interval. Returns an error
// text ("Error: ...") for a sequence the station cannot capture with.
std::optional<std::string> walkTimingSequence(const std::vector<SequenceInterval>& sequence, CameraSetup& camera);

// What keeps the sequence from being read as exposures, each a shoot interval
// followed by its reset interval ("interval 2 of the timing sequence is ..."); nothing
// when it can. The walk above counts resets, so a sequence it accepts may still be
// paired wrongly.
std::optional<std::string> findUnpairedInterval(const std::vector<SequenceInterval>& sequence);

// The plan of a capture with `camera` (exposureCount 1 to 20).
BufferPlan computeBufferPlan(const CameraSetup& camera);

// The most sets that may be queued at once: a set's frames go to the GPU ring's slots
// of its board buffers, so with more queued than the ring holds the newest would need
// the slots of a set still waiting.
int largestQueuedSets(const BufferPlan& plan);

// An error text ("Error: ...") when `maxQueuedSets` is outside 1 to largestQueuedSets.
std::optional<std::string> checkMaxQueuedSets(int maxQueuedSets, const BufferPlan& plan);

// An error text when a frame of this size cannot be captured: its HDR image
// (width x height x 12 bytes) must fit the 32-bit counts used downstream.
std::optional<std::string> checkFrameSize(const CameraSetup& camera);

// The camera string given to the board: the directory of `cameraFile` (with its last
// '/'), `cameraMode` + `modeSuffix`, "@", the file name. Nothing when the path is
// empty or has no '/'.
std::optional<std::string> makeCameraString(const std::string& cameraFile, const std::string& cameraMode,
                                            const std::string& modeSuffix = "");

// The texts of the "Capture Setup Info" block, as the set-up display shows them.
std::string formatSizeField(std::uint32_t size, std::uint32_t reg);
std::string formatAnalogGain(std::uint32_t reg);
std::string formatDigitalGain(std::uint32_t reg);
std::string formatTimeList(const float* seconds, int count);
