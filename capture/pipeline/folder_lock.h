// One station per dump folder: dump files are named by the second and the image count,
// so two stations writing into one folder would take each other's names. The lock is
// an advisory lock on the folder itself, held for a capture session; the kernel drops
// it with the process, so a station that died never blocks the next one.
#pragma once

#include <string>

class FolderLock {
public:
    FolderLock() = default;
    FolderLock(const FolderLock&) = delete;
    FolderLock& operator=(const FolderLock&) = delete;
    ~FolderLock() { release(); }

    // Takes the lock of `folder` without waiting. Empty on success; otherwise a message
    // naming the folder and what to do. A folder that cannot be opened is not refused
    // here: its first dump file reports that.
    std::string acquire(const std::string& folder);
    void release();

private:
    int fd_ = -1;
};
