// Collects what the code under test writes to the debugger output, for assertions.
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "debug_sink.h"

class DebugCapture {
public:
    // The sink gets a plain function plus this pointer, which is why copying is deleted.
    DebugCapture() { debugSinkSetListener(&DebugCapture::collect, this); }
    ~DebugCapture() { debugSinkSetListener(nullptr, nullptr); }
    DebugCapture(const DebugCapture&) = delete;
    DebugCapture& operator=(const DebugCapture&) = delete;

    // A copy is returned under the lock, so callers can iterate while collect appends from other
    // threads.
    std::vector<std::string> lines() const
    {
        std::lock_guard lock(mutex_);
        return lines_;
    }

    bool contains(const std::string& text) const
    {
        for (const auto& l : lines())
            if (l.find(text) != std::string::npos)
                return true;
        return false;
    }

private:
    // The function is static to fit the sink's function-pointer signature. The text is copied into
    // a string, so the caller's buffer need not outlive the call.
    static void collect(const char* text, void* self)
    {
        auto* capture = static_cast<DebugCapture*>(self);
        std::lock_guard lock(capture->mutex_);
        capture->lines_.emplace_back(text);
    }

    // The mutex is mutable so that the const lines() can lock it.
    mutable std::mutex mutex_;
    std::vector<std::string> lines_;
};
