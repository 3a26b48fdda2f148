/*
 * Checks that a path holds a FIFO owned by the effective user with no permission bits beyond owner
 * read and write, and makes one with mode 0600 when nothing is there. checkPrivatePipe looks with
 * lstat, calls mkfifo on ENOENT, looks again and hands the result to whyNotPrivate.
 * openPrivatePipe runs that check, opens with O_NOFOLLOW, and compares the opened descriptor's
 * device and inode with those checked before rechecking its type, owner and mode. Each failure
 * comes back as a message naming the path; an empty string means the path may be used.
 */
#include "private_pipe.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace {

const char* const remedy = ": remove it, or choose another pipe path";

// Reached only for modes that are not a FIFO, so anything other than a link, regular file,
// directory or socket is reported as a device.
const char* kindOf(mode_t mode)
{
    if (S_ISLNK(mode))
        return "a symbolic link";
    if (S_ISREG(mode))
        return "a regular file";
    if (S_ISDIR(mode))
        return "a directory";
    if (S_ISSOCK(mode))
        return "a socket";
    return "a device";
}

// Why the file described by `st` cannot be the pipe, or empty when it can.
std::string whyNotPrivate(const std::string& path, const struct stat& st)
{
    if (!S_ISFIFO(st.st_mode))
        return "the pipe path " + path + " is " + kindOf(st.st_mode) + ", not a FIFO" + remedy;
    if (st.st_uid != geteuid())
        return "the pipe " + path + " belongs to user " + std::to_string(st.st_uid) + ", not to this user (" +
               std::to_string(geteuid()) + ")" + remedy;
    // 07777 keeps the permission and setuid, setgid and sticky bits, and removing 0600 leaves any
    // bit beyond owner read and write: 0640 leaves 0040 and is refused, while 0400 leaves 0 and
    // passes.
    if ((st.st_mode & 07777 & ~0600) != 0) {
        char mode[8];
        // The masked mode is at most 07777, four octal digits, so eight bytes hold it and the
        // terminator.
        std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(st.st_mode & 07777));
        return "the pipe " + path + " has mode " + mode +
               ", but only its owner may read or write it (0600): run chmod 600 on it, or remove it";
    }
    return {};
}

std::string cannotCheck(const std::string& path)
{
    return "cannot check the pipe " + path + ": " + std::strerror(errno);
}

std::string checkPrivatePipe(const std::string& path, struct stat& st)
{
    // lstat rather than stat, so a symbolic link at the path is judged as a link and never
    // followed to its target.
    if (lstat(path.c_str(), &st) != 0) {
        if (errno != ENOENT)
            return cannotCheck(path);
        // 0600 whatever the umask, which can only take bits away; if someone else makes
        // the path first, mkfifo fails and what they made is checked below.
        if (mkfifo(path.c_str(), 0600) != 0 && errno != EEXIST)
            return "cannot make the pipe " + path + ": " + std::strerror(errno);
        // The second lstat sees the FIFO just made, or whatever another process put there first
        // when mkfifo met EEXIST.
        if (lstat(path.c_str(), &st) != 0)
            return cannotCheck(path);
    }
    return whyNotPrivate(path, st);
}

} // namespace

std::string preparePrivatePipe(const std::string& path)
{
    struct stat st{};
    return checkPrivatePipe(path, st);
}

int openPrivatePipe(const std::string& path, int flags, std::string& refusal)
{
    struct stat checked{};
    refusal = checkPrivatePipe(path, checked);
    if (!refusal.empty())
        return -1;
    // O_NOFOLLOW makes the open fail if a link was put at the path after the check, and O_CLOEXEC
    // keeps the descriptor out of child processes.
    const int fd = open(path.c_str(), flags | O_NOFOLLOW | O_CLOEXEC);
    // refusal is still empty here, which tells the caller the open itself failed and errno says
    // why.
    if (fd < 0)
        return -1;
    struct stat opened{};
    // A matching device and inode show that the file opened is the one checked, not one swapped in
    // between lstat and open; its owner and mode are then checked again on the descriptor.
    if (fstat(fd, &opened) != 0 || opened.st_dev != checked.st_dev || opened.st_ino != checked.st_ino)
        refusal = "the pipe path " + path + " was replaced while it was being opened: try again";
    else
        refusal = whyNotPrivate(path, opened);
    if (refusal.empty())
        return fd;
    // A refused descriptor is closed, so the caller gets -1 with a message and holds nothing open.
    close(fd);
    return -1;
}
