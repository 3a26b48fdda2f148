// The CUDA driver calls, on host memory, sharing memory, streams and the primary
// context with the runtime calls as the real driver does.
#include <cstdio>
#include <cstring>

#include "cuda_standin/driver_api.h"
#include "device_state.h"
#include "memory_map.h"

using namespace cuda_standin;

namespace {

// Driver calls need cuInit first (or the runtime's implicit initialisation).
#define DRIVER_ENTRY()                                  \
    if (!driverInitialized())                           \
        return CUDA_ERROR_NOT_INITIALIZED;              \
    if (const int fault = takeFault(__func__))          \
        return static_cast<CUresult>(fault)

// ... and memory and stream calls a current context.
#define DRIVER_CONTEXT_ENTRY()                          \
    DRIVER_ENTRY();                                     \
    if (!currentContext())                              \
        return CUDA_ERROR_INVALID_CONTEXT

// Rows of a pitched allocation are rounded up to a multiple of this: a 1000-byte row gets a
// 1024-byte pitch, a 512-byte row stays at 512.
constexpr size_t pitchAlignment = 512;
// Any flag bit outside this mask makes cuMemHostRegister_v2 fail with CUDA_ERROR_INVALID_VALUE.
constexpr unsigned knownHostRegisterFlags = 0x0F;  // portable, device map, I/O memory, read-only

// A CUdeviceptr here holds the address of ordinary host memory, converted through uintptr_t.
void* asPointer(CUdeviceptr p) { return reinterpret_cast<void*>(static_cast<uintptr_t>(p)); }

// Shared by cuMemAlloc_v2 and cuMemAllocPitch_v2; any refusal from the memory map, whether the
// device capacity or the host allocator, is reported as out of memory, and *dptr is written only
// on success.
CUresult allocateDevice(CUdeviceptr* dptr, size_t bytes)
{
    if (!dptr || bytes == 0)
        return CUDA_ERROR_INVALID_VALUE;
    void* p = nullptr;
    if (memoryMap().allocate(Memory::Device, bytes, &p) != AllocResult::Ok)
        return CUDA_ERROR_OUT_OF_MEMORY;
    *dptr = reinterpret_cast<uintptr_t>(p);
    return CUDA_SUCCESS;
}

// Device sides of driver copies may be any memory the device addresses.
CUresult copyChecked(void* dst, bool dstOnDevice, const void* src, bool srcOnDevice, size_t count, CUstream stream)
{
    // The stream is checked before the count, so an invalid handle fails even for an empty copy.
    if (!isValidStream(stream))
        return CUDA_ERROR_INVALID_HANDLE;
    // A zero-byte copy succeeds without looking at either pointer, even a null one.
    if (count == 0)
        return CUDA_SUCCESS;
    const MemoryMap& map = memoryMap();
    // A device side must lie wholly inside one device-accessible range; a host side may be
    // untracked memory, but if it starts inside a known range it must not run past its end.
    if (!dst || !src || (dstOnDevice && !map.contains(dst, count, deviceAccessible)) ||
        (srcOnDevice && !map.contains(src, count, deviceAccessible)) || !map.withinIfKnown(dst, count) ||
        !map.withinIfKnown(src, count))
        return CUDA_ERROR_INVALID_VALUE;
    // memmove rather than memcpy, since both sides may be the same host memory and overlap.
    std::memmove(dst, src, count);
    return CUDA_SUCCESS;
}

// One side of a 2D copy: its base address and whether it must be checked against device-accessible
// ranges.
struct Plane {
    const unsigned char* base;
    bool onDevice;
};

// Device and unified sides both come from the device pointer and are checked as device memory;
// *plane is left alone on failure.
CUresult planeOf(CUmemorytype type, const void* host, CUdeviceptr device, Plane* plane)
{
    switch (type) {
    case CU_MEMORYTYPE_HOST:
        *plane = Plane{static_cast<const unsigned char*>(host), false};
        return CUDA_SUCCESS;
    case CU_MEMORYTYPE_DEVICE:
    case CU_MEMORYTYPE_UNIFIED:
        *plane = Plane{static_cast<const unsigned char*>(asPointer(device)), true};
        return CUDA_SUCCESS;
    default:  // arrays are not part of the stand-in
        return CUDA_ERROR_INVALID_VALUE;
    }
}

} // namespace

extern "C" {

// The fault is taken before initialisation is required, since cuInit is the call that initialises.
CUresult cuInit(unsigned int flags)
{
    if (const int fault = takeFault(__func__))
        return static_cast<CUresult>(fault);
    if (flags != 0)
        return CUDA_ERROR_INVALID_VALUE;
    initDriver();
    return CUDA_SUCCESS;
}

// No entry checks: this answers before cuInit, and no fault can be armed against it.
CUresult cuDriverGetVersion(int* driverVersion)
{
    if (!driverVersion)
        return CUDA_ERROR_INVALID_VALUE;
    *driverVersion = 13000;
    return CUDA_SUCCESS;
}

CUresult cuGetExportTable(const void** exportTable, const CUuuid* exportTableId)
{
    DRIVER_ENTRY();
    // Arguments are still checked, so null pointers are told apart from the unsupported request
    // only by the cleared table.
    if (!exportTable || !exportTableId)
        return CUDA_ERROR_INVALID_VALUE;
    *exportTable = nullptr;
    return CUDA_ERROR_INVALID_VALUE;  // the stand-in offers no private tables
}

// Reports deviceCount, so the only valid ordinal is 0.
CUresult cuDeviceGetCount(int* count)
{
    DRIVER_ENTRY();
    if (!count)
        return CUDA_ERROR_INVALID_VALUE;
    *count = deviceCount;
    return CUDA_SUCCESS;
}

CUresult cuDeviceGetAttribute(int* value, CUdevice_attribute attrib, CUdevice dev)
{
    DRIVER_ENTRY();
    if (!value)
        return CUDA_ERROR_INVALID_VALUE;
    // The pointer is checked before the ordinal, so a null value with a bad device gives
    // INVALID_VALUE.
    if (dev < 0 || dev >= deviceCount)
        return CUDA_ERROR_INVALID_DEVICE;
    switch (attrib) {
    case CU_DEVICE_ATTRIBUTE_MAX_THREADS_PER_BLOCK: *value = 1024; break;
    case CU_DEVICE_ATTRIBUTE_TEXTURE_ALIGNMENT: *value = 512; break;
    case CU_DEVICE_ATTRIBUTE_TEXTURE_PITCH_ALIGNMENT: *value = 32; break;
    case CU_DEVICE_ATTRIBUTE_INTEGRATED: *value = 0; break;
    case CU_DEVICE_ATTRIBUTE_CAN_MAP_HOST_MEMORY: *value = 1; break;
    case CU_DEVICE_ATTRIBUTE_UNIFIED_ADDRESSING: *value = 1; break;
    case CU_DEVICE_ATTRIBUTE_PCI_DOMAIN_ID: *value = 0; break;
    case CU_DEVICE_ATTRIBUTE_PCI_BUS_ID: *value = 1; break;
    case CU_DEVICE_ATTRIBUTE_PCI_DEVICE_ID: *value = 0; break;
    case CU_DEVICE_ATTRIBUTE_COMPUTE_CAPABILITY_MAJOR: *value = 7; break;
    case CU_DEVICE_ATTRIBUTE_COMPUTE_CAPABILITY_MINOR: *value = 5; break;
    // Attributes not listed fail and leave *value unchanged.
    default: return CUDA_ERROR_INVALID_VALUE;
    }
    return CUDA_SUCCESS;
}

CUresult cuDeviceGetPCIBusId(char* pciBusId, int len, CUdevice dev)
{
    DRIVER_ENTRY();
    static const char busId[] = "0000:01:00.0";
    // sizeof counts the terminating NUL, so the buffer needs 13 bytes: a len of 12 fails, 13
    // succeeds.
    if (!pciBusId || len < static_cast<int>(sizeof busId))
        return CUDA_ERROR_INVALID_VALUE;
    if (dev < 0 || dev >= deviceCount)
        return CUDA_ERROR_INVALID_DEVICE;
    std::memcpy(pciBusId, busId, sizeof busId);
    return CUDA_SUCCESS;
}

CUresult cuCtxGetCurrent(CUcontext* ctx)
{
    // Only DRIVER_ENTRY, so a thread without a context gets a null handle and success rather than
    // an error.
    DRIVER_ENTRY();
    if (!ctx)
        return CUDA_ERROR_INVALID_VALUE;
    *ctx = currentContext();
    return CUDA_SUCCESS;
}

CUresult cuCtxGetDevice(CUdevice* device)
{
    DRIVER_CONTEXT_ENTRY();
    if (!device)
        return CUDA_ERROR_INVALID_VALUE;
    *device = currentContext()->device;
    return CUDA_SUCCESS;
}

CUresult cuCtxPushCurrent_v2(CUcontext ctx)
{
    DRIVER_ENTRY();
    // Only the primary context exists; any other handle, null included, is refused.
    if (ctx != primaryContext())
        return CUDA_ERROR_INVALID_CONTEXT;
    pushContext(ctx);
    return CUDA_SUCCESS;
}

CUresult cuCtxPopCurrent_v2(CUcontext* ctx)
{
    DRIVER_CONTEXT_ENTRY();
    CUcontext popped = popContext();
    // A null ctx discards the popped handle.
    if (ctx)
        *ctx = popped;
    return CUDA_SUCCESS;
}

CUresult cuMemAlloc_v2(CUdeviceptr* dptr, size_t bytesize)
{
    DRIVER_CONTEXT_ENTRY();
    return allocateDevice(dptr, bytesize);
}

CUresult cuMemAllocPitch_v2(CUdeviceptr* dptr, size_t* pitch, size_t widthInBytes, size_t height,
                            unsigned int elementSizeBytes)
{
    DRIVER_CONTEXT_ENTRY();
    // Only element sizes of 4, 8 and 16 bytes are accepted; dptr is checked later by
    // allocateDevice.
    if (!pitch || widthInBytes == 0 || height == 0 ||
        (elementSizeBytes != 4 && elementSizeBytes != 8 && elementSizeBytes != 16))
        return CUDA_ERROR_INVALID_VALUE;
    const size_t rowPitch = (widthInBytes + pitchAlignment - 1) / pitchAlignment * pitchAlignment;
    // Guards rowPitch * height against wrapping; a request that cannot be sized is reported as out
    // of memory.
    if (height > SIZE_MAX / rowPitch)
        return CUDA_ERROR_OUT_OF_MEMORY;
    const CUresult r = allocateDevice(dptr, rowPitch * height);
    // The pitch is written only when the allocation succeeded.
    if (r == CUDA_SUCCESS)
        *pitch = rowPitch;
    return r;
}

CUresult cuMemFree_v2(CUdeviceptr dptr)
{
    DRIVER_CONTEXT_ENTRY();
    if (dptr == 0)
        return CUDA_SUCCESS;
    // Either device or managed memory may be freed here; page-locked and registered ranges,
    // pointers into the middle of a block and unknown pointers fail.
    return memoryMap().release(asPointer(dptr), bit(Memory::Device) | bit(Memory::Managed))
               ? CUDA_SUCCESS
               : CUDA_ERROR_INVALID_VALUE;
}

CUresult cuMemHostRegister_v2(void* p, size_t bytesize, unsigned int flags)
{
    DRIVER_CONTEXT_ENTRY();
    if (!p || bytesize == 0 || (flags & ~knownHostRegisterFlags))
        return CUDA_ERROR_INVALID_VALUE;
    switch (memoryMap().registerHost(p, bytesize)) {
    case MemoryMap::RegisterResult::Ok: return CUDA_SUCCESS;
    case MemoryMap::RegisterResult::AlreadyRegistered: return CUDA_ERROR_HOST_MEMORY_ALREADY_REGISTERED;
    // NotHostMemory, an overlap with device or managed memory, ends up here.
    default: return CUDA_ERROR_INVALID_VALUE;
    }
}

CUresult cuMemHostUnregister(void* p)
{
    DRIVER_CONTEXT_ENTRY();
    if (!p)
        return CUDA_ERROR_INVALID_VALUE;
    // Only the exact base address of a registered range unregisters it.
    return memoryMap().unregisterHost(p) ? CUDA_SUCCESS : CUDA_ERROR_HOST_MEMORY_NOT_REGISTERED;
}

CUresult cuMemcpyHtoDAsync_v2(CUdeviceptr dstDevice, const void* srcHost, size_t byteCount, CUstream stream)
{
    DRIVER_CONTEXT_ENTRY();
    // The copy finishes before the call returns; the stream is only validated.
    return copyChecked(asPointer(dstDevice), true, srcHost, false, byteCount, stream);
}

CUresult cuMemcpyDtoHAsync_v2(void* dstHost, CUdeviceptr srcDevice, size_t byteCount, CUstream stream)
{
    DRIVER_CONTEXT_ENTRY();
    return copyChecked(dstHost, false, asPointer(srcDevice), true, byteCount, stream);
}

CUresult cuMemcpy2DAsync_v2(const CUDA_MEMCPY2D* copy, CUstream stream)
{
    DRIVER_CONTEXT_ENTRY();
    if (!copy)
        return CUDA_ERROR_INVALID_VALUE;
    // The stream is checked only after copy is known to be non-null.
    if (!isValidStream(stream))
        return CUDA_ERROR_INVALID_HANDLE;
    Plane src{}, dst{};
    if (planeOf(copy->srcMemoryType, copy->srcHost, copy->srcDevice, &src) != CUDA_SUCCESS ||
        planeOf(copy->dstMemoryType, copy->dstHost, copy->dstDevice, &dst) != CUDA_SUCCESS)
        return CUDA_ERROR_INVALID_VALUE;
    const size_t width = copy->WidthInBytes, height = copy->Height;
    // An empty copy succeeds, but only after both memory types and the stream have passed.
    if (width == 0 || height == 0)
        return CUDA_SUCCESS;
    // Each row must fit in its pitch from its X offset: srcPitch 256, srcXInBytes 64 and width 200
    // need 264 bytes, so the copy fails.
    if (copy->srcPitch < width + copy->srcXInBytes || copy->dstPitch < width + copy->dstXInBytes)
        return CUDA_ERROR_INVALID_VALUE;
    // Check the whole extent once, so that no row is written before a later one fails.
    const unsigned char* s = src.base + copy->srcY * copy->srcPitch + copy->srcXInBytes;
    unsigned char* d = const_cast<unsigned char*>(dst.base) + copy->dstY * copy->dstPitch + copy->dstXInBytes;
    // From the first byte of the first row to the last byte of the last: height 3, pitch 512 and
    // width 100 give 2 * 512 + 100 = 1124.
    const size_t srcExtent = (height - 1) * copy->srcPitch + width;
    const size_t dstExtent = (height - 1) * copy->dstPitch + width;
    const MemoryMap& map = memoryMap();
    if (!src.base || !dst.base || (src.onDevice && !map.contains(s, srcExtent, deviceAccessible)) ||
        (dst.onDevice && !map.contains(d, dstExtent, deviceAccessible)) || !map.withinIfKnown(s, srcExtent) ||
        !map.withinIfKnown(d, dstExtent))
        return CUDA_ERROR_INVALID_VALUE;
    // Row by row, so the bytes between the end of one row and the start of the next are left
    // untouched on both sides.
    for (size_t row = 0; row < height; ++row)
        std::memmove(d + row * copy->dstPitch, s + row * copy->srcPitch, width);
    return CUDA_SUCCESS;
}

CUresult cuStreamCreate(CUstream* stream, unsigned int flags)
{
    DRIVER_CONTEXT_ENTRY();
    // CU_STREAM_NON_BLOCKING is the only flag accepted.
    if (!stream || (flags & ~unsigned{CU_STREAM_NON_BLOCKING}))
        return CUDA_ERROR_INVALID_VALUE;
    *stream = createStream(flags);
    return CUDA_SUCCESS;
}

CUresult cuStreamDestroy_v2(CUstream stream)
{
    DRIVER_CONTEXT_ENTRY();
    // Whatever destroyStream refuses is reported as an invalid handle.
    return destroyStream(stream) ? CUDA_SUCCESS : CUDA_ERROR_INVALID_HANDLE;
}

CUresult cuStreamWaitEvent(CUstream stream, CUevent event, unsigned int flags)
{
    DRIVER_CONTEXT_ENTRY();
    if (flags != 0)
        return CUDA_ERROR_INVALID_VALUE;
    // The recorded work has completed already: waiting is only a check of the handles.
    return isValidStream(stream) && isValidEvent(event) ? CUDA_SUCCESS : CUDA_ERROR_INVALID_HANDLE;
}

CUresult cuEventCreate(CUevent* event, unsigned int flags)
{
    DRIVER_CONTEXT_ENTRY();
    // Flag bits outside this set fail with CUDA_ERROR_INVALID_VALUE.
    if (!event || (flags & ~unsigned{CU_EVENT_BLOCKING_SYNC | CU_EVENT_DISABLE_TIMING | 0x4}))
        return CUDA_ERROR_INVALID_VALUE;
    *event = createEvent(flags);
    return CUDA_SUCCESS;
}

CUresult cuEventRecord(CUevent event, CUstream stream)
{
    DRIVER_CONTEXT_ENTRY();
    // Recording only checks both handles; no time or state is stored in the event.
    return isValidStream(stream) && isValidEvent(event) ? CUDA_SUCCESS : CUDA_ERROR_INVALID_HANDLE;
}

CUresult cuEventSynchronize(CUevent event)
{
    DRIVER_CONTEXT_ENTRY();
    // Recorded work has completed already: there is nothing left to wait for.
    return isValidEvent(event) ? CUDA_SUCCESS : CUDA_ERROR_INVALID_HANDLE;
}

CUresult cuEventDestroy_v2(CUevent event)
{
    DRIVER_CONTEXT_ENTRY();
    // Whatever destroyEvent refuses is reported as an invalid handle.
    return destroyEvent(event) ? CUDA_SUCCESS : CUDA_ERROR_INVALID_HANDLE;
}

} // extern "C"
