// System buffers: anonymous mappings locked into memory, and the process's memory
// locking limit (RLIMIT_MEMLOCK) that the locks must fit under.
#pragma once

#include <cstddef>

namespace gdtx {

std::size_t pageRounded(std::size_t bytes);

enum class LockRoom {
    Ok,
    Unknown,    // the limit or the locked amount could not be read
    NotRaised,  // the soft limit is too low and could not be raised
};

// Makes sure `bytes` more can be locked: raises the soft limit to what is locked now
// plus `bytes` when it is lower. Sized on what is locked rather than grown by `bytes`
// at every call, so that sessions set up again and again stay under the hard limit.
// A process whose locks the limit does not bind (CAP_IPC_LOCK) needs no room.
LockRoom makeRoomForLocking(std::size_t bytes);

// A new read-write mapping of `size` bytes locked into memory, or null.
void* mapLocked(std::size_t size);
// Unmaps a mapping made by mapLocked; false for any other pointer.
bool unmapLocked(void* p);

} // namespace gdtx
