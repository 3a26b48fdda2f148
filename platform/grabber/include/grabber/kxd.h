// Kxd: boards and cameras.
#pragma once

#include "grabber/zr_board.h"
#include "grabber/zr_status.h"

constexpr std::uint32_t KX_OPEN_WITH_CAMERA = 1; // KxBrdOpenCam: open and configure the camera

// KxBrdInquire codes.
constexpr std::uint32_t KX_INQ_X_SIZE = 0x10001;       // frame width, pixels
constexpr std::uint32_t KX_INQ_Y_SIZE = 0x10002;       // frame height, pixels
constexpr std::uint32_t KX_INQ_BIT_DEPTH = 0x10004;    // bits per pixel
constexpr std::uint32_t KX_INQ_PIXEL_BYTES = 0x10005;  // bytes per pixel
constexpr std::uint32_t KX_INQ_FRAME_PIXELS = 0x10007; // pixels per frame

constexpr std::uint32_t KX_MODE_NAME_MAX = 256; // mode names, terminator included

extern "C" {
// Fills *entry for the board of that type and number; ZR_ERR_NO_BOARD if there is none.
GRABBER_API ZRStatus KxSysBrdFind(std::uint32_t boardType, std::uint32_t boardNumber, KxBoardEntry* entry);

// Opens the board of *entry with a camera mode: cameraString is "directory/" + mode +
// "@" + file name (a *.zrml camera file; a mode "X_Cir" is the circular variant of
// sequence mode "X"). openMode must be KX_OPEN_WITH_CAMERA. On success *board is the
// new handle; on failure it is null, and the camera file's problem (file and line) is
// written as one debug line. Renders the camera's frames ahead, so it may take a
// moment for large frames. Any thread.
GRABBER_API ZRStatus KxBrdOpenCam(const KxBoardEntry* entry, KxBoard* board, std::uint32_t openMode,
                                  const char* cameraString);

// Closes the board: halts the sequencer, ends every acquisition (waiters return
// ZR_STAT_ABORTED), takes back nothing from the caller (its buffers were only lent),
// joins the board's thread. The handle is invalid afterwards. Any thread.
GRABBER_API ZRStatus KxBrdClose(KxBoard board);

// Reads a board value (KX_INQ_*) into *value.
GRABBER_API ZRStatus KxBrdInquire(KxBoard board, std::uint32_t code, std::uint32_t* value);

// Writes the active camera mode's name, zero-terminated, into name[size]. Too small a
// buffer: ZR_ERR_SMALL_BUFFER and an empty string.
GRABBER_API ZRStatus KxCamModeGet(KxBoard board, char* name, std::uint32_t size);
}
