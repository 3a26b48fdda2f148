/*
 * Holds an exclusive, non-blocking flock on the dump folder's own descriptor, kept open in fd_
 * until release.
 */
#include "folder_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>

std::string FolderLock::acquire(const std::string& folder)
{
    // Any lock already held is dropped first, so a second acquire never leaks a descriptor.
    release();
    const int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return {};
    // A file system without locks does not stop the capture.
    if (flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK) {
        close(fd);
        return "the dump folder " + folder +
               " is in use by another station: stop that station, or choose another folder to save into";
    }
    fd_ = fd;
    return {};
}

void FolderLock::release()
{
    if (fd_ >= 0)
        close(fd_);
    fd_ = -1;
}
