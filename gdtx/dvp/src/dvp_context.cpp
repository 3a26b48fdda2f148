// CUDA context registration and the required constants.
#include "layer.h"

using namespace dvp;

extern "C" {

DVPStatus dvpInitCUDAContext(std::uint32_t flags)
{
    return entry([&](Layer& l) {
        // A missing share flag is checked before unknown bits. For example, flags 0x2 give
        // UNSUPPORTED, while 0x3 gives INVALID_PARAMETER.
        if (!(flags & DVP_DEVICE_FLAGS_SHARE_APP_CONTEXT))
            return DVP_STATUS_UNSUPPORTED;
        if (flags & ~DVP_DEVICE_FLAGS_SHARE_APP_CONTEXT)
            return DVP_STATUS_INVALID_PARAMETER;
        const std::optional<CurrentContext> current = currentContext(l.cu);
        if (!current)
            return DVP_STATUS_INVALID_DEVICE;
        std::lock_guard lock(l.mutex);
        if (!isUsable(l, current->device))
            return DVP_STATUS_INVALID_DEVICE;
        // Registering the same context again returns OK without creating a second stream.
        if (findContext(l, current->context))
            return DVP_STATUS_OK;
        l.contexts.reserve(l.contexts.size() + 1);  // nothing can fail once the stream exists
        // A blocking stream: work on the legacy default stream stays ordered with the
        // layer's copies.
        CUstream stream = nullptr;
        // An out-of-memory failure maps to OUT_OF_MEMORY and any other driver error to ERROR; in
        // both cases nothing is recorded.
        if (const CUresult r = l.cu.cuStreamCreate(&stream, CU_STREAM_DEFAULT); r != CUDA_SUCCESS)
            return r == CUDA_ERROR_OUT_OF_MEMORY ? DVP_STATUS_OUT_OF_MEMORY : DVP_STATUS_ERROR;
        l.contexts.push_back(RegisteredContext{current->context, current->device, stream});
        return DVP_STATUS_OK;
    });
}

DVPStatus dvpCloseCUDAContext(void)
{
    return entry([&](Layer& l) {
        CUcontext context = nullptr;
        // Closing needs only some current context; unlike registration, it does not check whether
        // the device is usable.
        if (l.cu.cuCtxGetCurrent(&context) != CUDA_SUCCESS || !context)
            return DVP_STATUS_INVALID_DEVICE;
        std::lock_guard lock(l.mutex);
        RegisteredContext* registered = findContext(l, context);
        // Closing a context that was never registered, or was already closed, is not an error.
        if (!registered)
            return DVP_STATUS_OK;
        // The record is erased even when destroying the stream fails, so the context counts as
        // unregistered while the call reports ERROR. Its index is recovered from the pointer into
        // the contexts vector.
        const CUresult r = l.cu.cuStreamDestroy_v2(registered->stream);
        l.contexts.erase(l.contexts.begin() + (registered - l.contexts.data()));
        return r == CUDA_SUCCESS ? DVP_STATUS_OK : DVP_STATUS_ERROR;
    });
}

DVPStatus dvpGetRequiredConstantsCUDACtx(std::uint32_t* bufferAddrAlignment, std::uint32_t* bufferGPUStrideAlignment,
                                         std::uint32_t* semaphoreAddrAlignment, std::uint32_t* semaphoreAllocSize,
                                         std::uint32_t* semaphorePayloadOffset, std::uint32_t* semaphorePayloadSize)
{
    return entry([&](Layer& l) {
        // All six outputs are required; a null one is refused before any device query.
        if (!bufferAddrAlignment || !bufferGPUStrideAlignment || !semaphoreAddrAlignment || !semaphoreAllocSize ||
            !semaphorePayloadOffset || !semaphorePayloadSize)
            return DVP_STATUS_INVALID_PARAMETER;
        const std::optional<CurrentContext> current = currentContext(l.cu);
        if (!current)
            return DVP_STATUS_INVALID_DEVICE;
        // The semaphore constants are copied under the lock, and the device attributes are queried
        // after the lock is released.
        SemaphoreConstants semaphore;
        {
            std::lock_guard lock(l.mutex);
            if (!isUsable(l, current->device))
                return DVP_STATUS_INVALID_DEVICE;
            semaphore = l.semaphore;
        }
        // The DMA engine's needs are those of the device's texture fetches.
        int addressAlignment = 0, strideAlignment = 0;
        const CUdevice device = current->device;
        // Both attributes are read before any output is written, so on any failure status none of
        // the six outputs has been changed.
        if (l.cu.cuDeviceGetAttribute(&addressAlignment, CU_DEVICE_ATTRIBUTE_TEXTURE_ALIGNMENT, device) !=
                CUDA_SUCCESS ||
            l.cu.cuDeviceGetAttribute(&strideAlignment, CU_DEVICE_ATTRIBUTE_TEXTURE_PITCH_ALIGNMENT, device) !=
                CUDA_SUCCESS)
            return DVP_STATUS_ERROR;
        *bufferAddrAlignment = static_cast<std::uint32_t>(addressAlignment);
        *bufferGPUStrideAlignment = static_cast<std::uint32_t>(strideAlignment);
        *semaphoreAddrAlignment = semaphore.addressAlignment;
        *semaphoreAllocSize = semaphore.allocationSize;
        *semaphorePayloadOffset = semaphore.payloadOffset;
        *semaphorePayloadSize = semaphore.payloadSize;
        return DVP_STATUS_OK;
    });
}

} // extern "C"
