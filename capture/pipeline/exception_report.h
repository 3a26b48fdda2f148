// One debug line for an exception caught at the top of a thread or of a callback, so
// that no exception ends the capture. Allocates nothing: the exception may be a full
// heap's bad_alloc.
#pragma once

#include <cstdio>
#include <exception>

#include "debug_sink.h"

// Call only inside a catch block: reports the exception being handled as
// "<what happened>: <its message>".
inline void reportCaughtException(const char* whatHappened) noexcept
{
    char line[256];
    try {
        throw;
    } catch (const std::exception& e) {
        std::snprintf(line, sizeof line, "%s: %s\n", whatHappened, e.what());
    } catch (...) {
        std::snprintf(line, sizeof line, "%s: unknown exception\n", whatHappened);
    }
    OutputDebugString(line);
}
