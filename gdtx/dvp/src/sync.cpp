/*
 * Implements the semaphore side of sync objects: finishing a pending release, and polling a
 * semaphore word until it reaches a value. completeRelease waits on the object's CUDA event in the
 * event's own context, and only then stores the pending value, so the word never moves ahead of
 * the copy it stands for. waitReached calls completeRelease under the object's mutex before it
 * polls, so a waiter always sees its own pending release first. Every read and write of the word
 * goes through atomic_ref with acquire and release ordering.
 */
#include "sync.h"

#include <atomic>
#include <chrono>
#include <thread>

namespace dvp {

namespace {

// The comparison allows for wrap-around: the word counts as reached when it is at most 2^31-1
// ahead of value. Example: word 2 and value 0xFFFFFFFF differ by 3, so it is reached; word 5 and
// value 6 differ by -1, so it is not.
bool reached(std::uint32_t word, std::uint32_t value) { return static_cast<std::int32_t>(word - value) >= 0; }

std::uint32_t load(std::uint32_t* word) { return std::atomic_ref<std::uint32_t>(*word).load(std::memory_order_acquire); }

} // namespace

std::shared_ptr<SyncObject> findSync(Layer& l, DVPSyncObjectHandle handle)
{
    std::lock_guard lock(l.mutex);
    auto it = l.syncObjects.find(handle);
    return it == l.syncObjects.end() ? nullptr : it->second;
}

DVPStatus completeRelease(const DriverApi& cu, SyncObject& sync)
{
    if (!sync.releasePending)
        return DVP_STATUS_OK;
    // The flag is cleared before the wait, so a failed event wait is reported once and that copy's
    // value is never stored.
    sync.releasePending = false;
    ScopedContext scope(cu, sync.eventContext);
    if (!scope.ok() || cu.cuEventSynchronize(sync.completion) != CUDA_SUCCESS)
        return DVP_STATUS_ERROR;
    std::atomic_ref<std::uint32_t>(*sync.word).store(sync.pendingValue, std::memory_order_release);
    return DVP_STATUS_OK;
}

DVPStatus waitReached(const DriverApi& cu, SyncObject& sync, std::uint32_t value, std::uint64_t timeout)
{
    {
        std::lock_guard lock(sync.mutex);
        if (const DVPStatus s = completeRelease(cu, sync); s != DVP_STATUS_OK)
            return s;
    }
    using Clock = std::chrono::steady_clock;
    // Beyond a century is no limit at all (and keeps the deadline from overflowing).
    const bool unlimited = timeout >= std::uint64_t{1} << 62;
    // When there is no limit the deadline is never compared, so its value does not matter.
    const Clock::time_point deadline = Clock::now() + std::chrono::nanoseconds(unlimited ? 0 : timeout);
    // The semaphore is released by another thread or the device: poll it, briefly.
    while (!reached(load(sync.word), value)) {
        if (!unlimited && Clock::now() >= deadline)
            return DVP_STATUS_TIMEOUT;
        // The deadline is only checked between sleeps, so a time-out can be noticed up to about
        // one sleep late.
        std::this_thread::sleep_for(std::chrono::microseconds(50));
    }
    return DVP_STATUS_OK;
}

} // namespace dvp
