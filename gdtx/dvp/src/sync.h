// Semaphore waits and releases of sync objects.
#pragma once

#include "layer.h"

namespace dvp {

// The sync object behind `handle`, or null.
std::shared_ptr<SyncObject> findSync(Layer& l, DVPSyncObjectHandle handle);

// Waits for the copy whose release is pending on `sync`, then stores its value
// (sync.mutex held). A copy that failed on the device releases nothing: ERROR.
DVPStatus completeRelease(const DriverApi& cu, SyncObject& sync);

// Waits until the semaphore has reached `value`, up to `timeout` ns
// (DVP_TIMEOUT_IGNORED: no limit); a pending release is completed first.
DVPStatus waitReached(const DriverApi& cu, SyncObject& sync, std::uint32_t value, std::uint64_t timeout);

} // namespace dvp
