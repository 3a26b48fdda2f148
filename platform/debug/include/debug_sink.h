// The process-wide debugger output (OutputDebugString on the station's first
// platform): worker threads and libraries write one line per event. Each text goes to
// stderr as it comes, or, while a test listens, to the listener instead.
#pragma once

#define DEBUG_SINK_API __attribute__((visibility("default")))

extern "C" {
// Safe from any thread; never blocks on anything but the sink's own short lock.
DEBUG_SINK_API void OutputDebugString(const char* text);

typedef void (*DebugSinkListener)(const char* text, void* context);
// Installs (or, with null, removes) the one listener; returns when no earlier
// listener is running any more.
DEBUG_SINK_API void debugSinkSetListener(DebugSinkListener listener, void* context);
}
