#include "named_pipe.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <mutex>
#include <string>

struct NamedPipe {
    std::string path;
    std::mutex mutex;  // guards fd against a close while a write uses it
    int fd = -1;
    bool sized = false;  // the connection's buffer is set for the image size in use
    std::atomic<bool> disconnecting{false};
};

namespace {

// A full-HD image is 25 MB: through the default 64 KB buffer it takes 400 wake-ups of
// writer and reader. The buffer grows towards 1 MB (the unprivileged maximum), but stays
// within half an image, so that a stalled reader holds the writer inside the image it is
// on, as the default buffer does for large images. Best effort: any size works.
void sizeBufferFor(int fd, std::uint32_t length)
{
    int size = 64 << 10;
    while (size < (1 << 20) && 2u * static_cast<std::uint32_t>(size) <= length / 2)
        size *= 2;
    if (size > (64 << 10))
        fcntl(fd, F_SETPIPE_SZ, size);
}

} // namespace

extern "C" {

PipeHandle CreateNamedPipe(const char* path)
{
    if (!path || !*path)
        return nullptr;
    signal(SIGPIPE, SIG_IGN);
    struct stat st{};
    if (stat(path, &st) == 0) {
        if (!S_ISFIFO(st.st_mode))
            return nullptr;
    } else if (mkfifo(path, 0666) != 0 && errno != EEXIST) {
        return nullptr;
    }
    auto* pipe = new NamedPipe;
    pipe->path = path;
    return pipe;
}

bool ConnectNamedPipe(PipeHandle pipe)
{
    if (!pipe)
        return false;
    {
        std::lock_guard lock(pipe->mutex);
        if (pipe->fd >= 0)
            return false;
    }
    // A signal ends the wait as a failed connect, so an operator's Ctrl-C is heard.
    const int fd = open(pipe->path.c_str(), O_WRONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    // Writes wait in poll from now on, so that a disconnect can end a stuck one.
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
    std::lock_guard lock(pipe->mutex);
    pipe->fd = fd;
    pipe->sized = false;
    return true;
}

bool WriteFile(PipeHandle pipe, const void* data, std::uint32_t length, std::uint32_t* written)
{
    if (written)
        *written = 0;
    if (!pipe || (!data && length))
        return false;
    std::lock_guard lock(pipe->mutex);
    if (pipe->fd >= 0 && !pipe->sized) {
        sizeBufferFor(pipe->fd, length);
        pipe->sized = true;
    }
    const auto* bytes = static_cast<const unsigned char*>(data);
    std::uint32_t sent = 0;
    while (sent < length && pipe->fd >= 0 && !pipe->disconnecting) {
        const ssize_t n = write(pipe->fd, bytes + sent, length - sent);
        if (n > 0) {
            sent += static_cast<std::uint32_t>(n);
        } else if (n < 0 && (errno == EAGAIN || errno == EINTR)) {
            pollfd p{pipe->fd, POLLOUT, 0};
            poll(&p, 1, 100);
        } else {
            break;  // the reader has gone
        }
    }
    if (written)
        *written = sent;
    return sent == length && pipe->fd >= 0;
}

bool DisconnectNamedPipe(PipeHandle pipe)
{
    if (!pipe)
        return false;
    pipe->disconnecting = true;
    std::lock_guard lock(pipe->mutex);
    pipe->disconnecting = false;
    if (pipe->fd < 0)
        return false;
    close(pipe->fd);
    pipe->fd = -1;
    return true;
}

bool CloseHandle(PipeHandle pipe)
{
    if (!pipe)
        return false;
    DisconnectNamedPipe(pipe);
    delete pipe;
    return true;
}

} // extern "C"
