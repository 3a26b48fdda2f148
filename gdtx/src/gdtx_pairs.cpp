// Binding and breaking buffer pairs, one at a time or as a whole set with their
// buffers.
#include <algorithm>
#include <memory>

#include "layer_access.h"
#include "locked_memory.h"
#include "pixel_format.h"
#include "report.h"

using namespace gdtx;

namespace {

using SemaphoreBlock = std::unique_ptr<unsigned char[]>;

// Rounds block up to the next multiple of alignment, treating an alignment of 0 as 1. Example:
// address 0x1003 with alignment 16 gives (0x1003+15)/16*16 = 0x1010.
std::uint32_t* alignedSemaphore(unsigned char* block, std::uint32_t alignment)
{
    const std::uintptr_t a = std::max<std::uint32_t>(alignment, 1);
    const std::uintptr_t address = reinterpret_cast<std::uintptr_t>(block);
    return reinterpret_cast<std::uint32_t*>((address + a - 1) / a * a);
}

// Zero-filled: a semaphore starts at 0, the value every copy of a pair waits for.
GDTXStatus allocateSemaphores(const Report& where, std::size_t bytes, SemaphoreBlock& sys, SemaphoreBlock& gpu)
{
    try {
        sys.reset(new unsigned char[bytes]());
        // If this allocation throws, sys already owns its block, and the caller's unique_ptr
        // releases it.
        gpu.reset(new unsigned char[bytes]());
        return 0;
    } catch (const std::bad_alloc& e) {
        return where.fail(GDTX_OUT_OF_MEMORY,
                          std::string("Failed to allocate the DVP semaphore memory : ") + e.what() + ".");
    } catch (...) {
        return where.fail(GDTX_UNKNOWN_ERROR, "Caught an unknown exception while allocating DVP semaphore memory.");
    }
}

// No flags and no external wait function, the only combination the layer's import accepts.
DVPStatus importSync(std::uint32_t* semaphore, DVPSyncObjectHandle* handle)
{
    const DVPSyncObjectDesc desc{semaphore, 0, nullptr};
    return dvpImportSyncObject(&desc, handle);
}

// Releases the pair's device buffer and zeroes the field, or reports why not.
void releaseDevice(const dvp::DriverApi* cu, const Report& where, GDTXBufferPair& pair, std::uint32_t index)
{
    // A zero pointer counts as already released. A null driver table counts as a failure, so the
    // field keeps its pointer and the failure is noted.
    if (pair.devBuffer == 0 || (cu && cu->cuMemFree_v2(pair.devBuffer) == CUDA_SUCCESS))
        pair.devBuffer = 0;
    else
        where.note("rc = ", GDTX_CUDA_ERROR,
                   "Failed to release the device buffer at index " + std::to_string(index) + ". Proceeding anyway.");
}

// Zeroes a record, keeping a device buffer that could not be released.
void clearPair(GDTXBufferPair& pair)
{
    const unsigned long long unreleased = pair.devBuffer;
    pair = GDTXBufferPair{};
    pair.devBuffer = unreleased;
}

// Undoes GDTXAllocAndBindPairs up to the pair that failed: the pairs bound so far are
// broken in reverse order with their device buffers, then the failed pair's device
// buffer and all system buffers go, and the records it touched are cleared.
void undoPairs(const dvp::DriverApi* cu, const Report& where, void** sysBufArray, GDTXBufferPair* pairs,
               std::uint32_t failed, std::uint32_t count)
{
    // j-- > 0 visits failed-1 down to 0, and when failed is 0 the body does not run and the
    // unsigned counter does not wrap.
    for (std::uint32_t j = failed; j-- > 0;) {
        GDTXBreakPair(&pairs[j]);
        releaseDevice(cu, where, pairs[j], j);
        clearPair(pairs[j]);
    }
    // The failed pair's device buffer may exist (binding failed) or be 0 (allocation failed);
    // releaseDevice handles both cases.
    releaseDevice(cu, where, pairs[failed], failed);
    clearPair(pairs[failed]);
    // All count system buffers are freed, not just those paired so far, because
    // GDTXSysBuffersAlloc obtained every one of them.
    GDTXSysBuffersFree(sysBufArray, count);
}

} // namespace

extern "C" {

GDTXStatus GDTXBindPair(GDTXBufferPair* pBufPair, void* sysBuffer, unsigned long long devBuffer, std::uint32_t width,
                        std::uint32_t height, std::uint32_t bitDepth)
try {
    if (!pBufPair)
        return GDTX_REPORT.fail(GDTX_INVALID_HANDLE, "pBufPair cannot be a null pointer.");
    if (!sysBuffer)
        return GDTX_REPORT.fail(GDTX_INVALID_BUFFER, "The system buffer was specified to null-pointer.");
    if (!devBuffer)
        return GDTX_REPORT.fail(GDTX_INVALID_BUFFER, "The device buffer was specified to null-pointer.");
    // The format check's status is returned unchanged.
    SizeParameters format{};
    if (const GDTXStatus s = get_size_parameters(width, height, bitDepth, &format))
        return s;
    // Only the semaphore alignment and size are used below; the other four constants are read and
    // then ignored.
    std::uint32_t addressAlignment, strideAlignment, semaphoreAlignment, semaphoreSize, payloadOffset, payloadSize;
    if (const DVPStatus s = dvpGetRequiredConstantsCUDACtx(&addressAlignment, &strideAlignment, &semaphoreAlignment,
                                                           &semaphoreSize, &payloadOffset, &payloadSize);
        s != DVP_STATUS_OK)
        return GDTX_REPORT.failDvp(s, "Unable to get the required CUDA buffer constants.");

    // The stride is width × bytesPerPixel; for example, 1920 pixels at bit depth 10 (2 bytes each)
    // gives 3840 bytes.
    const DVPSysmemBufferDesc desc{width,      height,      width * format.bytesPerPixel,
                                   format.size, DVP_BUFFER, format.type,
                                   sysBuffer};
    DVPBufferHandle sysHandle = 0;
    if (const DVPStatus s = dvpCreateBuffer(&desc, &sysHandle); s != DVP_STATUS_OK)
        return GDTX_REPORT.failDvp(s, "Failed to create a DVP buffer handle for the system buffer.");
    // From here on, each failure undoes exactly what succeeded before it, in reverse order.
    if (const DVPStatus s = dvpBindToCUDACtx(sysHandle); s != DVP_STATUS_OK) {
        dvpDestroyBuffer(sysHandle);
        return GDTX_REPORT.failDvp(s, "Failed to bind the DVP buffer handle for the system buffer to the CUDA "
                                      "context.");
    }
    // Unbinds and then destroys the system-buffer handle; it is used once the bind above has
    // succeeded.
    auto dropSystem = [&] {
        dvpUnbindFromCUDACtx(sysHandle);
        dvpDestroyBuffer(sysHandle);
    };
    DVPBufferHandle gpuHandle = 0;
    if (const DVPStatus s = dvpCreateGPUCUDADevicePtr(devBuffer, &gpuHandle); s != DVP_STATUS_OK) {
        dropSystem();
        return GDTX_REPORT.failDvp(s, "Failed to create the GPU CUDA device handles.");
    }
    // Adds the GPU handle to the system handle's cleanup, for failures after both exist.
    auto dropBuffers = [&] {
        dvpFreeBuffer(gpuHandle);
        dropSystem();
    };

    // The blocks release themselves on every early return below.
    SemaphoreBlock sysMemory, gpuMemory;
    // The block is larger by alignment-1 bytes, so a semaphore of semaphoreSize bytes always fits
    // at the aligned address. For example, size 4096 with alignment 4096 gives 8191 bytes.
    const std::size_t blockBytes = std::size_t{semaphoreSize} + std::max<std::uint32_t>(semaphoreAlignment, 1) - 1;
    if (const GDTXStatus s = allocateSemaphores(GDTX_REPORT, blockBytes, sysMemory, gpuMemory)) {
        dropBuffers();
        return s;
    }
    std::uint32_t* sysSemaphore = alignedSemaphore(sysMemory.get(), semaphoreAlignment);
    std::uint32_t* gpuSemaphore = alignedSemaphore(gpuMemory.get(), semaphoreAlignment);
    DVPSyncObjectHandle sysSync = 0, gpuSync = 0;
    // The import's own DVP status is not passed on; both import failures become GDTX_DVP_ERROR.
    if (importSync(sysSemaphore, &sysSync) != DVP_STATUS_OK) {
        dropBuffers();
        return GDTX_REPORT.fail(GDTX_DVP_ERROR, "DVP system synchronization object import failed.");
    }
    if (importSync(gpuSemaphore, &gpuSync) != DVP_STATUS_OK) {
        // Only the first sync object exists at this point, so it alone is freed before the
        // buffers.
        dvpFreeSyncObject(sysSync);
        dropBuffers();
        return GDTX_REPORT.fail(GDTX_DVP_ERROR, "DVP GPU synchronization object import failed.");
    }

    *pBufPair = GDTXBufferPair{.sysBuffer = sysBuffer,
                               .devBuffer = devBuffer,
                               .sysBufferHandle = sysHandle,
                               .sysSemaphoreMemory = sysMemory.release(),
                               .sysSemaphore = sysSemaphore,
                               .sysAcquireValue = 0,
                               .sysReleaseValue = 0,
                               .sysSyncObject = sysSync,
                               .gpuBufferHandle = gpuHandle,
                               .gpuSemaphoreMemory = gpuMemory.release(),
                               .gpuSemaphore = gpuSemaphore,
                               .gpuAcquireValue = 0,
                               .gpuReleaseValue = 0,
                               .gpuSyncObject = gpuSync,
                               .copySize = format.size,
                               .bufferSize = format.size};
    // The record is written in one assignment and only on success, so a failed bind leaves the
    // caller's record as it was.
    return 0;
}
GDTX_CATCH_ALL

// Clears the handles and semaphores it released, so that breaking the same record
// twice frees nothing twice; the buffers, sizes and values stay.
GDTXStatus GDTXBreakPair(GDTXBufferPair* pBufPair)
try {
    if (!pBufPair)
        return GDTX_REPORT.fail(GDTX_INVALID_HANDLE, "pBufPair cannot be a null pointer.");
    GDTXBufferPair& p = *pBufPair;
    // The sync objects go first: freeing one finishes its pending release into the semaphore word,
    // so that memory must still exist at that point.
    dvpFreeSyncObject(p.gpuSyncObject);
    dvpFreeSyncObject(p.sysSyncObject);
    delete[] static_cast<unsigned char*>(p.gpuSemaphoreMemory);
    delete[] static_cast<unsigned char*>(p.sysSemaphoreMemory);
    // The statuses of these frees are ignored, so the function returns 0 once it is past the null
    // check.
    dvpFreeBuffer(p.gpuBufferHandle);
    dvpUnbindFromCUDACtx(p.sysBufferHandle);
    dvpDestroyBuffer(p.sysBufferHandle);
    // Zero handles and null pointers are what a second break of the same record then passes to the
    // frees.
    p.gpuSyncObject = p.sysSyncObject = 0;
    p.gpuSemaphoreMemory = p.sysSemaphoreMemory = nullptr;
    p.gpuSemaphore = p.sysSemaphore = nullptr;
    p.gpuBufferHandle = p.sysBufferHandle = 0;
    return 0;
}
GDTX_CATCH_ALL

GDTXStatus GDTXAllocAndBindPairs(void** sysBufArray, GDTXBufferPair* pBufPairs, std::uint32_t width,
                                 std::uint32_t height, std::uint32_t bitDepth, std::uint32_t count, void* params)
try {
    if (!sysBufArray)
        return GDTX_REPORT.fail(GDTX_INVALID_HANDLE, "sysBufArray cannot be a null pointer.");
    if (!pBufPairs)
        return GDTX_REPORT.fail(GDTX_INVALID_HANDLE, "pBufPairs cannot be a null pointer.");
    if (count == 0)
        return GDTX_REPORT.fail(GDTX_INVALID_PARAMETER, "Cannot allocate a set of zero buffers.");
    SizeParameters format{};
    // The format gives the device buffer size used below, and it is checked before anything is
    // allocated.
    if (const GDTXStatus s = get_size_parameters(width, height, bitDepth, &format))
        return s;
    if (const GDTXStatus s = GDTXSysBuffersAlloc(sysBufArray, width, height, bitDepth, count, params))
        return s;

    const dvp::DriverApi* cu = dvp::driverApi();  // the layer is up: the allocation above used it
    for (std::uint32_t i = 0; i < count; ++i) {
        CUdeviceptr devBuffer = 0;
        // A null driver table is handled like a failed allocation.
        if (!cu || cu->cuMemAlloc_v2(&devBuffer, format.size) != CUDA_SUCCESS) {
            GDTX_REPORT.note("rc = ", GDTX_CUDA_ERROR,
                             "Failed to allocate CUDA buffer " + std::to_string(i) + " of " + std::to_string(count) +
                                 ", size = " + std::to_string(format.size) + "-byte.");
            // Zeroed so that undoPairs does not free whatever the record held before.
            pBufPairs[i].devBuffer = 0;
            undoPairs(cu, GDTX_REPORT, sysBufArray, pBufPairs, i, count);
            return GDTX_CUDA_ERROR;
        }
        // Recorded before binding, so that if binding fails, undoPairs finds the buffer and
        // releases it.
        pBufPairs[i].devBuffer = devBuffer;
        if (const GDTXStatus s =
                GDTXBindPair(&pBufPairs[i], sysBufArray[i], devBuffer, width, height, bitDepth)) {
            undoPairs(cu, GDTX_REPORT, sysBufArray, pBufPairs, i, count);
            return s;
        }
    }
    return 0;
}
GDTX_CATCH_ALL

GDTXStatus GDTXBreakAndFreePairs(GDTXBufferPair* pBufPairs, std::uint32_t count)
try {
    // count 0 is checked before the pointer, so a null array with count 0 also returns 0.
    if (count == 0)
        return 0;
    if (!pBufPairs)
        return GDTX_REPORT.fail(GDTX_INVALID_HANDLE, "pBufPairs cannot be a null pointer.");
    const dvp::DriverApi* cu = dvp::driverApi();
    GDTXStatus result = 0;
    for (std::uint32_t i = 0; i < count; ++i) {
        GDTXBufferPair& p = pBufPairs[i];
        const std::string index = std::to_string(i);
        // result holds the status of the latest pair's break, not an accumulation over the pairs.
        result = GDTXBreakPair(&p);
        if (result)
            GDTX_REPORT.note("", GDTX_ERROR, "Failed to break the buffer pair at index " + index + ". Proceeding anyway.");
        // The device buffer is released even if breaking failed, since each step carries on past
        // failures.
        releaseDevice(cu, GDTX_REPORT, p, i);
        // A true return from unmapLocked means the buffer was released, and only then is the field
        // nulled; a buffer that was not released keeps its pointer so it can be retried.
        if (!p.sysBuffer || unmapLocked(p.sysBuffer))
            p.sysBuffer = nullptr;
        else
            GDTX_REPORT.note("rc = ", GDTX_SYSTEM_ERROR,
                             "Failed to release the system buffer at index " + index + ". Proceeding anyway.");
    }
    return result;
}
GDTX_CATCH_ALL

} // extern "C"
