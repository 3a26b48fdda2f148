/*
 * Takes an exclusive, non-blocking flock on "<pipe path>.lock" and keeps the descriptor open for
 * the object's lifetime. The destructor's close releases the lock.
 */
#include "instance_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

InstanceLock::~InstanceLock()
{
    if (fd_ >= 0)
        close(fd_);
}

std::string InstanceLock::acquire(const std::string& pipePath)
{
    const std::string path = pipePath + ".lock";
    // Never through a link, and never blocking on a FIFO planted there.
    const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600);
    if (fd < 0)
        return "cannot open the pipe's lock file " + path + ": " + std::strerror(errno) +
               ": remove it, or choose another pipe path";
    struct stat st{};
    std::string refusal;
    // The file must be regular and owned by the effective user before locking. EWOULDBLOCK means
    // another open descriptor already holds the lock.
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != geteuid())
        refusal = "the pipe's lock file " + path + " is not a file of this user: remove it, or choose another pipe path";
    else if (flock(fd, LOCK_EX | LOCK_NB) != 0)
        refusal = errno == EWOULDBLOCK
                      ? "the pipe path " + pipePath + " is in use by another station: stop that station, or choose "
                                                      "another pipe path"
                      : "cannot lock " + path + ": " + std::strerror(errno);
    if (!refusal.empty()) {
        // On refusal the descriptor is closed at once and fd_ keeps its earlier value.
        close(fd);
        return refusal;
    }
    fd_ = fd;
    return {};
}
