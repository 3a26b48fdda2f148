/*
 * Sends each debug text either to the installed listener or to stderr, under one mutex. Holding
 * the lock during the listener call is what lets a listener swap return only once no earlier
 * listener is still running.
 */
#include "debug_sink.h"

#include <cstdio>
#include <mutex>

namespace {
std::mutex sinkMutex;
DebugSinkListener listener = nullptr;
void* listenerContext = nullptr;
} // namespace

extern "C" void OutputDebugString(const char* text)
{
    if (!text)
        return;
    std::lock_guard lock(sinkMutex);
    if (listener) {
        listener(text, listenerContext);
        return;
    }
    std::fputs(text, stderr);
    std::fflush(stderr);
}

extern "C" void debugSinkSetListener(DebugSinkListener newListener, void* context)
{
    std::lock_guard lock(sinkMutex);
    listener = newListener;
    listenerContext = context;
}
