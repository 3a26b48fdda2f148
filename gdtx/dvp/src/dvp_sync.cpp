// Sync objects on caller-owned semaphore words.
#include "sync.h"

using namespace dvp;

extern "C" {

DVPStatus dvpImportSyncObject(const DVPSyncObjectDesc* desc, DVPSyncObjectHandle* syncObject)
{
    return entry([&](Layer& l) {
        // A null descriptor, a null output, a null semaphore address or any nonzero flag is
        // rejected before any driver work is done.
        if (!desc || !syncObject || !desc->sem || desc->flags != 0)
            return DVP_STATUS_INVALID_PARAMETER;
        // An external wait function is refused, because waits in this layer only poll the word in
        // memory (see waitReached).
        if (desc->externalClientWaitFunc)
            return DVP_STATUS_UNSUPPORTED;
        // The constants are copied under the layer lock, so the check and the offset below use one
        // snapshot without holding the lock during driver calls.
        SemaphoreConstants semaphore;
        {
            std::lock_guard lock(l.mutex);
            semaphore = l.semaphore;
        }
        // Example: with an alignment of 4096, a semaphore at an address ending in 0x800 fails this
        // check.
        if (reinterpret_cast<std::uintptr_t>(desc->sem) % semaphore.addressAlignment != 0)
            return DVP_STATUS_INVALID_PARAMETER;
        const std::optional<CurrentContext> current = currentContext(l.cu);
        if (!current)
            return DVP_STATUS_INVALID_DEVICE;
        auto sync = std::make_shared<SyncObject>();
        // The word that is read and written sits payloadOffset bytes into the caller's block; with
        // an offset of 0 it is the first word of the block.
        sync->word = reinterpret_cast<std::uint32_t*>(reinterpret_cast<unsigned char*>(desc->sem) +
                                                      semaphore.payloadOffset);
        // The event belongs to the calling thread's current context; freeing and completing later
        // push this context so that the event is used where it was made.
        sync->eventContext = current->context;
        // Blocking: a thread waiting for a copy sleeps instead of spinning.
        if (l.cu.cuEventCreate(&sync->completion, CU_EVENT_BLOCKING_SYNC | CU_EVENT_DISABLE_TIMING) != CUDA_SUCCESS)
            return DVP_STATUS_OUT_OF_MEMORY;
        // Issuing a handle and inserting into the map can throw under the lock; the event made
        // above is then destroyed, so a failed import leaves nothing behind.
        try {
            std::lock_guard lock(l.mutex);
            const DVPSyncObjectHandle handle = issueHandle(l);
            l.syncObjects.emplace(handle, sync);
            *syncObject = handle;
        } catch (...) {
            l.cu.cuEventDestroy_v2(sync->completion);
            return DVP_STATUS_OUT_OF_MEMORY;
        }
        return DVP_STATUS_OK;
    });
}

DVPStatus dvpFreeSyncObject(DVPSyncObjectHandle syncObject)
{
    return entry([&](Layer& l) {
        std::shared_ptr<SyncObject> sync;
        {
            std::lock_guard lock(l.mutex);
            auto it = l.syncObjects.find(syncObject);
            if (it == l.syncObjects.end())
                return DVP_STATUS_INVALID_PARAMETER;
            // The object leaves the map first, so no new lookup can find it; a thread that already
            // holds the shared_ptr keeps the object alive.
            sync = std::move(it->second);
            l.syncObjects.erase(it);
        }
        // The caller releases the semaphore memory next: nothing may be written to it later.
        std::lock_guard lock(sync->mutex);
        // Any pending release is finished before the event goes, and its status is what is
        // returned, but the event is destroyed either way.
        const DVPStatus status = completeRelease(l.cu, *sync);
        ScopedContext scope(l.cu, sync->eventContext);
        l.cu.cuEventDestroy_v2(sync->completion);
        // Null marks the object as freed for any thread that still holds it.
        sync->completion = nullptr;
        return status;
    });
}

DVPStatus dvpSyncObjClientWaitPartial(DVPSyncObjectHandle syncObject, std::uint32_t value, std::uint64_t timeout)
{
    return entry([&](Layer& l) {
        const std::shared_ptr<SyncObject> sync = findSync(l, syncObject);
        // An unknown or already freed handle gives INVALID_PARAMETER.
        return sync ? waitReached(l.cu, *sync, value, timeout) : DVP_STATUS_INVALID_PARAMETER;
    });
}

// The pending release is the layer's own copy, which always completes: no time-out needed.
DVPStatus dvpSyncObjClientWaitComplete(DVPSyncObjectHandle syncObject, std::uint64_t)
{
    return entry([&](Layer& l) {
        const std::shared_ptr<SyncObject> sync = findSync(l, syncObject);
        if (!sync)
            return DVP_STATUS_INVALID_PARAMETER;
        std::lock_guard lock(sync->mutex);
        return completeRelease(l.cu, *sync);
    });
}

} // extern "C"
