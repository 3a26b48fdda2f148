/*
 * Sends the simulator's debug lines, prefixed "ZR: " and ended with a newline, through
 * OutputDebugString. The exported ZROutputDebugString passes text unchanged unless a fault is
 * armed.
 */
#include "debug_sink.h"
#include "grabber/zrd.h"
#include "outcome.h"
#include "virtual_system.h"

namespace zrsim {

void debugLine(const std::string& text) { OutputDebugString(("ZR: " + text + "\n").c_str()); }

} // namespace zrsim

extern "C" ZRStatus ZROutputDebugString(const char* text)
{
    if (auto injected = zrsim::VirtualSystem::instance().injectedFailure("ZROutputDebugString"))
        return *injected;
    OutputDebugString(text);
    return ZR_OK;
}
