// ZREr: the board-choice dialog.
#pragma once

#include "grabber/zr_board.h"
#include "grabber/zr_status.h"

constexpr std::uint32_t ZR_BRD_DIALOG_OPEN = 1;    // choose one board to open
constexpr std::uint32_t ZR_BOARD_FAMILY_CXP = 208; // the CoaXPress grabber family

extern "C" {
// Lets the operator choose a board of `boardFamily` (208). dialogMode must be
// ZR_BRD_DIALOG_OPEN. Fills the chosen board's type and number, and (each may be
// null) its serial number and the number of boards offered. No board of the family,
// or a cancelled choice: nonzero status (ZR_ERR_NO_BOARD) and the outputs untouched.
GRABBER_API ZRStatus DoBrdOpenDialog(std::uint32_t dialogMode, std::uint32_t boardFamily, std::uint32_t* boardType,
                                     std::uint32_t* boardNumber, std::uint32_t* serialNumber,
                                     std::uint32_t* boardsOffered);
}
