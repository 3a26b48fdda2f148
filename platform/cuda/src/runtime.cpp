// The CUDA runtime calls, on host memory. Work on streams completes before the call
// returns, which keeps every stream's order and the legacy default stream's ordering.
#include <cstring>

#include "cuda_standin/runtime_api.h"
#include "device_state.h"
#include "memory_map.h"

using namespace cuda_standin;

namespace {

// Every runtime call starts here: the thread gets its context, and an armed fault for
// this call is returned (and recorded for cudaGetLastError) before anything happens.
#define RUNTIME_ENTRY()                                                          \
    ensureContext();                                                             \
    if (const int fault = takeFault(__func__))                                   \
        return recordError(static_cast<cudaError_t>(fault))

// Shared by the three allocation entry points. A null out-pointer is refused first. The
// out-pointer is then cleared, so a failed allocation leaves null behind. Any memory-map result
// other than Ok is reported as cudaErrorMemoryAllocation, whatever its cause.
cudaError_t allocate(Memory kind, void** ptr, size_t size)
{
    if (!ptr)
        return recordError(cudaErrorInvalidValue);
    *ptr = nullptr;
    if (memoryMap().allocate(kind, size, ptr) != AllocResult::Ok)
        return recordError(cudaErrorMemoryAllocation);
    return cudaSuccess;
}

// A copy's device side must lie inside memory the device can address; any pointer
// that starts inside a known range must not run past its end.
cudaError_t checkCopy(void* dst, const void* src, size_t count, cudaMemcpyKind kind)
{
    // The cast makes a negative kind wrap to a large unsigned value, so it is refused along with
    // anything past cudaMemcpyDefault.
    if (static_cast<unsigned>(kind) > cudaMemcpyDefault)
        return cudaErrorInvalidMemcpyDirection;
    // An empty copy succeeds even with null pointers, because this test comes before the null
    // test.
    if (count == 0)
        return cudaSuccess;
    if (!dst || !src)
        return cudaErrorInvalidValue;
    // Only the side that kind names as device is checked against device-accessible memory; for
    // cudaMemcpyHostToHost and cudaMemcpyDefault neither flag is set, and only the known-range
    // test below applies.
    const bool dstOnDevice = kind == cudaMemcpyHostToDevice || kind == cudaMemcpyDeviceToDevice;
    const bool srcOnDevice = kind == cudaMemcpyDeviceToHost || kind == cudaMemcpyDeviceToDevice;
    const MemoryMap& map = memoryMap();
    if (dstOnDevice && !map.contains(dst, count, deviceAccessible))
        return cudaErrorInvalidValue;
    if (srcOnDevice && !map.contains(src, count, deviceAccessible))
        return cudaErrorInvalidValue;
    // Host-side pointers into a recorded block must fit too: with a 64-byte pinned block, src at
    // offset 48 and count 32 runs 16 bytes past its end and is refused.
    if (!map.withinIfKnown(dst, count) || !map.withinIfKnown(src, count))
        return cudaErrorInvalidValue;
    return cudaSuccess;
}

cudaError_t copy(void* dst, const void* src, size_t count, cudaMemcpyKind kind)
{
    if (const cudaError_t e = checkCopy(dst, src, count, kind))
        return recordError(e);
    // memmove rather than memcpy, so a device-to-device copy between overlapping parts of one
    // buffer still copies correctly.
    if (count)
        std::memmove(dst, src, count);
    return cudaSuccess;
}

cudaError_t newStream(cudaStream_t* stream, unsigned flags)
{
    // cudaStreamNonBlocking is the only flag bit accepted; any other set bit is refused.
    if (!stream || (flags & ~unsigned{cudaStreamNonBlocking}))
        return recordError(cudaErrorInvalidValue);
    *stream = createStream(flags);
    return cudaSuccess;
}

} // namespace

extern "C" {

cudaError_t cudaGetDeviceCount(int* count)
{
    RUNTIME_ENTRY();
    if (!count)
        return recordError(cudaErrorInvalidValue);
    *count = deviceCount;
    return cudaSuccess;
}

cudaError_t cudaSetDevice(int device)
{
    RUNTIME_ENTRY();
    if (device < 0 || device >= deviceCount)
        return recordError(cudaErrorInvalidDevice);
    // The index is not kept: every valid device binds the same primary context, and cudaGetDevice
    // writes 0.
    bindPrimaryContext();
    return cudaSuccess;
}

cudaError_t cudaGetDevice(int* device)
{
    RUNTIME_ENTRY();
    if (!device)
        return recordError(cudaErrorInvalidValue);
    *device = 0;
    return cudaSuccess;
}

cudaError_t cudaDeviceSynchronize(void)
{
    RUNTIME_ENTRY();
    // Stream work has already finished before each call returns, so there is nothing to wait for.
    // The call only takes the pending error and returns it through recordError.
    return recordError(takePendingError());
}

cudaError_t cudaMemGetInfo(size_t* freeBytes, size_t* totalBytes)
{
    RUNTIME_ENTRY();
    if (!freeBytes || !totalBytes)
        return recordError(cudaErrorInvalidValue);
    const MemoryMap& map = memoryMap();
    *totalBytes = map.capacity();
    const size_t used = map.deviceBytesInUse();
    *freeBytes = used < *totalBytes ? *totalBytes - used : 0;
    return cudaSuccess;
}

cudaError_t cudaMalloc(void** devPtr, size_t size)
{
    RUNTIME_ENTRY();
    if (devPtr && size == 0) {  // as in CUDA: nothing allocated, a null pointer, success
        *devPtr = nullptr;
        return cudaSuccess;
    }
    // A null devPtr reaches allocate, which refuses it even when size is 0.
    return allocate(Memory::Device, devPtr, size);
}

cudaError_t cudaMallocManaged(void** devPtr, size_t size, unsigned int flags)
{
    RUNTIME_ENTRY();
    // Unlike cudaMalloc, a zero size is an error here. flags must equal exactly one of the two
    // attach values, so a combination of them is refused.
    if (size == 0 || (flags != cudaMemAttachGlobal && flags != cudaMemAttachHost))
        return recordError(cudaErrorInvalidValue);
    return allocate(Memory::Managed, devPtr, size);
}

cudaError_t cudaMallocHost(void** ptr, size_t size)
{
    RUNTIME_ENTRY();
    if (ptr && size == 0) {
        *ptr = nullptr;
        return cudaSuccess;
    }
    return allocate(Memory::PinnedHost, ptr, size);
}

cudaError_t cudaFree(void* devPtr)
{
    RUNTIME_ENTRY();
    if (!devPtr)
        return cudaSuccess;
    // The mask admits device and managed blocks only; when release turns the pointer down, the
    // call reports cudaErrorInvalidValue.
    if (!memoryMap().release(devPtr, bit(Memory::Device) | bit(Memory::Managed)))
        return recordError(cudaErrorInvalidValue);
    return cudaSuccess;
}

cudaError_t cudaFreeHost(void* ptr)
{
    RUNTIME_ENTRY();
    if (!ptr)
        return cudaSuccess;
    if (!memoryMap().release(ptr, bit(Memory::PinnedHost)))
        return recordError(cudaErrorInvalidValue);
    return cudaSuccess;
}

cudaError_t cudaMemset(void* devPtr, int value, size_t count)
{
    RUNTIME_ENTRY();
    if (count == 0)
        return cudaSuccess;
    // The whole range must lie in device or managed memory, so pinned host buffers are refused.
    // memset stores value as an unsigned char: 0x1FF fills bytes with 0xFF.
    if (!memoryMap().contains(devPtr, count, bit(Memory::Device) | bit(Memory::Managed)))
        return recordError(cudaErrorInvalidValue);
    std::memset(devPtr, value, count);
    return cudaSuccess;
}

cudaError_t cudaMemcpy(void* dst, const void* src, size_t count, enum cudaMemcpyKind kind)
{
    RUNTIME_ENTRY();
    // A synchronous copy waits for earlier work, so it reports a kernel that failed.
    if (const cudaError_t pending = takePendingError())
        return recordError(pending);
    return copy(dst, src, count, kind);
}

cudaError_t cudaMemcpyAsync(void* dst, const void* src, size_t count, enum cudaMemcpyKind kind,
                            cudaStream_t stream)
{
    RUNTIME_ENTRY();
    // Unlike cudaMemcpy, no pending kernel error is taken here; it waits for the next
    // synchronizing call.
    if (!isValidStream(stream))
        return recordError(cudaErrorInvalidResourceHandle);
    return copy(dst, src, count, kind);
}

cudaError_t cudaStreamCreate(cudaStream_t* stream)
{
    RUNTIME_ENTRY();
    return newStream(stream, cudaStreamDefault);
}

cudaError_t cudaStreamCreateWithFlags(cudaStream_t* stream, unsigned int flags)
{
    RUNTIME_ENTRY();
    return newStream(stream, flags);
}

cudaError_t cudaStreamDestroy(cudaStream_t stream)
{
    RUNTIME_ENTRY();
    // A handle that destroyStream does not accept, such as one already destroyed, is reported as
    // an invalid resource handle.
    if (!destroyStream(stream))
        return recordError(cudaErrorInvalidResourceHandle);
    return cudaSuccess;
}

cudaError_t cudaStreamSynchronize(cudaStream_t stream)
{
    RUNTIME_ENTRY();
    if (!isValidStream(stream))
        return recordError(cudaErrorInvalidResourceHandle);
    // Same as cudaDeviceSynchronize once the handle is accepted: only the pending error is taken.
    return recordError(takePendingError());
}

// These two skip RUNTIME_ENTRY, so no armed fault fires on them and no context is ensured.
cudaError_t cudaGetLastError(void) { return takeLastError(); }

cudaError_t cudaPeekAtLastError(void) { return peekLastError(); }

} // extern "C"
