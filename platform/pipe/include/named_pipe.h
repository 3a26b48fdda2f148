// The station's outbound named pipe, stood in for by a FIFO: create makes the FIFO,
// connect blocks until a reader opens it, a write sends the whole buffer or fails,
// disconnect closes the write end (the reader sees end of file). The calls keep the
// names of the station's first platform.
#pragma once

#include <cstdint>

#define NAMED_PIPE_API __attribute__((visibility("default")))

typedef struct NamedPipe* PipeHandle;

constexpr const char* defaultPipePath = "/tmp/kelmora";

extern "C" {
// Creates the FIFO at `path` if it is missing (a file there that is not a FIFO is
// refused). Null on failure. Ignores SIGPIPE for the process: a gone reader is a
// failed write, never the end of the station.
NAMED_PIPE_API PipeHandle CreateNamedPipe(const char* path);

// Blocks the calling thread until a reader opens the FIFO; false if it cannot be
// opened, a signal interrupted the wait, or the pipe is connected already.
NAMED_PIPE_API bool ConnectNamedPipe(PipeHandle pipe);

// Writes all `length` bytes, blocking while the reader is slow. False when no reader
// is connected, the reader has gone, or DisconnectNamedPipe ran meanwhile; *written
// (may be null) gets the bytes sent. One writer thread at a time.
NAMED_PIPE_API bool WriteFile(PipeHandle pipe, const void* data, std::uint32_t length, std::uint32_t* written);

// Closes the write end; a write in progress fails within 100 ms. Any thread.
NAMED_PIPE_API bool DisconnectNamedPipe(PipeHandle pipe);

// Disconnects and releases the handle; the FIFO itself stays for the next run.
NAMED_PIPE_API bool CloseHandle(PipeHandle pipe);
}
