// The consumer of the capture pipeline: demosaics and merges each queued set on the
// GPU, copies the HDR image to the host and hands it to the output stage, which
// delivers it on the output worker's thread while the next set is processed.
#include <pthread.h>
#include <sys/mman.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <system_error>
#include <thread>

#include "capture_workers.h"
#include "control_ids.h"
#include "debug_sink.h"
#include "exception_report.h"
#include "hdrgpu.h"
#include "merge_tables.h"
#include "output_sinks.h"
#include "output_worker.h"
#include "rate_meter.h"
#include "text_format.h"

namespace {

// HDR images in host memory: one being filled and the rest waiting for or in delivery.
constexpr std::size_t hostImages = hdrImagesInDelivery + 1;

void debugLine(const char* format, int value)
{
    char line[96];
    std::snprintf(line, sizeof line, format, value);
    OutputDebugString(line);
}

struct FreeImage {
    void operator()(float* p) const { std::free(p); }
};
using HostImage = std::unique_ptr<float[], FreeImage>;

// A cleared host image of `bytes` on 2 MB pages where the kernel grants them, as the
// CUDA stand-in's large buffers are: the merge's stores and the pipe's page pinning
// then walk a few hundred pages per image instead of 6,000.
HostImage newHostImage(std::size_t bytes)
{
    constexpr std::size_t hugePage = std::size_t(2) << 20;
    const std::size_t rounded = (bytes + hugePage - 1) / hugePage * hugePage;
    auto* image = static_cast<float*>(std::aligned_alloc(hugePage, rounded));
    if (image) {
        madvise(image, rounded, MADV_HUGEPAGE);
        std::memset(image, 0, bytes);
    }
    return HostImage(image);
}

// The thread's buffers, released when it ends.
struct ProcessingBuffers {
    float* weights = nullptr;
    float* logExposureTimes = nullptr;
    float* logResponse = nullptr;
    unsigned char* bgrImages = nullptr;
    float* hdrImage = nullptr;
    std::array<HostImage, hostImages> hdrHostImages;

    ~ProcessingBuffers()
    {
        for (void* p : {static_cast<void*>(weights), static_cast<void*>(logExposureTimes),
                        static_cast<void*>(logResponse), static_cast<void*>(bgrImages), static_cast<void*>(hdrImage)})
            if (p)
                cudaFree(p);
    }
};

template <typename T>
bool allocateManagedElements(T** p, std::size_t count)
{
    return cudaMallocManaged(reinterpret_cast<void**>(p), count * sizeof(T), cudaMemAttachGlobal) == cudaSuccess &&
           *p;
}

void processingThreadMain(CaptureJob& job, int procTimeField, int procFpsField)
{
    const CaptureSettings& settings = job.settings;
    const CameraSetup& camera = settings.camera;
    StationHost& host = job.host;
    cudaSetDevice(settings.cudaDevice);  // workers use the configured device too
    RateMeter rate(std::chrono::steady_clock::now());
    const int n = camera.exposureCount;
    const std::uint64_t frameSize = camera.frameSize;
    const int width = static_cast<int>(camera.xSize), height = static_cast<int>(camera.ySize);
    ProcessingBuffers buf;
    // Images are numbered from 1 as they are handed over. A sink that lends the buffers
    // (the ring) makes the thread's own host images unneeded; asking for image 1 here
    // takes nothing from it, image 1 being the first merged either way.
    std::uint64_t imagesHandedOver = 0;
    const bool sinksLendImages = job.sinks.lendImage(1) != nullptr;

    auto initialise = [&]() -> bool {
        if (!allocateManagedElements(&buf.weights, mergeLevels) ||
            !allocateManagedElements(&buf.logExposureTimes, n) ||
            !allocateManagedElements(&buf.logResponse, mergeResponseFloats))
            return false;
        fillMergeWeights(buf.weights, settings.responseLevels);
        fillLogExposureTimes(settings.exposureTimes, buf.logExposureTimes);
        fillLogResponse(settings.responseCurve, buf.logResponse);
        // A set must never be processed with a buffer missing: such a start fails.
        cudaError_t e = cudaMalloc(reinterpret_cast<void**>(&buf.bgrImages), n * frameSize * 3);
        if (e != cudaSuccess || !buf.bgrImages) {
            debugLine("P: Cuda Alloc Bgr Error=%d\n", e);
            return false;
        }
        if constexpr (!deviceMemoryIsHostMemory) {
            e = cudaMalloc(reinterpret_cast<void**>(&buf.hdrImage), frameSize * 12);
            if (e != cudaSuccess || !buf.hdrImage) {
                debugLine("P: Cuda Alloc Merge Error=%d\n", e);
                return false;
            }
            (void)cudaMemset(buf.hdrImage, 0, frameSize * 12);
        }
        // Every buffer cleared once here, before the camera runs, so that the first sets
        // do not pay for faulting in fresh pages (about 100 MB at full HD) and fall behind.
        (void)cudaMemset(buf.bgrImages, 0, n * frameSize * 3);
        for (auto& image : buf.hdrHostImages) {
            if (sinksLendImages)
                break;
            image = newHostImage(frameSize * 12);
            if (!image) {
                OutputDebugString("S: CpuMemory Alloc Error Discarding Set\n");
                return false;
            }
        }
        if (initMerge(static_cast<int>(frameSize), n, 3) != cudaSuccess) {
            OutputDebugString("S: Error initing Merge\n");
            return false;
        }
        return true;
    };
    // The delivery thread: each image's output and counts, behind processing.
    std::optional<OutputWorker> output;
    bool ready = initialise();
    if (ready) {
        try {
            output.emplace([&](const float* image) {
                bool delivered = false;
                try {
                    delivered = OutputHdrImage(job, reinterpret_cast<const unsigned char*>(image),
                                               static_cast<std::int32_t>(frameSize * 12));
                } catch (...) {
                    reportCaughtException("S: Could not deliver the image");
                }
                if (delivered) {
                    host.setItemText(control_id::procDone, formatDecimal(++job.procDone));
                    if (const auto r = rate.countEvent(std::chrono::steady_clock::now()))
                        host.setItemText(procFpsField, formatFixed(*r));
                } else {
                    host.setItemText(control_id::procDiscarded, formatDecimal(++job.procDiscarded));
                }
            }, hdrImagesInDelivery);
        } catch (const std::exception&) {
            OutputDebugString("P: Could not create the delivery thread\n");
            ready = false;
        }
    }
    job.mergeInitStatus = ready ? 1 : -1;

    ExposureSetQueue& queue = *job.exposureSetQueue;
    while (job.mergeInitStatus == 1 && !job.stopProcessing) {
        if (queue.size_approx() == 0) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
            continue;
        }
        bool accountedFor = false;  // handed over for delivery, or discarded and counted
        try {
            const auto t0 = std::chrono::steady_clock::now();
            unsigned char* set = *queue.peek();
            // A step that fails leaves no image worth delivering: the set is discarded
            // and counted, never passed off as a merged image.
            const char* failedStep = nullptr;
            cudaError_t status = cudaSuccess;
            for (int k = 0; k < n && !failedStep; ++k)
                if ((status = demosaic(set + k * frameSize, buf.bgrImages + 3 * k * frameSize, width, height,
                                       static_cast<int>(camera.pixelBytes), 3, nullptr)) != cudaSuccess)
                    failedStep = "demosaic";
            // Where device memory is host memory, the merge writes straight into the host
            // image: the 25 MB copy per full-HD set would be a plain memcpy on this thread.
            // The host images are filled in turn, each one once the ones before are delivered.
            float* image = sinksLendImages ? job.sinks.lendImage(imagesHandedOver + 1)
                                           : buf.hdrHostImages[imagesHandedOver % hostImages].get();
            float* merged = deviceMemoryIsHostMemory ? image : buf.hdrImage;
            if (!failedStep && (status = mergeImages(buf.bgrImages, merged, buf.logResponse, buf.logExposureTimes,
                                                     buf.weights, width, height, n, 3, mergeLevels, nullptr)) !=
                                   cudaSuccess)
                failedStep = "mergeImages";
            if constexpr (deviceMemoryIsHostMemory) {
                // The image is whole only once the merge has run without a fault.
                if (!failedStep && (status = cudaDeviceSynchronize()) != cudaSuccess)
                    failedStep = "the merge";
            } else {
                if (!failedStep &&
                    (status = cudaMemcpy(image, buf.hdrImage, frameSize * 12, cudaMemcpyDeviceToHost)) != cudaSuccess)
                    failedStep = "the copy of the HDR image to the host";
            }
            if (failedStep) {
                char line[160];
                std::snprintf(line, sizeof line, "P: %s failed (%s); the set is discarded\n", failedStep,
                              cudaGetErrorString(status));
                OutputDebugString(line);
                (void)cudaGetLastError();  // the next set must not inherit this error
                queue.pop();
                ++job.procDiscarded;
                accountedFor = true;
                host.setItemText(control_id::procDiscarded, formatDecimal(job.procDiscarded));
                continue;
            }
            // The set leaves the queue once its image is handed over for delivery.
            output->handOver(image);
            ++imagesHandedOver;
            accountedFor = true;
            queue.pop();
            host.setItemText(procTimeField, formatFixed(elapsedMilliseconds(t0, std::chrono::steady_clock::now())));
        } catch (...) {
            reportCaughtException("P: Error processing a set");
            if (!accountedFor) {  // counted, and its field shown with the next discard
                queue.pop();
                ++job.procDiscarded;
            }
        }
    }
    output.reset();  // the last image is delivered before the buffers go
    deinitMerge(cudaSuccess);
    OutputDebugString("P: Exit\n");
}

} // namespace

std::thread startProcessingThread(CaptureJob& job)
{
    return std::thread([&job] {
        pthread_setname_np(pthread_self(), "kelmora-proc");
        try {
            processingThreadMain(job, control_id::procTime, control_id::procFps);
        } catch (...) {
            reportCaughtException("P: Error, the processing thread ends");
            int pending = 0;
            job.mergeInitStatus.compare_exchange_strong(pending, -1);
        }
    });
}
