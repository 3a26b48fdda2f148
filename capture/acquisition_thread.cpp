// The producer of the capture pipeline: takes each frame the board completes, and when
// a set is complete moves its frames into the GPU frame ring and queues it.
#include <chrono>
#include <cstdio>
#include <deque>
#include <new>

#include "control_ids.h"
#include "debug_sink.h"
#include "board_sdk.h"
#include "kelmora_capture_dlg.h"
#include "rate_meter.h"
#include "text_format.h"

// Only counts the dropped set and shows the running total; its frames are left untouched.
void Kelmora_CaptureDlg::discardAcquiredSet()
{
    host.setItemText(control_id::acqDiscarded, formatDecimal(++acqDiscarded));
}

// acquisitionStatus is set to -1 if the ring allocation fails, to 1 while running and to 0 after
// exit. The return value is always 0.
int Kelmora_CaptureDlg::acquisitionThreadMain(KxBoard threadBoard, AxBufferArray* bufferArray,
                                              GDTXBufferPair* pairs, int acqTimeField, int acqFpsField)
{
    cudaSetDevice(parameters.cudaDevice);  // workers use the configured device too
    const int n = camera.exposureCount;
    const std::uint64_t frameBytes = plan.frameBytes;
    // For example, a period of 33.33 gives 1033 ms, since the cast truncates.
    const auto timeoutMs = static_cast<std::uint32_t>(camera.sequencePeriod + 1000.0f);
    RateMeter rate(std::chrono::steady_clock::now());
    ExposureSetQueue& queue = *session.exposureSetQueue;

    unsigned char* ring = nullptr;
    // handleCompleteSet writes frame b at ring + frameSize × b, so gpuFrames must cover every
    // board buffer index.
    if (cudaMalloc(reinterpret_cast<void**>(&ring), plan.gpuFrames * frameBytes) != cudaSuccess || !ring) {
        OutputDebugString("A: CUDA Mem Alloc Error\n");
        acquisitionStatus = -1;
        OutputDebugString("A: Exit\n");
        return 0;
    }
    // Published in the session before acquisitionStatus becomes 1.
    session.gpuFrameRing = ring;
    acquisitionStatus = 1;

    // The slots of the sets still queued (the last `size` this thread enqueued, the one
    // in processing first): a new set is never copied over one of them.
    std::deque<unsigned char*> queuedSlots;
    float lastSetMs = 0;

    for (;;) {
        std::uint32_t cleanedUp = 0;
        // Sampled before the wait, so the loop breaks only after that pass's wait has returned.
        AxControlStatusGet(threadBoard, bufferArray, nullptr, nullptr, nullptr, nullptr, &cleanedUp);
        auto* frame = new (std::nothrow) AxFrameRecord;
        // On failure the pass skips the wait and goes straight to the cleanup check.
        if (!frame) {
            OutputDebugString("A: CirHandle Alloc Error\n");
        } else {
            const ZRStatus result = AxCirWaitDoneFrame(threadBoard, bufferArray, timeoutMs, frame);
            switch (result) {
            case ZR_OK: {
                const std::uint32_t b = frame->bufferIndex;
                // Assumes each set fills n consecutive buffers starting at a multiple of n. For
                // example, with n = 3, buffers 2, 5 and 8 end sets.
                if (b % static_cast<std::uint32_t>(n) == static_cast<std::uint32_t>(n - 1))
                    handleCompleteSet(b, pairs, ring, queue, queuedSlots, rate, lastSetMs, acqTimeField, acqFpsField);
                // Every done frame is released, whether or not it ended a set, after any set
                // handling has returned.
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
    acquisitionStatus = 0;
    return 0;
}

void Kelmora_CaptureDlg::handleCompleteSet(std::uint32_t b, GDTXBufferPair* pairs, unsigned char* ring,
                                           ExposureSetQueue& queue, std::deque<unsigned char*>& queuedSlots,
                                           RateMeter& rate, float& lastSetMs, int acqTimeField, int acqFpsField)
{
    const auto t0 = std::chrono::steady_clock::now();
    // For example, with b = 5 and exposureCount = 3, f = 3, so the set occupies slots 3, 4 and 5.
    const std::uint32_t f = b - static_cast<std::uint32_t>(camera.exposureCount - 1);
    const std::uint64_t frameSize = camera.frameSize;
    unsigned char* const first = ring + frameSize * f;

    const std::size_t queued = queue.size_approx();
    // Assumes a FIFO consumer: trimming to the queue's approximate size leaves only the slots of
    // sets still waiting or in processing.
    while (queuedSlots.size() > queued)  // the consumer has popped the oldest ones
        queuedSlots.pop_front();
    bool slotsInUse = false;
    for (unsigned char* slots : queuedSlots)
        slotsInUse = slotsInUse || slots == first;

    // At most two sets are queued; a third is dropped.
    if (queued >= 2) {
        OutputDebugString("A: Queue Full Discarding Set\n");
        discardAcquiredSet();
    } else if (slotsInUse) {
        OutputDebugString("A: Slots In Use Discarding Set\n");
        discardAcquiredSet();
    } else {
        // Walks i from b down to f, for example 5, 4, 3.
        for (std::uint32_t i = b + 1; i-- > f;) {
            unsigned char* d = ring + frameSize * i;
            if (parameters.useDVP) {
                GDTXBufferPair& pair = pairs[i];
                if (GDTXSys2Dev(&pair, nullptr) != 0) {
                    OutputDebugString("A: DMA Transfer Error\n");
                    discardAcquiredSet();
                    return;
                }
                // Both copies are synchronous, so a failure discards the set before it can be
                // queued.
                const cudaError_t e = cudaMemcpy(d, reinterpret_cast<void*>(pair.devBuffer), plan.frameBytes,
                                                 cudaMemcpyDeviceToDevice);
                if (e != cudaSuccess) {
                    char line[128];
                    std::snprintf(line, sizeof line, "A: CUDA Copy Error=%d Time=%fus\n", static_cast<int>(e),
                                  static_cast<double>(lastSetMs));
                    OutputDebugString(line);
                    discardAcquiredSet();
                    return;
                }
            } else {
                // Waits for this buffer's previous upload on its own stream before issuing the
                // next asynchronous one.
                cudaStreamSynchronize(session.copyStreams[i]);
                cudaMemcpyAsync(d, session.pMemoryPtrArray[i], plan.frameBytes, cudaMemcpyHostToDevice,
                                session.copyStreams[i]);
            }
        }
        // A failed enqueue drops a set that has already been copied.
        if (!queue.try_enqueue(first)) {
            OutputDebugString("A: CRITICAL\n");
            discardAcquiredSet();
        } else {
            // Recorded so that later sets are never copied over this slot while it is queued.
            queuedSlots.push_back(first);
            OutputDebugString("A: Send to Queue\n");
            host.setItemText(control_id::acqQueued, formatDecimal(++acqQueued));
            // countEvent yields a rate only on some calls; the field is updated only then.
            if (const auto r = rate.countEvent(std::chrono::steady_clock::now()))
                host.setItemText(acqFpsField, formatFixed(*r));
        }
    }
    // The copy-error returns above skip this update, so the error line reports the previous set's
    // time.
    lastSetMs = elapsedMilliseconds(t0, std::chrono::steady_clock::now());
    host.setItemText(acqTimeField, formatFixed(lastSetMs));
}
