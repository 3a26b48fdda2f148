// System-memory and device-pointer buffer records, and the system buffers'
// registration with the CUDA driver.
#include <type_traits>

#include "layer.h"

using namespace dvp;

namespace {

// Page-locked, usable from every context, mapped into the device's address space.
constexpr unsigned registerFlags = CU_MEMHOSTREGISTER_PORTABLE | CU_MEMHOSTREGISTER_DEVICEMAP;

// Returns null both for an unknown handle and for a handle of the other buffer kind, so
// dvpDestroyBuffer refuses device-pointer handles and dvpFreeBuffer refuses system ones. Every
// caller holds l.mutex, because the result points into l.buffers.
template <class Kind>
Kind* findBuffer(Layer& l, DVPBufferHandle handle)
{
    auto it = l.buffers.find(handle);
    return it == l.buffers.end() ? nullptr : std::get_if<Kind>(&it->second);
}

// Unregisters what this layer registered; a range its owner registered stays so.
DVPStatus unbind(const DriverApi& cu, SystemBuffer& buffer)
{
    if (!buffer.bound)
        return DVP_STATUS_OK;
    // The bind context is made current for cuMemHostUnregister. If that fails, the function
    // returns before the flags are cleared, so the buffer stays bound and marked as registered
    // here.
    if (buffer.registeredHere) {
        ScopedContext scope(cu, buffer.bindContext);
        if (!scope.ok() || cu.cuMemHostUnregister(buffer.desc.bufAddr) != CUDA_SUCCESS)
            return DVP_STATUS_ERROR;
    }
    buffer.bound = false;
    buffer.registeredHere = false;
    return DVP_STATUS_OK;
}

} // namespace

extern "C" {

DVPStatus dvpCreateBuffer(const DVPSysmemBufferDesc* desc, DVPBufferHandle* hBuf)
{
    return entry([&](Layer& l) {
        // A null address or a zero size is refused, since binding later registers `size` bytes
        // starting at bufAddr.
        if (!desc || !hBuf || !desc->bufAddr || desc->size == 0)
            return DVP_STATUS_INVALID_PARAMETER;
        // The type enum is unsigned, so this one comparison rejects every value past
        // DVP_HALF_FLOAT.
        if (desc->format != DVP_BUFFER || desc->type > DVP_HALF_FLOAT)
            return DVP_STATUS_INVALID_FORMAT_OR_TYPE;
        std::lock_guard lock(l.mutex);
        const DVPBufferHandle handle = issueHandle(l);
        // Only the descriptor is stored; the memory it describes is neither touched nor registered
        // until dvpBindToCUDACtx.
        l.buffers.emplace(handle, SystemBuffer{*desc});
        *hBuf = handle;
        return DVP_STATUS_OK;
    });
}

// The record is forgotten even when unregistering fails (then ERROR).
DVPStatus dvpDestroyBuffer(DVPBufferHandle hBuf)
{
    return entry([&](Layer& l) {
        std::lock_guard lock(l.mutex);
        SystemBuffer* buffer = findBuffer<SystemBuffer>(l, hBuf);
        if (!buffer)
            return DVP_STATUS_INVALID_PARAMETER;
        // The unbind status is kept but the record is erased regardless, so after an ERROR the
        // handle is still gone.
        const DVPStatus status = unbind(l.cu, *buffer);
        l.buffers.erase(hBuf);
        return status;
    });
}

DVPStatus dvpBindToCUDACtx(DVPBufferHandle hBuf)
{
    return entry([&](Layer& l) {
        std::lock_guard lock(l.mutex);
        SystemBuffer* buffer = findBuffer<SystemBuffer>(l, hBuf);
        if (!buffer)
            return DVP_STATUS_INVALID_PARAMETER;
        // Binding a buffer that is already bound succeeds without any driver call, even when a
        // different context is current.
        if (buffer->bound)
            return DVP_STATUS_OK;
        CUcontext context = nullptr;
        if (l.cu.cuCtxGetCurrent(&context) != CUDA_SUCCESS || !context)
            return DVP_STATUS_INVALID_DEVICE;
        // A range that was already registered counts as bound but is marked not registeredHere, so
        // unbind leaves its registration alone. Any other driver failure is reported as
        // INVALID_PARAMETER and leaves the buffer unbound.
        switch (l.cu.cuMemHostRegister_v2(buffer->desc.bufAddr, buffer->desc.size, registerFlags)) {
        case CUDA_SUCCESS: buffer->registeredHere = true; break;
        case CUDA_ERROR_HOST_MEMORY_ALREADY_REGISTERED: buffer->registeredHere = false; break;
        default: return DVP_STATUS_INVALID_PARAMETER;
        }
        buffer->bound = true;
        // The context current at bind time is kept so that unbind can make it current again to
        // unregister the memory.
        buffer->bindContext = context;
        return DVP_STATUS_OK;
    });
}

DVPStatus dvpUnbindFromCUDACtx(DVPBufferHandle hBuf)
{
    return entry([&](Layer& l) {
        std::lock_guard lock(l.mutex);
        SystemBuffer* buffer = findBuffer<SystemBuffer>(l, hBuf);
        return buffer ? unbind(l.cu, *buffer) : DVP_STATUS_INVALID_PARAMETER;
    });
}

DVPStatus dvpCreateGPUCUDADevicePtr(unsigned long long devPtr, DVPBufferHandle* bufferHandle)
{
    static_assert(std::is_same_v<CUdeviceptr, unsigned long long>, "device pointers cross the API as 64 bits");
    return entry([&](Layer& l) {
        // A zero device pointer is refused. The device and context current now are stored with the
        // pointer, and dvpMemcpy later uses that context to find the layer's stream.
        if (!bufferHandle || devPtr == 0)
            return DVP_STATUS_INVALID_PARAMETER;
        const std::optional<CurrentContext> current = currentContext(l.cu);
        if (!current)
            return DVP_STATUS_INVALID_DEVICE;
        std::lock_guard lock(l.mutex);
        const DVPBufferHandle handle = issueHandle(l);
        l.buffers.emplace(handle, DevicePointerBuffer{devPtr, current->device, current->context});
        *bufferHandle = handle;
        return DVP_STATUS_OK;
    });
}

DVPStatus dvpFreeBuffer(DVPBufferHandle gpuBufferHandle)
{
    return entry([&](Layer& l) {
        std::lock_guard lock(l.mutex);
        // Only a device-pointer record is dropped here; there is no driver registration for this
        // kind to undo.
        if (!findBuffer<DevicePointerBuffer>(l, gpuBufferHandle))
            return DVP_STATUS_INVALID_PARAMETER;
        l.buffers.erase(gpuBufferHandle);
        return DVP_STATUS_OK;
    });
}

} // extern "C"
