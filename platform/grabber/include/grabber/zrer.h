// ZREr: the board-choice dialog.
#pragma once

#include "grabber/zr_board.h"
#include "grabber/zr_status.h"

constexpr std::uint32_t ZR_BRD_DIALOG_OPEN = 1;    // choose one board to open
constexpr std::uint32_t ZR_BOARD_FAMILY_CXP = 208; // the CoaXPress grabber family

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

extern "C" {
// Lets the operator choose a board of `boardFamily` (208). dialogMode must be
// ZR_BRD_DIALOG_OPEN. Fills the chosen board's type and number, and (each may be
// null) its serial number and the number of boards offered. No board of the family,
// or a cancelled choice: nonzero status (ZR_ERR_NO_BOARD) and the outputs untouched.
GRABBER_API ZRStatus DoBrdOpenDialog(std::uint32_t dialogMode, std::uint32_t boardFamily, std::uint32_t* boardType,
                                     std::uint32_t* boardNumber, std::uint32_t* serialNumber,
                                     std::uint32_t* boardsOffered);

// Installs the chooser a front-end provides; null restores the headless default,
// which takes the first board offered. Any thread; takes effect at the next dialog.
GRABBER_API void ZRSetBoardChooser(ZRBoardChooser chooser, void* context);
}
