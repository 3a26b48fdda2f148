/*
 * Builds one debug-output line per report from the Report's function and line, a status name and
 * the text. fail and failDvp return a status so callers can return them directly, while note only
 * logs.
 */
#include "report.h"

#include <iterator>

#include "grabber/zrd.h"

namespace gdtx {

namespace {

// A line that cannot even be built (out of memory) is dropped: the status still tells.
void send(const std::string& prefix, const std::string& status, const Report& where, const std::string& text) noexcept
{
    try {
        // For example, a failure in GDTXSysBuffersAlloc reporting GDTX_INVALID_PARAMETER with text
        // "x" gives "GDTX_INVALID_PARAMETER @ GDTX::GDTXSysBuffersAlloc[N] : x" followed by a
        // newline.
        const std::string line =
            prefix + status + " @ GDTX::" + where.function + "[" + std::to_string(where.line) + "] : " + text + "\n";
        ZROutputDebugString(line.c_str());
    } catch (...) {
    }
}

} // namespace

const char* statusName(GDTXStatus status)
{
    // Any value that is not one of these enumerators gets the same name as GDTX_UNKNOWN_ERROR.
    switch (status) {
    case GDTX_ERROR: return "GDTX_ERROR";
    case GDTX_INVALID_HANDLE: return "GDTX_INVALID_HANDLE";
    case GDTX_INVALID_BUFFER: return "GDTX_INVALID_BUFFER";
    case GDTX_INVALID_PARAMETER: return "GDTX_INVALID_PARAMETER";
    case GDTX_OUT_OF_MEMORY: return "GDTX_OUT_OF_MEMORY";
    case GDTX_SYSTEM_ERROR: return "GDTX_SYSTEM_ERROR";
    case GDTX_DVP_ERROR: return "GDTX_DVP_ERROR";
    case GDTX_CUDA_ERROR: return "GDTX_CUDA_ERROR";
    case GDTX_UNKNOWN_ERROR: return "GDTX_UNKNOWN_ERROR";
    default: return "GDTX_UNKNOWN_ERROR";
    }
}

const char* dvpStatusName(int status)
{
    static const char* const names[] = {
        "DVP_STATUS_ERROR",
        "DVP_STATUS_OK",
        "DVP_STATUS_INVALID_PARAMETER",
        "DVP_STATUS_UNSUPPORTED",
        "DVP_STATUS_END_ENUMERATION",
        "DVP_STATUS_INVALID_DEVICE",
        "DVP_STATUS_OUT_OF_MEMORY",
        "DVP_STATUS_INVALID_OPERATION",
        "DVP_STATUS_TIMEOUT",
        "DVP_STATUS_INVALID_CONTEXT",
        "DVP_STATUS_INVALID_RESOURCE_TYPE",
        "DVP_STATUS_INVALID_FORMAT_OR_TYPE",
        "DVP_STATUS_DEVICE_UNINITIALIZED",
        "DVP_STATUS_UNSIGNALED",
        "DVP_STATUS_SYNC_ERROR",
        "DVP_STATUS_SYNC_STILL_BOUND",
    };
    // Status -1 maps to index 0 ("DVP_STATUS_ERROR") and 0 maps to "DVP_STATUS_OK". Values below
    // -1 or above 14 fall outside the 16 entries and get "Unknown DVP error".
    const int index = status + 1;  // the table starts at -1
    return index >= 0 && index < static_cast<int>(std::size(names)) ? names[index] : "Unknown DVP error";
}

GDTXStatus Report::fail(GDTXStatus status, const std::string& text) const
{
    send("", statusName(status), *this, text);
    return status;
}

GDTXStatus Report::failDvp(DVPStatus dvpStatus, const std::string& text) const
{
    const int s = dvpStatus;
    // For example, a DVP status of 7 produces "GDTX_DVP_ERROR <- DVP_STATUS_TIMEOUT[7]" in the
    // status position.
    send("", std::string(statusName(GDTX_DVP_ERROR)) + " <- " + dvpStatusName(s) + "[" + std::to_string(s) + "]",
         *this, text);
    // The result is GDTX_DVP_ERROR whatever the DVP status was. The DVP status appears only in the
    // logged line.
    return GDTX_DVP_ERROR;
}

void Report::note(const char* prefix, GDTXStatus status, const std::string& text) const
{
    // The prefix is placed directly before the status name, so "err = " gives "err =
    // GDTX_SYSTEM_ERROR @ ...".
    send(prefix, statusName(status), *this, text);
}

} // namespace gdtx
