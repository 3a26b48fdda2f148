// Result of an operation inside the simulator: the SDK status and, for an error,
// what went wrong in words (it becomes the operation's debug line).
#pragma once

#include <string>

#include "grabber/zr_status.h"

namespace zrsim {

struct Outcome {
    ZRStatus status = ZR_OK;
    std::string why;
};

inline Outcome fail(ZRStatus status, std::string why) { return {status, std::move(why)}; }

// Writes "ZR: " + text + "\n" to the debug output.
void debugLine(const std::string& text);

} // namespace zrsim
