// ZRD: the SDK's register and debug-text library.
#pragma once

#include "grabber/zr_board.h"
#include "grabber/zr_status.h"

// ZRCXPReadReg: connection 255 reads from whichever link the camera answers on.
constexpr std::uint32_t ZR_CXP_ANY_CONNECTION = 255;

// CoaXPress registers of the camera (32-bit values).
constexpr std::uint32_t ZR_CXP_REG_WIDTH = 0x40000004;
constexpr std::uint32_t ZR_CXP_REG_HEIGHT = 0x4000000C;
constexpr std::uint32_t ZR_CXP_REG_EXPOSURE_MODE = 0x40000014; // 2: triggered exposure
constexpr std::uint32_t ZR_CXP_REG_ANALOG_GAIN = 0x40000040;   // gain factor - 1
constexpr std::uint32_t ZR_CXP_REG_DIGITAL_GAIN = 0x40000044;  // 10 fractional bits
constexpr std::uint32_t ZR_CXP_EXPOSURE_TRIGGERED = 2;

// Board register of the timing sequencer: 1 runs the camera's exposure sequence,
// 0 halts it at the end of the set in progress.
constexpr std::uint32_t ZR_REG_TS_CONTROL = 0x69E;
constexpr std::uint32_t ZR_TS_HALT = 0;
constexpr std::uint32_t ZR_TS_RUN = 1;

extern "C" {
// Writes one text line to the debugger output. No board needed; any thread.
GRABBER_API ZRStatus ZROutputDebugString(const char* text);

// Reads a camera register over CoaXPress into *value. Connection: 255 (or 0, the
// camera's only link). Unknown address: ZR_ERR_ARGUMENT. Any thread; never blocks.
GRABBER_API ZRStatus ZRCXPReadReg(KxBoard board, std::uint32_t connection, std::uint32_t address,
                                  std::uint32_t* value);

// Writes a board register. Only ZR_REG_TS_CONTROL exists, with ZR_TS_RUN or ZR_TS_HALT.
// In a circular mode, RUN shoots one exposure set every sequence period from now on
// (a halted sequencer whose last set is still running just carries on); HALT lets the
// set in progress finish, so frames always come in whole sets. In a sequence mode the
// sequencer only runs on AxTrigForce and the register is merely kept.
GRABBER_API ZRStatus ZRRegPoke(KxBoard board, std::uint32_t address, std::uint32_t value);
}
