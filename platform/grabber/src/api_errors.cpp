// Status meanings and the SDK's error display.
#include <cstdio>

#include "grabber/axd.h"
#include "grabber_sim/front_end_hooks.h"
#include "sdk_call.h"

using namespace zrsim;

// Returns a string literal for each status, so the pointer stays valid for the whole program and
// needs no freeing.
extern "C" const char* ZRStatusText(ZRStatus status)
{
    switch (status) {
    case ZR_OK: return "success";
    case ZR_ERR_ARGUMENT: return "invalid argument: a null pointer, an unknown code or a value out of range";
    case ZR_ERR_NO_BOARD: return "no such board, or no board chosen";
    case ZR_ERR_BOARD_HANDLE: return "not the handle of an open board";
    case ZR_ERR_BOARD_BUSY: return "the board is already open";
    case ZR_ERR_CAMERA_FILE: return "the camera file is missing or unreadable";
    case ZR_ERR_CAMERA_SYNTAX: return "syntax error in the camera file";
    case ZR_ERR_CAMERA_MODE: return "the camera file has no such mode";
    case ZR_ERR_CAMERA_VALUE: return "the camera file gives a value the camera cannot have";
    case ZR_ERR_CAMERA_STRING: return "the camera string is not directory/mode@file";
    case ZR_ERR_BUFFER_ARRAY: return "the buffer array is not lent to this board";
    case ZR_ERR_BUFFERS_ASSIGNED: return "the board already has buffers assigned";
    case ZR_ERR_SEQUENCE_STATE: return "the call does not fit the acquisition's state (set up, start, clean up)";
    case ZR_ERR_MODE_KIND: return "the acquisition does not fit the camera mode (sequence or circular)";
    case ZR_ERR_FRAME_NOT_HELD: return "the frame is not held by the program";
    case ZR_ERR_NO_MEMORY: return "the board ran out of memory";
    case ZR_ERR_SMALL_BUFFER: return "the text buffer is too small";
    case ZR_ERR_TIMEOUT: return "time-out: the wait ended before its event";
    case ZR_STAT_STOPPED: return "the acquisition was stopped";
    case ZR_STAT_ABORTED: return "the acquisition was aborted: buffers taken back or board closed";
    case ZR_STAT_CLEANED_UP: return "the acquisition was cleaned up";
    // For a code not listed, zrIsError decides whether the fallback text calls it an error or a
    // status.
    default: return zrIsError(status) ? "unknown error" : "unknown status";
    }
}

extern "C" void AxSetErrorDisplay(AxErrorDisplay display, void* context)
{
    // The display and context stored here are the ones AxErrorShow calls.
    VirtualSystem::instance().setErrorDisplay(display, context);
}

extern "C" ZRStatus AxErrorShow(KxBoard board, ZRStatus status)
{
    return sdkCall("AxErrorShow", [&]() -> Outcome {
        const auto [display, context] = VirtualSystem::instance().errorDisplay();
        // A registered display gets the board, the status, its text from ZRStatusText and its
        // context. Otherwise the message goes to the debug output.
        if (display) {
            display(board, status, ZRStatusText(status), context);
            // AxErrorShow reports success for itself whatever status it was asked to show.
            return {};
        }
        char text[64];
        // Only the prefix goes through the 64-byte buffer, for example "AxErrorShow: status
        // 0x0012: ". The status text is appended as a std::string, so it is never cut.
        std::snprintf(text, sizeof text, "AxErrorShow: status 0x%04X: ", unsigned(status));
        debugLine(text + std::string(ZRStatusText(status)));
        return {};
    });
}
