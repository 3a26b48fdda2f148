// The simulator's stand-ins for the SDK's own dialogs: a front-end installs its board
// chooser and error display here. A real SDK shows its dialogs itself and has none of
// this; the station's Qt front-end uses it only when built against the simulator.
#pragma once

#include <cstdint>

#include "grabber/zr_board.h"
#include "grabber/zr_status.h"

// One board offered to the chooser.
typedef struct ZRBoardInfo {
    std::uint32_t boardType;
    std::uint32_t boardNumber;
    std::uint32_t serialNumber;
    char name[KX_BOARD_NAME_MAX];
} ZRBoardInfo;

// The board chooser: shows `count` boards (count >= 1) and returns the index of the
// chosen one, or -1 when the operator cancels. Called on the thread that called
// DoBrdOpenDialog, with no SDK lock held, so it may run a modal dialog.
typedef std::int32_t (*ZRBoardChooser)(const ZRBoardInfo* boards, std::uint32_t count, void* context);

// The error display: called by AxErrorShow on the caller's thread, which may be a
// worker thread, with no SDK lock held; it must not wait for another thread.
typedef void (*AxErrorDisplay)(KxBoard board, ZRStatus status, const char* meaning, void* context);

extern "C" {
// Installs the chooser a front-end provides; null restores the headless default,
// which takes the first board offered. Any thread; takes effect at the next dialog.
GRABBER_API void ZRSetBoardChooser(ZRBoardChooser chooser, void* context);

// Installs the display a front-end provides; null restores the headless default.
GRABBER_API void AxSetErrorDisplay(AxErrorDisplay display, void* context);
}
