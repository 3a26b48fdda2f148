// "2. Sensor Transfer": one still exposure set through the whole GPU path, saved frame
// by frame, merged once with the loaded response (else a linear one), tone-mapped and
// shown to the operator.
// Its lasting results are the response curve and the state ResponseReady.
#include <sys/stat.h>

#include <cstring>
#include <memory>
#include <new>
#include <optional>

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/photo.hpp>

#include "board_sdk.h"
#include "file_output.h"
#include "hdrgpu.h"
#include "kelmora_capture_dlg.h"
#include "kelmora_cuda.h"
#include "merge_tables.h"
#include "response_file.h"

namespace {

// The working buffers of one run, released in the order the board and the GPU need:
// the board's acquisition first, then the host and device memory.
struct TransferBuffers {
    // A copy of the dialog's board, so the destructor can undo the SDK set-up on any early return.
    KxBoard board = nullptr;
    AxBufferArray bufferArray{};
    bool sequenceSetUp = false;
    bool buffersAssigned = false;
    std::unique_ptr<unsigned char*[]> pMemArray;
    unsigned char* pBufferMemory = nullptr;
    unsigned char* pBufferBayerOutput = nullptr;
    unsigned char* pGpuImageIn = nullptr;
    unsigned char* pGpuImageOut = nullptr;

    // sequenceSetUp and buffersAssigned are raised only after their SDK calls succeed, so only
    // completed set-up is undone; null pointers are skipped.
    ~TransferBuffers()
    {
        if (board && sequenceSetUp)
            AxSeqCleanUp(board, &bufferArray);
        if (board && buffersAssigned)
            AxBufferUnassign(board, &bufferArray);
        pMemArray.reset();
        if (pBufferMemory)
            cudaFreeHost(pBufferMemory);
        if (pBufferBayerOutput)
            cudaFreeHost(pBufferBayerOutput);
        if (pGpuImageIn)
            cudaFree(pGpuImageIn);
        if (pGpuImageOut)
            cudaFree(pGpuImageOut);
    }
};

// The managed inputs and output of the one merge, freed in the order they are listed.
struct MergeBuffers {
    unsigned char* images = nullptr;
    float* logResponse = nullptr;
    float* logExposures = nullptr;
    float* weights = nullptr;
    float* output = nullptr;

    ~MergeBuffers()
    {
        for (void* p : {static_cast<void*>(images), static_cast<void*>(logResponse),
                        static_cast<void*>(logExposures), static_cast<void*>(weights), static_cast<void*>(output)})
            if (p)
                cudaFree(p);
    }
};

// True for any path stat reaches, directories included.
bool fileExists(const std::string& path)
{
    struct stat st{};
    return stat(path.c_str(), &st) == 0;
}

// Casts the typed pointer for cudaMallocManaged; the memory is attached globally, so host and
// device can both reach it.
template <typename T>
cudaError_t allocateManagedBytes(T** p, std::size_t bytes)
{
    return cudaMallocManaged(reinterpret_cast<void**>(p), bytes, cudaMemAttachGlobal);
}

} // namespace

// A missing file returns false silently with no progress step. An unreadable one gives a warning
// and keeps the current curve. Otherwise curve and levels are replaced even when the curve turns
// out invalid, and the result says whether it is valid.
bool Kelmora_CaptureDlg::loadResponseCurve()
{
    const std::string path = transferFunctionDirectory + "transferFunction_Response.yml";
    if (!fileExists(path))
        return false;
    cv::Mat loaded;
    std::optional<ResponseLevels> levels;
    if (readResponseFile(path, loaded, levels) == ResponseFileRead::Unreadable) {
        showStatus("Warning: Could not read transferFunction_Response.yml; it is not used");
        return false;
    }
    responseCurve = loaded;
    responseLevels = levels;
    const bool valid = isValidResponseCurve(responseCurve);
    if (!valid)
        showStatus("Warning: The response in transferFunction_Response.yml is not 256 x 1 with 3 float channels");
    stepProgress();
    return valid;
}

void Kelmora_CaptureDlg::sensorTransfer()
{
    beginProgress(parameters.loadSensorTransfer ? 9 : 10);
    bool loaded = false;
    if (parameters.loadSensorTransfer) {
        loaded = loadResponseCurve();
        // ResponseReady is set as soon as loading was tried, before any acquisition.
        captureState = ResponseReady;
    }

    // The still set is taken in the sequence mode, so the board is reopened without a suffix if
    // needed.
    if (!switchBoardMode("Trying to switch camera config to sequencial mode: ", ""))
        return;

    const int n = camera.exposureCount;
    const std::uint64_t frameBytes = plan.frameBytes;
    const int width = static_cast<int>(camera.xSize), height = static_cast<int>(camera.ySize);

    showStatus("Trying to allocate memory for buffers...");
    TransferBuffers b;
    b.board = board;
    // One frame pointer per exposure of the set.
    b.pMemArray.reset(new (std::nothrow) unsigned char*[n]);
    if (!b.pMemArray) {
        showError("Error: Could not allocate memory for buffers (pMemArray)");
        return;
    }
    // Each allocation's result goes to lastCudaStatus; a failure or a null pointer ends the run.
    auto allocated = [&](cudaError_t status, const void* p, const char* message) {
        lastCudaStatus = status;
        if (status == cudaSuccess && p)
            return true;
        showError(message);
        return false;
    };
    cudaError_t status = cudaMallocHost(reinterpret_cast<void**>(&b.pBufferMemory), plan.setBytes);
    if (!allocated(status, b.pBufferMemory, "Error: Could not allocate memory for buffers (pBufferMemory)"))
        return;
    status = cudaMallocHost(reinterpret_cast<void**>(&b.pBufferBayerOutput), 3 * plan.setBytes);
    if (!allocated(status, b.pBufferBayerOutput, "Error: Could not allocate memory for buffers (pBufferBayerOutput)"))
        return;
    status = cudaMalloc(reinterpret_cast<void**>(&b.pGpuImageIn), frameBytes);
    if (!allocated(status, b.pGpuImageIn, "Error: Could not allocate memory for buffers (pGpuImageIn)"))
        return;
    if (cudaMemset(b.pGpuImageIn, 0, frameBytes) != cudaSuccess) {
        showError("Error: Could not allocate initialize buffer (pGpuImageIn)");
        return;
    }
    status = cudaMalloc(reinterpret_cast<void**>(&b.pGpuImageOut), 3 * frameBytes);
    if (!allocated(status, b.pGpuImageOut, "Error: Could not allocate memory for buffers (pGpuImageOut)"))
        return;
    if (cudaMemset(b.pGpuImageOut, 0x7F, 3 * frameBytes) != cudaSuccess) {
        showError("Error: Could not allocate initialize buffer (pGpuImageOut)");
        return;
    }
    for (int j = 0; j < n; ++j) {
        // Frame j starts j frames into the pinned block and is set to all 0xFF before the board
        // writes it.
        b.pMemArray[j] = b.pBufferMemory + j * frameBytes;
        std::memset(b.pMemArray[j], 0xFF, frameBytes);
    }

    // A failing board call shows the SDK's own error display for error statuses.
    auto boardFailed = [&](ZRStatus status, const char* message) {
        lastSdkStatus = status;
        if (status != ZR_OK)
            reportSdkFailure(message);
        return status != ZR_OK;
    };
    if (boardFailed(AxBufferAssign(board, &b.bufferArray, reinterpret_cast<void* const*>(b.pMemArray.get()),
                                   static_cast<std::uint32_t>(n)),
                    "Error: Could not assign buffers"))
        return;
    b.buffersAssigned = true;
    stepProgress();
    showStatus("Setting up sequence capture...");
    if (boardFailed(AxSeqAqSetup(board, &b.bufferArray, AX_SEQ_TRIGGERED_PASS),
                    "Error: Could not setup sequence capture"))
        return;
    b.sequenceSetUp = true;
    stepProgress();
    AxInternalTimeoutSet(board, &b.bufferArray, 1000);
    stepProgress();
    showStatus("Acquiring images...");
    if (boardFailed(AxSeqControl(board, &b.bufferArray, AX_CTRL_START, AX_CTRL_ASYNC),
                    "Error: Could not start image aquisition"))
        return;
    stepProgress();
    if (boardFailed(AxTrigForce(board, AX_TRIG_SOFTWARE), "Error: Images not acquired. Error triggering"))
        return;
    // The board wait is the sequence period cut to an integer plus 1000: a period of 250.7 gives
    // 1250.
    const auto waitMs = static_cast<std::uint32_t>(static_cast<int>(camera.sequencePeriod) + 1000);
    if (boardFailed(AxSeqWaitDone(board, &b.bufferArray, waitMs), "Error: Images not acquired"))
        return;
    stepProgress();

    // Image files are a by-product: a failed write does not end the procedure, but the
    // operator is told at the end (a full disk must not pass for a success).
    int unwritten = 0;
    // Counts failed writes instead of stopping, for the closing warning.
    auto writeImage = [&](const std::string& path, const cv::Mat& image) {
        if (!writeImageFile(path, image))
            ++unwritten;
    };

    showStatus("Processing acquired images...");
    for (int j = 0; j < n; ++j) {
        const std::string frame = transferFunctionDirectory + "transferFunction_Frame" + std::to_string(j + 1);
        // The Mat wraps the frame's memory without copying it.
        writeImage(frame + "_BW.jpg", cv::Mat(height, width, CV_8UC1, b.pMemArray[j]));
        // For each frame: upload, demosaic to three channels, synchronize, download into BGR slot
        // j, synchronize; the first failure ends the run.
        lastCudaStatus = cudaMemcpy(b.pGpuImageIn, b.pMemArray[j], frameBytes, cudaMemcpyHostToDevice);
        if (lastCudaStatus != cudaSuccess) {
            showError("Error: Could not send BW image to GPU");
            return;
        }
        if (demosaic(b.pGpuImageIn, b.pGpuImageOut, width, height, static_cast<int>(camera.pixelBytes), 3, nullptr) !=
            cudaSuccess) {
            showError("Error: Could not convert BW image to BGR on GPU");
            return;
        }
        if (cudaDeviceSynchronize() != cudaSuccess) {
            showError("Error: Could not synchronize device");
            return;
        }
        // Slot j starts j three-channel frames into the output block.
        unsigned char* bgr = b.pBufferBayerOutput + j * 3 * frameBytes;
        lastCudaStatus = cudaMemcpy(bgr, b.pGpuImageOut, 3 * frameBytes, cudaMemcpyDeviceToHost);
        if (lastCudaStatus != cudaSuccess) {
            showError("Error: Could not get BGR image from GPU");
            return;
        }
        if (cudaDeviceSynchronize() != cudaSuccess) {
            showError("Error: Could not synchronize device");
            return;
        }
        writeImage(frame + "_RGB.jpg", cv::Mat(height, width, CV_8UC3, bgr));
    }
    stepProgress();

    // A response loaded from the file (the camera's, calibrated) is what the check merge
    // and the capture use; without one, the linear response of an ideal sensor.
    if (!loaded) {
        responseCurve = linearResponseCurve();
        responseLevels.reset();
    }

    showStatus("Merging images into HDR...");
    const std::size_t pixels = static_cast<std::size_t>(width) * height;
    // Held in an optional so the managed memory can be freed at a chosen point rather than at the
    // end of the scope.
    std::optional<MergeBuffers> m(std::in_place);
    cudaError_t mergeStatus = initMerge(static_cast<int>(pixels), n, 3);
    lastCudaStatus = allocateManagedBytes(&m->images, n * pixels * 3);
    if (m->images)
        lastCudaStatus = cudaMemcpy(m->images, b.pBufferBayerOutput, n * pixels * 3, cudaMemcpyHostToDevice);
    // Twelve bytes per pixel, three 4-byte floats, matching the CV_32FC3 hdr: 1920 x 1080 pixels
    // need 24,883,200 bytes.
    lastCudaStatus = allocateManagedBytes(&m->output, pixels * 12);
    lastCudaStatus = allocateManagedBytes(&m->logResponse, mergeResponseFloats * sizeof(float));
    lastCudaStatus = allocateManagedBytes(&m->logExposures, n * sizeof(float));
    allocateManagedBytes(&m->weights, mergeLevels * sizeof(float));
    cv::Mat hdr;
    if (mergeStatus == cudaSuccess && m->images && m->output && m->logResponse && m->logExposures && m->weights) {
        fillLogResponse(responseCurve, m->logResponse);
        fillLogExposureTimes(exposureTimes, m->logExposures);
        fillMergeWeights(m->weights, responseLevels);
        // A failed create leaves hdr empty, which becomes cudaErrorMemoryAllocation instead of an
        // exception leaving the procedure.
        try {
            hdr.create(height, width, CV_32FC3);
        } catch (const cv::Exception&) {
        }
        mergeStatus = hdr.empty() ? cudaErrorMemoryAllocation
                                  : mergeImages(m->images, m->output, m->logResponse, m->logExposures, m->weights, width,
                                                height, n, 3, mergeLevels, nullptr);
        if (mergeStatus == cudaSuccess)
            mergeStatus = cudaMemcpy(hdr.data, m->output, pixels * 12, cudaMemcpyDeviceToHost);
    } else if (mergeStatus == cudaSuccess) {
        mergeStatus = cudaErrorMemoryAllocation;
    }
    // Called whether or not the merge succeeded.
    deinitMerge(cudaSuccess);
    m.reset();  // not held while the files are written and the operator looks at the preview
    if (mergeStatus != cudaSuccess) {
        // A merge that did not happen must not be saved and passed off as the result.
        showError(std::string("Error: Could not merge images into HDR on GPU (") + cudaGetErrorString(mergeStatus) +
                  ")");
        return;
    }
    writeImage(transferFunctionDirectory + "transferFunction_HDR.hdr", hdr);
    stepProgress();

    showStatus("Creating LDR from HDR...");
    cv::Mat ldr;
    try {
        // Tone-mapping with gamma 2.2; an OpenCV exception is swallowed, leaving no LDR file and
        // possibly an empty ldr for the preview.
        cv::createTonemap(2.2f)->process(hdr, ldr);
        cv::Mat ldr8;
        // The float result is scaled by 255 into 8-bit BGR for the bitmap.
        ldr.convertTo(ldr8, CV_8UC3, 255.0);
        writeImage(transferFunctionDirectory + "transferFunction_LDR.bmp", ldr8);
    } catch (const cv::Exception&) {
    }
    stepProgress();

    showStatus("Please check the LDR image for errors. Close image window to continue...");
    host.showModalPreview("LDR Preview: Close image window to continue...", ldr, 800, 450);
    host.closePreviews();

    if (unwritten == 0)
        showStatus("Info: Sensor Transfer executed with Success");
    else
        showStatus("Warning: Sensor Transfer executed, but " + std::to_string(unwritten) +
                   " of its image files could not be written to " + transferFunctionDirectory +
                   ". Check that the disk has space and the folder can be written.");
    stepProgress();
    // Reached only after the merge succeeded; write failures alone do not stop it.
    captureState = ResponseReady;
}
