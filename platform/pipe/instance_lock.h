// One pipe path, one station: a second writer on the same FIFO would interleave its
// images with the first one's inside the reader's stream. The lock is an advisory lock
// on a file beside the FIFO, held while the station's handle lives; the kernel drops it
// with the process, so a station that died never blocks the next one.
#pragma once

#include <string>

class InstanceLock {
public:
    InstanceLock() = default;
    InstanceLock(const InstanceLock&) = delete;
    InstanceLock& operator=(const InstanceLock&) = delete;
    ~InstanceLock();

    // Takes the lock of the pipe at `pipePath` without waiting. Empty on success;
    // otherwise a message naming the path, what holds it and what to do.
    std::string acquire(const std::string& pipePath);

private:
    int fd_ = -1;
};
