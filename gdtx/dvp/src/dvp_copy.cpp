// Copies between system memory and CUDA device pointers, framed per thread by
// dvpBegin and dvpEnd.
//
// A copy is queued on the layer's stream and the destination's release is left
// pending on an event recorded after it; dvpEnd waits for those events and stores
// the release values. So the call that queues returns at once, and by the end of the
// frame the data is in place for any CUDA work on any stream, as the capture program
// expects when it copies the device buffer onwards.
#include "sync.h"

using namespace dvp;

namespace {

// No OpenGL context to save in CUDA-only mode: a frame only collects its releases.
struct Frame {
    bool open = false;
    std::vector<std::shared_ptr<SyncObject>> releases;
};
thread_local Frame frame;

// What a copy needs, read under the layer's lock.
struct CopyPlan {
    SystemBuffer system;
    DevicePointerBuffer device;
    bool toDevice = false;
    CUstream stream = nullptr;
    std::shared_ptr<SyncObject> source, destination;
};

DVPStatus plan(Layer& l, DVPBufferHandle src, DVPSyncObjectHandle srcSync, DVPBufferHandle dst,
               DVPSyncObjectHandle dstSync, CopyPlan& p)
{
    std::lock_guard lock(l.mutex);
    const auto from = l.buffers.find(src), to = l.buffers.find(dst);
    const auto fromSync = l.syncObjects.find(srcSync), toSync = l.syncObjects.find(dstSync);
    if (from == l.buffers.end() || to == l.buffers.end() || fromSync == l.syncObjects.end() ||
        toSync == l.syncObjects.end())
        return DVP_STATUS_INVALID_PARAMETER;
    const auto* sysFrom = std::get_if<SystemBuffer>(&from->second);
    const auto* devTo = std::get_if<DevicePointerBuffer>(&to->second);
    const auto* devFrom = std::get_if<DevicePointerBuffer>(&from->second);
    const auto* sysTo = std::get_if<SystemBuffer>(&to->second);
    if (sysFrom && devTo) {
        p.system = *sysFrom;
        p.device = *devTo;
        p.toDevice = true;
    } else if (devFrom && sysTo) {
        p.system = *sysTo;
        p.device = *devFrom;
        p.toDevice = false;
    } else {
        return DVP_STATUS_INVALID_FORMAT_OR_TYPE;
    }
    const RegisteredContext* context = findContext(l, p.device.context);
    if (!context)
        return DVP_STATUS_DEVICE_UNINITIALIZED;
    p.stream = context->stream;
    p.source = fromSync->second;
    p.destination = toSync->second;
    return DVP_STATUS_OK;
}

} // namespace

extern "C" {

DVPStatus dvpBegin(void)
{
    return entry([](Layer&) {
        if (frame.open)
            return DVP_STATUS_INVALID_OPERATION;
        frame.open = true;
        return DVP_STATUS_OK;
    });
}

DVPStatus dvpMemcpy(DVPBufferHandle srcBuffer, DVPSyncObjectHandle srcSync, std::uint32_t acquireValue,
                    std::uint64_t timeout, DVPBufferHandle dstBuffer, DVPSyncObjectHandle dstSync,
                    std::uint32_t releaseValue, std::uint32_t srcOffset, std::uint32_t dstOffset, std::uint32_t count)
{
    return entry([&](Layer& l) {
        if (!frame.open)
            return DVP_STATUS_INVALID_OPERATION;
        CopyPlan p;
        if (const DVPStatus s = plan(l, srcBuffer, srcSync, dstBuffer, dstSync, p); s != DVP_STATUS_OK)
            return s;
        if (!p.system.bound)
            return DVP_STATUS_INVALID_OPERATION;
        const std::uint32_t systemOffset = p.toDevice ? srcOffset : dstOffset;
        if (std::uint64_t{systemOffset} + count > p.system.desc.size)
            return DVP_STATUS_INVALID_PARAMETER;
        if (p.destination->eventContext != p.device.context)
            return DVP_STATUS_INVALID_CONTEXT;
        ScopedContext scope(l.cu, p.device.context);
        if (!scope.ok())
            return DVP_STATUS_INVALID_CONTEXT;
        if (const DVPStatus s = waitReached(l.cu, *p.source, acquireValue, timeout); s != DVP_STATUS_OK)
            return s;

        auto* host = static_cast<unsigned char*>(p.system.desc.bufAddr) + systemOffset;
        const CUdeviceptr device = p.device.pointer + (p.toDevice ? dstOffset : srcOffset);
        const CUresult queued = p.toDevice ? l.cu.cuMemcpyHtoDAsync_v2(device, host, count, p.stream)
                                           : l.cu.cuMemcpyDtoHAsync_v2(host, device, count, p.stream);
        if (queued != CUDA_SUCCESS)
            return DVP_STATUS_ERROR;

        frame.releases.reserve(frame.releases.size() + 1);  // nothing can fail once the release is pending
        SyncObject& destination = *p.destination;
        std::lock_guard lock(destination.mutex);
        // One event per sync object: an earlier release still pending is stored first.
        if (completeRelease(l.cu, destination) != DVP_STATUS_OK || !destination.completion ||
            l.cu.cuEventRecord(destination.completion, p.stream) != CUDA_SUCCESS)
            return DVP_STATUS_ERROR;
        destination.releasePending = true;
        destination.pendingValue = releaseValue;
        frame.releases.push_back(p.destination);
        return DVP_STATUS_OK;
    });
}

DVPStatus dvpEnd(void)
{
    return entry([](Layer& l) {
        if (!frame.open)
            return DVP_STATUS_INVALID_OPERATION;
        DVPStatus status = DVP_STATUS_OK;
        for (const auto& sync : frame.releases) {
            std::lock_guard lock(sync->mutex);
            if (completeRelease(l.cu, *sync) != DVP_STATUS_OK)
                status = DVP_STATUS_ERROR;
        }
        frame.releases.clear();
        frame.open = false;
        return status;
    });
}

} // extern "C"
