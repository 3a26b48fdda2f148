// "3. Start Capture"'s set-up of the capture session, and its teardown cleanupCapture.
#include "capture_session.h"

#include <cstring>
#include <new>

#include "board_sdk.h"
#include "debug_sink.h"
#include "kelmora_capture_dlg.h"

// Sets up the continuous capture in a fixed order: board switched to its circular mode, job
// settings and sinks, then board buffers by one of two paths, then circular acquisition. Buffers
// come either from GDTX host buffers bound to GPU pairs (useDVP) or from one pinned host block cut
// into frames. Each resource raises its session flag only once it exists, so the cleanupCapture
// run on a later failure undoes just those resources.
bool Kelmora_CaptureDlg::setUpCaptureSession()
{
    CaptureSession& s = session;
    CaptureJob& j = job;
    // b is the number of board buffers; it sizes the host buffer slots, the pairs, the streams and
    // the frame pointers below.
    const std::uint32_t b = plan.framesInBoardBuffer;

    // Shows the message, tears down what exists and yields false, so a failing step can end with
    // return fail(...).
    auto fail = [&](const char* message) {
        showError(message);
        cleanupCapture();
        return false;
    };

    // Returns true without reopening when the board is already circular; on failure
    // switchBoardMode or openBoardInMode has already shown the error.
    if (!switchBoardMode("Trying to switch camera config to circular mode: ", "_Cir"))
        return false;

    // The shared-memory name is passed only when useShm is set, an empty string otherwise.
    j.settings = {camera,
                  plan,
                  {parameters.usePipe != 0, parameters.useFiles != 0, parameters.useShow != 0,
                   parameters.useDVP != 0, saveDirectory, parameters.useShm ? s.shmName : std::string()},
                  parameters.cudaDevice,
                  responseCurve,
                  responseLevels,
                  exposureTimes,
                  parameters.maxQueuedSets};
    j.sinks = OutputSinks::forJob(j);
    // open() gives an empty string on success, else a lower-case reason that showErrorReason
    // capitalises behind "Error: ".
    if (const std::string why = j.sinks.open(); !why.empty()) {
        showErrorReason(why);
        cleanupCapture();
        return false;
    }
    j.acquisitionStatus = pendingWorkerStatus;
    j.mergeInitStatus = 0;
    // Cleared before anything is created, so a cleanupCapture after an early failure skips
    // resources this run never made.
    s.gdtxInitialised = s.gdtxPairsBound = s.circularSetUp = s.plainBuffersAssigned = false;
    j.stopProcessing = false;

    showStatus("Trying to allocate memory for buffers...");
    // Kept for cleanupCapture, which frees the GDTX pairs by this count.
    s.bufferCount = b;
    s.dvpHostBuffers.assign(b, nullptr);
    j.dvpPairs.assign(b, GDTXBufferPair{});
    j.exposureSetQueue = std::make_unique<ExposureSetQueue>(plan.gpuSets);

    if (parameters.useDVP) {
        if (GDTXInit(0) != 0) {
            cleanupCapture();
            showStatus("Error in DVP...");
            return false;
        }
        s.gdtxInitialised = true;
        if (GDTXAllocAndBindPairs(s.dvpHostBuffers.data(), j.dvpPairs.data(), camera.xSize, camera.ySize,
                                  camera.bitDepth, b, nullptr) != 0) {
            cleanupCapture();
            return false;
        }
        s.gdtxPairsBound = true;
        lastSdkStatus = AxBufferAssign(board, &j.bufferArray, s.dvpHostBuffers.data(), b);
        if (lastSdkStatus != ZR_OK) {
            cleanupCapture();
            return false;
        }
        s.dvpBuffersAssigned = true;
    } else {
        // Computed in 64 bits: 100 frames of 50,000,000 bytes give 5,000,000,000, which would not
        // fit in 32 bits.
        s.bufferMemoryBytes = std::uint64_t{b} * plan.frameBytes;
        // One stream per board buffer; each is pushed as soon as it exists, so cleanupCapture
        // destroys the ones made before a failing create.
        for (std::uint32_t i = 0; i < b; ++i) {
            cudaStream_t stream = nullptr;
            lastCudaStatus = cudaStreamCreate(&stream);
            if (lastCudaStatus != cudaSuccess)
                return fail("Error: Could not create CUDA streams");
            j.copyStreams.push_back(stream);
        }
        j.pMemoryPtrArray.reset(new (std::nothrow) unsigned char*[b]);
        if (!j.pMemoryPtrArray)
            return fail("Error: Could not allocate memory for buffers (pMemoryPtrArray)");
        lastCudaStatus = cudaMallocHost(reinterpret_cast<void**>(&s.pBufferMemory), s.bufferMemoryBytes);
        if (lastCudaStatus != cudaSuccess || !s.pBufferMemory)
            return fail("Error: Could not allocate memory for buffers (pBufferMemory)");
        for (std::uint32_t i = 0; i < b; ++i) {
            // Frame i starts i frames into the block: with frameBytes 4,194,304, frame 2 starts at
            // byte 8,388,608.
            j.pMemoryPtrArray[i] = s.pBufferMemory + i * plan.frameBytes;
            // A frame the board has not written yet reads as all 0xFF bytes.
            std::memset(j.pMemoryPtrArray[i], 0xFF, plan.frameBytes);
        }
        lastSdkStatus = AxBufferAssign(board, &j.bufferArray, reinterpret_cast<void* const*>(j.pMemoryPtrArray.get()), b);
        if (lastSdkStatus != ZR_OK) {
            // Besides the status line, opens the SDK's error display when lastSdkStatus is below
            // 0x10000.
            reportSdkFailure("Error: Could not allocate memory for buffers (buffer assign)");
            cleanupCapture();
            return false;
        }
        s.plainBuffersAssigned = true;
        // The plain path steps the progress twice (here and below), the GPU-direct path once.
        stepProgress();
    }
    stepProgress();

    showStatus("Trying to setup circular buffers...");
    lastSdkStatus = AxCircAqSetup(board, &j.bufferArray, AX_CIRC_CONTINUOUS, 0);
    if (lastSdkStatus != ZR_OK) {
        AxErrorShow(board, lastSdkStatus);
        return fail("Error: Could not setup circular buffers");
    }
    // Only with this flag does cleanupCapture call AxCircCleanUp.
    s.circularSetUp = true;
    stepProgress();
    return true;
}

// Undoes in this order: circular acquisition, acquisition thread, board buffers, GDTX pairs and
// GDTX itself, frame memory and streams, processing thread, GPU ring, sinks. Each step is guarded
// by its flag, a null pointer, an empty list or joinability and clears what it releases, so a
// second call does nothing more.
void Kelmora_CaptureDlg::cleanupCapture()
{
    CaptureSession& s = session;
    CaptureJob& j = job;
    // With no open board the SDK call is skipped, yet the flag is still cleared below.
    if (board && s.circularSetUp)
        lastSdkStatus = AxCircCleanUp(board, &j.bufferArray);
    s.circularSetUp = false;
    OutputDebugString("Joining AcqThread\n");
    // Joined before the board buffers are unassigned and their memory freed further down.
    if (s.acquisitionThread.joinable())
        s.acquisitionThread.join();
    // A closed board has ended its loan already; the flags go either way.
    if (board && (s.dvpBuffersAssigned || s.plainBuffersAssigned))
        lastSdkStatus = AxBufferUnassign(board, &j.bufferArray);
    s.dvpBuffersAssigned = s.plainBuffersAssigned = false;
    // The pairs do not need the board: release them even if it has been closed.
    if (s.gdtxPairsBound) {
        GDTXBreakAndFreePairs(j.dvpPairs.data(), s.bufferCount);
        s.gdtxPairsBound = false;
    }
    if (s.gdtxInitialised) {
        GDTXDeinit();
        s.gdtxInitialised = false;
    }
    // The pointer array goes before the block its entries point into.
    j.pMemoryPtrArray.reset();
    if (s.pBufferMemory) {
        cudaFreeHost(s.pBufferMemory);
        s.pBufferMemory = nullptr;
    }
    for (cudaStream_t stream : j.copyStreams)
        cudaStreamDestroy(stream);
    // Emptied so a second call destroys no stream twice.
    j.copyStreams.clear();
    OutputDebugString("Joining ProcThread\n");
    if (s.processingThread.joinable()) {
        // stopProcessing is raised only when a processing thread exists, and just before joining
        // it.
        j.stopProcessing = true;
        s.processingThread.join();
    }
    // Both threads are gone: nothing reads the ring any more.
    if (unsigned char* ring = j.gpuFrameRing.exchange(nullptr))
        cudaFree(ring);
    // Closed last, after both threads have been joined.
    j.sinks.close();
}
