// The producer of the capture pipeline: takes each frame the board completes, and when
// a set is complete moves its frames into the GPU frame ring and queues it.
#include <pthread.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <deque>
#include <new>

#include "board_sdk.h"
#include "capture_workers.h"
#include "control_ids.h"
#include "debug_sink.h"
#include "exception_report.h"
#include "exposure_coverage.h"
#include "exposure_ratio_watch.h"
#include "rate_meter.h"
#include "text_format.h"

namespace {

// How often the exposure coverage is measured: often enough for the operator to follow
// a change of light, rarely enough to cost the thread nothing it would notice.
constexpr auto coveragePeriod = std::chrono::milliseconds(250);
// An exposure ratio off in every measurement for this long is warned about: long enough
// that a moving scene or a flicker of light does not, short enough to be noticed while
// the operator still watches. Counted in measurements, each at least a period apart.
constexpr int ratioOffMeasurements = std::chrono::seconds(3) / coveragePeriod;

// What the acquisition thread carries from one set to the next.
class SetMover {
public:
    SetMover(CaptureJob& job, unsigned char* ring, int acqTimeField, int acqFpsField)
        : job_(job), settings_(job.settings), exposures_(static_cast<std::uint32_t>(job.settings.camera.exposureCount)),
          ring_(ring), queue_(*job.exposureSetQueue), acqTimeField_(acqTimeField),
          acqFpsField_(acqFpsField), rate_(std::chrono::steady_clock::now()),
          nextCoverage_(std::chrono::steady_clock::now()), ratioWatch_(ratioOffMeasurements)
    {
    }

    // Follows the frames as they arrive and handles a set at its last frame. A frame
    // the board dropped (its buffer was not given back in time, or the capture was
    // stopped) leaves its buffer holding a frame of an earlier set, so a set counts as
    // whole only when its frames arrived one after another from its first.
    void frameArrived(const AxFrameRecord& frame)
    {
        const std::uint32_t position = frame.bufferIndex % exposures_;
        if (position == 0)
            framesInARow_ = 1;
        else if (framesInARow_ > 0 && frame.frameNumber == lastFrame_ + 1)
            ++framesInARow_;
        else
            framesInARow_ = 0;
        lastFrame_ = frame.frameNumber;
        if (position == exposures_ - 1)
            handleCompleteSet(frame.bufferIndex, framesInARow_ == exposures_);
    }

private:
    // The set whose last frame is in buffer `last`: copied into the ring and queued,
    // or discarded and counted, as it is when a frame of it is missing.
    void handleCompleteSet(std::uint32_t last, bool whole)
    {
        const std::uint64_t counted = job_.acqQueued + job_.acqDiscarded;
        try {
            const auto t0 = std::chrono::steady_clock::now();
            if (moveSet(last, whole))
                return;  // a transfer failed: no set time for it
            lastSetMs_ = elapsedMilliseconds(t0, std::chrono::steady_clock::now());
            job_.host.setItemText(acqTimeField_, formatFixed(lastSetMs_));
        } catch (...) {
            reportCaughtException("A: Error handling a set");
            // Counted whatever happens: a set the exception left neither queued nor
            // discarded is discarded (its field is shown with the next discard).
            if (job_.acqQueued + job_.acqDiscarded == counted)
                ++job_.acqDiscarded;
        }
        if (whole)
            measureCoverage(last);
    }

    // The coverage and the exposure ratios of the set that ends in buffer `last`, now and
    // then, read from the host buffers the board wrote (whether or not the set was
    // queued): they stay intact until the board comes round to them again, and nothing
    // waits on them.
    void measureCoverage(std::uint32_t last)
    {
        const auto now = std::chrono::steady_clock::now();
        if (now < nextCoverage_)
            return;
        nextCoverage_ = now + coveragePeriod;
        const std::uint32_t n = exposures_;
        std::array<const unsigned char*, maxExposures> frames{};
        for (std::uint32_t k = 0; k < n; ++k) {
            const std::uint32_t i = last + 1 - n + k;
            frames[k] = settings_.outputs.useDVP ? static_cast<const unsigned char*>(job_.dvpPairs[i].sysBuffer)
                                                 : job_.pMemoryPtrArray[i];
        }
        try {
            const std::span set(frames.data(), n);
            const auto width = static_cast<int>(settings_.camera.xSize), height = static_cast<int>(settings_.camera.ySize);
            ExposureCoverage coverage = measureExposureCoverage(set, width, height);
            coverage.ratios =
                measureExposureRatios(set, width, height, settings_.responseCurve, settings_.exposureTimes,
                                      wellMeasuredWindow(settings_.responseLevels));
            for (const std::size_t pair : ratioWatch_.observe(coverage.ratios))
                OutputDebugString(ratioWarningText(pair, coverage.ratios[pair]).c_str());
            job_.host.postCoverage(coverage);
        } catch (...) {
            reportCaughtException("A: Could not measure the exposure coverage");
        }
    }

    void discard(const char* line)
    {
        OutputDebugString(line);
        job_.host.setItemText(control_id::acqDiscarded, formatDecimal(++job_.acqDiscarded));
    }

    // Returns true when a transfer failed.
    bool moveSet(std::uint32_t last, bool whole)
    {
        if (!whole) {
            discard("A: Frame Missing Discarding Set\n");
            return false;
        }
        const std::uint32_t first = last - (exposures_ - 1);
        const std::uint64_t frameSize = settings_.camera.frameSize;
        unsigned char* const firstSlot = ring_ + frameSize * first;

        // The slots of the sets still queued are the last `queued` this thread put
        // in, the one in processing first: a new set is never copied over one of them.
        const std::size_t queued = queue_.size_approx();
        while (queuedSlots_.size() > queued)
            queuedSlots_.pop_front();
        bool slotsInUse = false;
        for (unsigned char* slots : queuedSlots_)
            slotsInUse = slotsInUse || slots == firstSlot;
        if (queued >= static_cast<std::size_t>(settings_.maxQueuedSets)) {
            discard("A: Queue Full Discarding Set\n");
            return false;
        }
        if (slotsInUse) {
            discard("A: Slots In Use Discarding Set\n");
            return false;
        }

        const std::uint64_t frameBytes = settings_.plan.frameBytes;
        for (std::uint32_t i = last + 1; i-- > first;) {
            unsigned char* slot = ring_ + frameSize * i;
            if (settings_.outputs.useDVP) {
                if (GDTXSys2Dev(&job_.dvpPairs[i], nullptr) != 0) {
                    discard("A: DMA Transfer Error\n");
                    return true;
                }
                const cudaError_t e = cudaMemcpy(slot, reinterpret_cast<void*>(job_.dvpPairs[i].devBuffer), frameBytes,
                                                 cudaMemcpyDeviceToDevice);
                if (e != cudaSuccess) {
                    char line[128];
                    std::snprintf(line, sizeof line, "A: CUDA Copy Error=%d Time=%fus\n", static_cast<int>(e),
                                  static_cast<double>(lastSetMs_));
                    discard(line);
                    return true;
                }
            } else {
                cudaStreamSynchronize(job_.copyStreams[i]);
                cudaMemcpyAsync(slot, job_.pMemoryPtrArray[i], frameBytes, cudaMemcpyHostToDevice,
                                job_.copyStreams[i]);
            }
        }
        queuedSlots_.push_back(firstSlot);  // first: it may throw, and then nothing is queued
        if (!queue_.try_enqueue(firstSlot)) {
            queuedSlots_.pop_back();
            discard("A: CRITICAL\n");
            return false;
        }
        OutputDebugString("A: Send to Queue\n");
        job_.host.setItemText(control_id::acqQueued, formatDecimal(++job_.acqQueued));
        if (const auto r = rate_.countEvent(std::chrono::steady_clock::now()))
            job_.host.setItemText(acqFpsField_, formatFixed(*r));
        return false;
    }

    CaptureJob& job_;
    const CaptureSettings& settings_;
    const std::uint32_t exposures_;
    std::uint32_t framesInARow_ = 0;
    std::uint64_t lastFrame_ = 0;
    unsigned char* const ring_;
    ExposureSetQueue& queue_;
    const int acqTimeField_, acqFpsField_;
    RateMeter rate_;
    std::deque<unsigned char*> queuedSlots_;
    float lastSetMs_ = 0;
    SteadyTime nextCoverage_;
    ExposureRatioWatch ratioWatch_;
};

void acquisitionThreadMain(CaptureJob& job, KxBoard threadBoard, int acqTimeField, int acqFpsField)
{
    const CaptureSettings& settings = job.settings;
    cudaSetDevice(settings.cudaDevice);  // workers use the configured device too
    const auto timeoutMs = static_cast<std::uint32_t>(settings.camera.sequencePeriod + 1000.0f);
    AxBufferArray* const bufferArray = &job.bufferArray;

    unsigned char* ring = nullptr;
    const std::uint64_t ringBytes = settings.plan.gpuFrames * settings.plan.frameBytes;
    if (cudaMalloc(reinterpret_cast<void**>(&ring), ringBytes) != cudaSuccess || !ring) {
        OutputDebugString("A: CUDA Mem Alloc Error\n");
        job.acquisitionStatus = -1;
        OutputDebugString("A: Exit\n");
        return;
    }
    // The slots frames are copied to (one per frame of the board's buffer; the ring
    // is larger) are touched once before the camera runs: the first pass through them
    // would otherwise fault their pages in, and the first sets of a capture fall behind.
    const std::uint64_t slotsInUse = std::uint64_t{settings.plan.framesInBoardBuffer} * settings.plan.frameBytes;
    (void)cudaMemset(ring, 0, std::min(ringBytes, slotsInUse));
    job.gpuFrameRing = ring;
    job.acquisitionStatus = 1;
    SetMover mover(job, ring, acqTimeField, acqFpsField);

    for (;;) {
        std::uint32_t cleanedUp = 0;
        AxControlStatusGet(threadBoard, bufferArray, nullptr, nullptr, nullptr, nullptr, &cleanedUp);
        auto* frame = new (std::nothrow) AxFrameRecord;
        if (!frame) {
            OutputDebugString("A: CirHandle Alloc Error\n");
        } else {
            const ZRStatus result = AxCirWaitDoneFrame(threadBoard, bufferArray, timeoutMs, frame);
            switch (result) {
            case ZR_OK: {
                mover.frameArrived(*frame);
                const ZRStatus given = AxCirStatusSet(threadBoard, bufferArray, frame, AX_FRAME_RELEASE);
                if (given != ZR_OK)
                    AxErrorShow(threadBoard, given);
                break;
            }
            case ZR_ERR_TIMEOUT: OutputDebugString("A: Timeout\n"); break;
            case ZR_STAT_STOPPED: OutputDebugString("A: Stopped\n"); break;
            case ZR_STAT_ABORTED: OutputDebugString("A: Aborted\n"); break;
            case ZR_STAT_CLEANED_UP: OutputDebugString("A: Cleanup\n"); break;
            default:
                OutputDebugString("A: Error\n");
                AxErrorShow(threadBoard, result);
            }
            delete frame;
        }
        if (cleanedUp)
            break;
    }
    OutputDebugString("A: Exit\n");
    job.acquisitionStatus = 0;
}

} // namespace

std::thread startAcquisitionThread(CaptureJob& job, KxBoard board)
{
    return std::thread([&job, board] {
        pthread_setname_np(pthread_self(), "kelmora-acq");
        try {
            acquisitionThreadMain(job, board, control_id::acqTime, control_id::acqFps);
        } catch (...) {
            reportCaughtException("A: Error, the acquisition thread ends");
            job.acquisitionStatus = job.acquisitionStatus == 1 ? 0 : -1;
        }
    });
}
