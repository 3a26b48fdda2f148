/*
 * Replaces the program's array operator new and delete with malloc and free, and throws
 * std::bad_alloc for one request of the armed size once the given number of matching requests have
 * been skipped.
 */
#include "failing_new.h"

#include <atomic>
#include <cstdlib>
#include <new>

namespace {
std::atomic<std::size_t> failBytes{0};
std::atomic<unsigned> failSkip{0};
} // namespace

void failNewArray(std::size_t bytes, unsigned skip)
{
    failSkip = skip;
    failBytes = bytes;
}

void* operator new[](std::size_t bytes)
{
    // A zero-byte request never matches, so failBytes 0 means disarmed.
    if (bytes != 0 && bytes == failBytes.load()) {
        if (failSkip.load() == 0) {
            // Disarms before throwing, so only one allocation fails.
            failBytes = 0;
            throw std::bad_alloc();
        }
        --failSkip;
    }
    if (void* p = std::malloc(bytes ? bytes : 1))
        return p;
    throw std::bad_alloc();
}

void operator delete[](void* p) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
