// ZRD: the SDK's register and debug-text library.
#pragma once

#include "grabber/zr_status.h"

extern "C" {
// Writes one text line to the debugger output. No board needed; any thread.
GRABBER_API ZRStatus ZROutputDebugString(const char* text);
}
