#include "named_pipe.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <fstream>
#include <mutex>
#include <string>

#include "instance_lock.h"
#include "private_pipe.h"

struct NamedPipe {
    std::string path;
    InstanceLock instance;
    std::mutex mutex;  // guards fd against a close while a write uses it
    int fd = -1;
    // fd >= 0, readable without the mutex, which a write to a stalled reader holds.
    std::atomic<bool> connected{false};
    bool sized = false;  // the connection's buffer is set for the image size in use
    bool readerGone = false;  // the reader left while connected: the next write takes the next reader
    std::atomic<bool> disconnecting{false};
};

namespace {

thread_local std::string lastError;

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

// The most a pipe's buffer may hold without privileges (fs.pipe-max-size): the reader
// may enlarge its pipe that far at any time.
long unprivilegedPipeMaxBytes()
{
    static const long bytes = [] {
        long value = 1 << 20;  // the kernel's default
        std::ifstream("/proc/sys/fs/pipe-max-size") >> value;
        return value;
    }();
    return bytes;
}

// How many bytes at the end of a write go by copy, so that none of the caller's pages
// is still in the pipe when the write returns. The rest is spliced (vmsplice): the pipe
// then refers to the caller's pages instead of a copy of them, which spares the writer
// copying the image (the reader copies it out as before). Why the copied tail makes
// that safe: a pipe holds at most `capacity` bytes in pages of at most a page each,
// and a reader consumes them in order. When the write of T >= capacity copied bytes
// returns, all T are in the pipe or read; were a spliced page still in it, so would
// be every copied byte behind it, more than the pipe holds. So once WriteFile returns,
// the reader has copied every spliced byte out, and the caller may rewrite its buffer
// as after a plain write. Unless a privileged reader enlarges the pipe beyond
// fs.pipe-max-size or moves its pages on with splice or tee instead of reading them,
// which the station's readers never do.
std::uint32_t copiedTailBytes(int fd, std::uint32_t length)
{
    const long capacity = fcntl(fd, F_GETPIPE_SZ);
    if (capacity <= 0)
        return length;
    return static_cast<std::uint32_t>(std::min<long>(length, std::max(capacity, unprivilegedPipeMaxBytes())));
}

// Takes `fd`, a write end just opened, as the connection. The path gets a fresh FIFO at
// once, so that a reader who opens it from now on waits for the next connection instead
// of joining this stream, perhaps inside an image; this FIFO lives on in its open ends.
void adopt(NamedPipe* pipe, int fd)
{
    // Writes wait in poll from now on, so that a disconnect can end a stuck one.
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
    pipe->fd = fd;
    pipe->connected = true;
    pipe->sized = false;
    pipe->readerGone = false;
    struct stat mine{}, there{};
    if (fstat(fd, &mine) == 0 && lstat(pipe->path.c_str(), &there) == 0 && mine.st_dev == there.st_dev &&
        mine.st_ino == there.st_ino && unlink(pipe->path.c_str()) == 0)
        preparePrivatePipe(pipe->path);  // a problem with the path is the next connect's to report
}

// Ends the connection. No one can open this FIFO any more, so the bytes its reader left
// unread go with it and can never start another reader's stream partway into an image.
void drop(NamedPipe* pipe)
{
    close(pipe->fd);
    pipe->fd = -1;
    pipe->connected = false;
}

} // namespace

extern "C" {

PipeHandle CreateNamedPipe(const char* path)
{
    lastError.clear();
    if (!path || !*path)
        return nullptr;
    signal(SIGPIPE, SIG_IGN);
    lastError = preparePrivatePipe(path);
    if (!lastError.empty())
        return nullptr;
    auto* pipe = new NamedPipe;
    pipe->path = path;
    lastError = pipe->instance.acquire(path);
    if (lastError.empty())
        return pipe;
    delete pipe;
    return nullptr;
}

bool ConnectNamedPipe(PipeHandle pipe)
{
    lastError.clear();
    if (!pipe)
        return false;
    // Not the mutex: a write to a reader that stopped reading holds it indefinitely.
    if (pipe->connected) {
        lastError = "the pipe " + pipe->path +
                    " is still connected to the reader of the capture before, whose stop failed: start again to "
                    "wait for a new reader";
        return false;
    }
    // A signal ends the wait as a failed connect, so an operator's Ctrl-C is heard.
    const int fd = openPrivatePipe(pipe->path, O_WRONLY, lastError);
    if (fd < 0)
        return false;
    std::lock_guard lock(pipe->mutex);
    if (pipe->fd >= 0)  // a write took the same reader meanwhile
        close(fd);
    else
        adopt(pipe, fd);
    return true;
}

bool WriteFile(PipeHandle pipe, const void* data, std::uint32_t length, std::uint32_t* written)
{
    if (written)
        *written = 0;
    if (!pipe || (!data && length))
        return false;
    std::lock_guard lock(pipe->mutex);
    if (pipe->fd < 0 && pipe->readerGone) {
        // A reader waiting on the fresh FIFO starts with this image (ENXIO: none waits).
        std::string refusal;
        const int fd = openPrivatePipe(pipe->path, O_WRONLY | O_NONBLOCK, refusal);
        if (fd >= 0)
            adopt(pipe, fd);
    }
    if (pipe->fd >= 0 && !pipe->sized) {
        sizeBufferFor(pipe->fd, length);
        pipe->sized = true;
    }
    const auto* bytes = static_cast<const unsigned char*>(data);
    // Bytes [0, spliced) go by vmsplice, the rest by copy (see copiedTailBytes).
    std::uint32_t spliced = pipe->fd >= 0 ? length - copiedTailBytes(pipe->fd, length) : 0;
    std::uint32_t sent = 0;
    while (sent < length && pipe->fd >= 0 && !pipe->disconnecting) {
        ssize_t n;
        if (sent < spliced) {
            iovec part{const_cast<unsigned char*>(bytes + sent), spliced - sent};
            n = vmsplice(pipe->fd, &part, 1, SPLICE_F_NONBLOCK);
            if (n < 0 && errno != EAGAIN && errno != EINTR && errno != EPIPE) {
                spliced = sent;  // vmsplice refused (not supported here): the rest by copy
                continue;
            }
        } else {
            n = write(pipe->fd, bytes + sent, length - sent);
        }
        if (n > 0) {
            sent += static_cast<std::uint32_t>(n);
        } else if (n < 0 && (errno == EAGAIN || errno == EINTR)) {
            pollfd p{pipe->fd, POLLOUT, 0};
            poll(&p, 1, 100);
        } else {  // the reader has gone
            drop(pipe);
            pipe->readerGone = true;
            break;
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
    const bool connected = pipe->fd >= 0 || pipe->readerGone;
    pipe->readerGone = false;
    if (pipe->fd >= 0)
        drop(pipe);
    return connected;
}

bool CloseHandle(PipeHandle pipe)
{
    if (!pipe)
        return false;
    DisconnectNamedPipe(pipe);
    delete pipe;
    return true;
}

const char* NamedPipeLastError(void) { return lastError.c_str(); }

} // extern "C"
