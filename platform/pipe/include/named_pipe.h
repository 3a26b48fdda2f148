// The station's outbound named pipe, stood in for by a FIFO: create makes the FIFO,
// connect blocks until a reader opens it, a write sends the whole buffer or fails,
// disconnect closes the write end (the reader sees end of file). The FIFO is this
// user's own (mode 0600, never reached through a symbolic link), and each connection
// serves one reader: one who comes meanwhile waits for the next. The calls keep the
// names of the station's first platform.
#pragma once

#include <cstdint>

#define NAMED_PIPE_API __attribute__((visibility("default")))

typedef struct NamedPipe* PipeHandle;

constexpr const char* defaultPipePath = "/tmp/kelmora";

extern "C" {
// Creates the FIFO at `path` (mode 0600) if it is missing; a symbolic link there, or
// anything but a FIFO of this user that no one else may open, is refused, and so is a
// path whose pipe another handle, in this process or another, holds (one instance per
// name: two writers would mix their images). Null on failure (NamedPipeLastError says
// why). Ignores SIGPIPE for the process: a gone reader is a failed write, never the end
// of the station.
NAMED_PIPE_API PipeHandle CreateNamedPipe(const char* path);

// Blocks the calling thread until a reader opens the FIFO; false if the path no longer
// holds the private FIFO (NamedPipeLastError says why), it cannot be opened, a signal
// interrupted the wait, or the pipe is connected already (said at once, even while a
// write waits for a reader that stopped reading).
NAMED_PIPE_API bool ConnectNamedPipe(PipeHandle pipe);

// Writes all `length` bytes, blocking while the reader is slow. False when no reader
// is connected, the reader has gone, or DisconnectNamedPipe ran meanwhile; *written
// (may be null) gets the bytes sent. Once a reader has gone, whatever it left unread
// is discarded and a later write connects the next reader that waits, starting with
// that write's image. One writer thread at a time.
// The caller may rewrite `data` as soon as the call returns, as after write(2): the
// reader has then copied out every byte that went into the pipe without a copy (all
// but the last pipe's worth, passed by reference with vmsplice to spare the writer a
// copy of each image). After a failed write the reader may find the end of the part it
// got altered; it ends inside the image anyway.
NAMED_PIPE_API bool WriteFile(PipeHandle pipe, const void* data, std::uint32_t length, std::uint32_t* written);

// Closes the write end; a write in progress fails within 100 ms. Any thread.
NAMED_PIPE_API bool DisconnectNamedPipe(PipeHandle pipe);

// Disconnects and releases the handle; the FIFO itself stays for the next run.
NAMED_PIPE_API bool CloseHandle(PipeHandle pipe);

// Why the calling thread's last CreateNamedPipe or ConnectNamedPipe refused the path, as
// a message naming the path and what to do; empty when it refused nothing.
NAMED_PIPE_API const char* NamedPipeLastError(void);
}
