// The board records shared by the SDK libraries: the open board handle and the
// board entry that KxSysBrdFind fills.
#pragma once

#include <cstdint>

// Handle of an open board: an identifier, never dereferenced. A closed board's
// handle stays invalid for good (handles are not reused), so a stale handle gives
// ZR_ERR_BOARD_HANDLE instead of touching another board.
typedef struct KxBoardTag* KxBoard;

constexpr std::uint32_t KX_BOARD_NAME_MAX = 64;

// Filled by KxSysBrdFind, read by KxBrdOpenCam. Callers keep it and pass its
// address; its content is the SDK's.
typedef struct KxBoardEntry {
    std::uint32_t magic;        // set by KxSysBrdFind; anything else is "not filled"
    std::uint32_t boardType;    // family code of the board (208 for CoaXPress grabbers)
    std::uint32_t boardNumber;  // number of the board within its family
    std::uint32_t serialNumber;
    char name[KX_BOARD_NAME_MAX]; // zero-terminated, for display
} KxBoardEntry;
