// A documented thread contract ("the dialog's thread only", "one producer"), checked
// in debug builds: a call from another thread aborts with a message naming the
// contract, where a release build would race silently.
#pragma once

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <thread>

class ThreadContract {
public:
    // `party` completes "called on a thread that is not ...".
    explicit ThreadContract(const char* party) : party_(party) {}

    // The calling thread becomes the only one allowed.
    void bindToThisThread() { owner_ = std::this_thread::get_id(); }

    // The first checked call binds an unbound contract; a call from any other thread
    // then aborts (debug builds only).
    void check([[maybe_unused]] const char* call)
    {
#ifndef NDEBUG
        const std::thread::id self = std::this_thread::get_id();
        std::thread::id owner{};
        if (owner_.compare_exchange_strong(owner, self) || owner == self)
            return;
        std::fprintf(stderr, "Kelmora: broken thread contract: %s called on a thread that is not %s\n", call, party_);
        std::abort();
#endif
    }

private:
    const char* const party_;
    std::atomic<std::thread::id> owner_{};
};
