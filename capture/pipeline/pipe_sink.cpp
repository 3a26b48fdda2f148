/*
 * Writes each image to the pipe handle in one WriteFile call and logs the bytes written; a failed
 * write reports the image lost.
 */
#include "pipe_sink.h"

#include <string>

#include "debug_sink.h"

bool PipeSink::deliver(const unsigned char* data, std::int32_t length)
{
    std::uint32_t written = 0;
    if (WriteFile(handle_, data, static_cast<std::uint32_t>(length), &written)) {
        OutputDebugString(("S: Sent bytes=" + std::to_string(written) + "\n").c_str());
        return true;
    }
    OutputDebugString("S: Failed to send data.\n");
    return false;
}
