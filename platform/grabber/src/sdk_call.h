// The frame every exported operation runs in: an injected fault answers first,
// nothing escapes as an exception, and an error (the time-out aside, which is an
// ordinary outcome of a wait) leaves one debug line naming the operation and why.
#pragma once

#include <cstdio>
#include <exception>
#include <new>

#include "outcome.h"
#include "virtual_system.h"

namespace zrsim {

template <class Body>
ZRStatus sdkCall(const char* operation, Body&& body)
{
    if (auto injected = VirtualSystem::instance().injectedFailure(operation)) {
        if (zrIsError(*injected)) {
            char status[16];
            std::snprintf(status, sizeof status, "0x%04X", unsigned(*injected));
            debugLine(std::string(operation) + ": failing as a test asked (status " + status + ")");
        }
        return *injected;
    }
    Outcome outcome;
    try {
        outcome = body();
    } catch (const std::bad_alloc&) {
        outcome = fail(ZR_ERR_NO_MEMORY, "out of memory");
    } catch (const std::exception& e) {
        outcome = fail(ZR_ERR_NO_MEMORY, std::string("internal failure: ") + e.what());
    }
    if (zrIsError(outcome.status) && outcome.status != ZR_ERR_TIMEOUT)
        debugLine(std::string(operation) + ": " + outcome.why);
    return outcome.status;
}

// Runs body(Board&) on the open board behind the handle.
template <class Body>
ZRStatus boardCall(const char* operation, KxBoard handle, Body&& body)
{
    return sdkCall(operation, [&]() -> Outcome {
        auto board = VirtualSystem::instance().lookup(handle);
        if (!board)
            return fail(ZR_ERR_BOARD_HANDLE, "not the handle of an open board");
        return body(*board);
    });
}

} // namespace zrsim
