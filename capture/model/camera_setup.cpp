/*
 * Turns the board's timing sequence into per-exposure shoot and reset times, then derives and
 * checks what a capture with that camera needs. walkTimingSequence fills the exposure arrays that
 * computeBufferPlan sizes from. findUnpairedInterval is a stricter pairing check on the same list.
 * The check functions return an operator-facing error text, or nothing when the value is
 * acceptable. The rest build the board's camera string and the texts of the set-up display.
 */
#include "camera_setup.h"

#include <climits>
#include <cstdio>

std::optional<std::string> walkTimingSequence(const std::vector<SequenceInterval>& sequence, CameraSetup& camera)
{
    // The walk works on a copy, so on any error `camera` is left exactly as it was.
    CameraSetup c = camera;
    c.exposureCount = 0;
    c.sequencePeriod = 0;
    for (const SequenceInterval& interval : sequence) {
        // Past 20 exposures the arrays end: refuse rather than write beyond them.
        if (c.exposureCount >= maxExposures)
            return "Error: The timing sequence has more than 20 exposures. Check the camera mode in the camera file.";
        // Milliseconds become seconds; for example, 2.5 ms gives 0.0025. Every interval adds to
        // the period, whatever its kind.
        const float d = static_cast<float>(interval.durationMs) / 1000;
        c.sequencePeriod += d;
        // A shoot stores its time at the current slot without advancing, and a reset closes the
        // exposure. A second shoot before a reset overwrites the first one's time.
        if (interval.kind == 1) {
            c.shootTimes[c.exposureCount] = d;
        } else {
            c.resetTimes[c.exposureCount] = d;
            ++c.exposureCount;
        }
    }
    if (c.exposureCount == 0)
        return "Error: The timing sequence has no reset interval, so no exposure. Check the camera mode in the camera "
               "file.";
    // Written as a negation so that a NaN period is refused as well as zero.
    if (!(c.sequencePeriod > 0))
        return "Error: The timing sequence lasts no time. Check the camera mode in the camera file.";
    camera = c;
    return std::nullopt;
}

std::optional<std::string> findUnpairedInterval(const std::vector<SequenceInterval>& sequence)
{
    bool shootOpen = false;  // a shoot waits for its reset
    for (std::size_t i = 0; i < sequence.size(); ++i) {
        const bool shoot = sequence[i].kind == 1;
        // A shoot is wrong while one is open, and a reset is wrong while none is. For example,
        // kinds 1, 0, 0 fail at interval 3, a reset with no shoot before it.
        if (shoot == shootOpen)
            return "interval " + std::to_string(i + 1) + " of the timing sequence is " +
                   (shoot ? "a shoot that follows a shoot without a reset between them"
                          : "a reset with no shoot before it");
        shootOpen = shoot;
    }
    if (shootOpen)
        return "the timing sequence ends with a shoot (interval " + std::to_string(sequence.size()) +
               ") without its reset";
    return std::nullopt;
}

BufferPlan computeBufferPlan(const CameraSetup& camera)
{
    BufferPlan plan;
    // n must be 1 to 20, as a successful walk guarantees; 58 / n then rounds down.
    const int n = camera.exposureCount;
    // The product is taken in 64 bits so that large frames do not wrap.
    plan.frameBytes = std::uint64_t{camera.frameSize} * camera.pixelBytes;
    plan.setBytes = plan.frameBytes * static_cast<std::uint64_t>(n);
    // For example, with n = 3: 19 sets, 57 frames in the board buffer, 285 GPU sets and 855 GPU
    // frames.
    plan.setsInBoardBuffer = 58 / n;
    plan.framesInBoardBuffer = static_cast<std::uint32_t>(plan.setsInBoardBuffer * n);
    plan.gpuSets = static_cast<std::uint64_t>(plan.setsInBoardBuffer) * 15;
    plan.gpuFrames = static_cast<std::uint64_t>(n) * plan.gpuSets;
    return plan;
}

int largestQueuedSets(const BufferPlan& plan) { return plan.setsInBoardBuffer; }

std::optional<std::string> checkMaxQueuedSets(int maxQueuedSets, const BufferPlan& plan)
{
    const int largest = largestQueuedSets(plan);
    if (maxQueuedSets >= 1 && maxQueuedSets <= largest)
        return std::nullopt;
    return "Error: Queued sets is " + std::to_string(maxQueuedSets) + ", but this camera mode allows 1 to " +
           std::to_string(largest) +
           ", the sets its GPU frame ring holds. Set one of those in the parameters dialog (or with "
           "--max-queued-sets); 2 keeps the latency lowest.";
}

std::optional<std::string> checkFrameSize(const CameraSetup& camera)
{
    // The 64-bit product keeps large dimensions from wrapping. frameSize must equal it, and pixels
    // must be one byte each.
    const std::uint64_t pixels = std::uint64_t{camera.xSize} * camera.ySize;
    if (pixels == 0 || camera.frameSize != pixels || camera.pixelBytes != 1)
        return "Error: The board reports a frame of " + std::to_string(camera.xSize) + " x " +
               std::to_string(camera.ySize) + " pixels, " + std::to_string(camera.frameSize) + " pixels, " +
               std::to_string(camera.pixelBytes) +
               " bytes per pixel; the station captures 8-bit frames only. Check the camera mode in the camera file.";
    // The limit is INT_MAX / 12 = 178956970 pixels.
    if (pixels * 12 > INT_MAX)
        return "Error: Frames of " + std::to_string(camera.xSize) + " x " + std::to_string(camera.ySize) +
               " pixels are too large for an HDR image (at most " + std::to_string(INT_MAX / 12) +
               " pixels). Choose a smaller camera mode.";
    return std::nullopt;
}

std::optional<std::string> makeCameraString(const std::string& cameraFile, const std::string& cameraMode,
                                            const std::string& modeSuffix)
{
    const auto slash = cameraFile.find_last_of('/');
    if (cameraFile.empty() || slash == std::string::npos)
        return std::nullopt;
    return cameraFile.substr(0, slash + 1) + cameraMode + modeSuffix + "@" + cameraFile.substr(slash + 1);
}

std::string formatSizeField(std::uint32_t size, std::uint32_t reg)
{
    char text[64];
    std::snprintf(text, sizeof text, " %d (%d)", static_cast<int>(size), static_cast<int>(reg));
    return text;
}

std::string formatAnalogGain(std::uint32_t reg)
{
    char text[32];
    // The register counts from zero, so a value of 3 shows " 4x".
    std::snprintf(text, sizeof text, " %dx", static_cast<int>(reg + 1));
    return text;
}

std::string formatDigitalGain(std::uint32_t reg)
{
    char text[64];
    // The register is scaled by 1/1024, so 1536 shows " 1.50".
    std::snprintf(text, sizeof text, " %.2f", static_cast<double>(static_cast<float>(reg) * 0.0009765625f));
    return text;
}

std::string formatTimeList(const float* seconds, int count)
{
    std::string text;
    char value[64];
    for (int i = 0; i < count; ++i) {
        // Seconds are shown as milliseconds, separated by " |" except after the last; {0.001,
        // 0.0025} gives " 1.00 | 2.50".
        std::snprintf(value, sizeof value, i + 1 < count ? " %.2f |" : " %.2f", static_cast<double>(seconds[i] * 1000));
        text += value;
    }
    return text;
}
