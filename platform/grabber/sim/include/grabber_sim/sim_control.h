// Test controls of the simulated frame grabber: declare boards, inject faults, run
// the boards on a manual clock, silence or slow the camera, read the counters and
// the scene's true radiance. Not part of the SDK; never used by the station.
#pragma once

#include <cstddef>

#include "grabber/zr_board.h"
#include "grabber/zr_status.h"

// A board of the virtual system.
typedef struct ZRSimBoardSpec {
    std::uint32_t boardType; // 208 for boards the board-choice dialog offers
    std::uint32_t boardNumber;
    std::uint32_t serialNumber;
    const char* name; // may be null
} ZRSimBoardSpec;

typedef struct ZRSimCounters {
    std::uint64_t framesWritten; // frames written into lent buffers (both acquisitions)
    std::uint64_t framesDropped; // circular frames lost: their buffer was not given back
    std::uint64_t framesMissed;  // circular frames shot while the capture was stopped
    std::uint64_t setsDropped;   // exposure sets a camera could not shoot whole (none written)
    std::uint32_t openBoards;
    std::uint32_t bufferLoans;       // buffer arrays assigned and not yet unassigned
    std::uint32_t blockedWaiters;    // callers blocked in a wait right now
    std::uint32_t sequenceLists;     // timing-sequence lists not yet freed (whole system)
    std::uint64_t bankBytes;         // frames rendered ahead, held by open boards
    std::uint64_t engineCpuNs;       // CPU time of the boards' delivery threads
} ZRSimCounters;

constexpr std::int32_t ZR_SIM_ALWAYS = -1;

extern "C" {
// Closes every board, frees nothing the caller owns, and restores the defaults: one
// board (type 208, number 0), no faults, the steady clock, a speaking camera at
// normal speed, the headless chooser and error display, zeroed counters. Sequence
// lists still held by the caller stay valid. Call between tests.
GRABBER_API void ZRSimReset(void);

// Replaces the virtual system's boards (count 0: none). Refused while a board is open.
GRABBER_API ZRStatus ZRSimDeclareBoards(const ZRSimBoardSpec* boards, std::uint32_t count);

// Makes `operation` (an exported name such as "AxCircAqSetup") return `status`
// without doing anything: after `skip` calls that run normally, `times` calls fail
// (ZR_SIM_ALWAYS: every later call; 0 disarms). Unknown operation: ZR_ERR_ARGUMENT.
GRABBER_API ZRStatus ZRSimFailCall(const char* operation, ZRStatus status, std::uint32_t skip, std::int32_t times);

// The clock of boards opened from now on: the steady clock (0), or a manual clock
// (1) that starts at 0 and moves only by ZRSimAdvanceClock. Refused while a board is
// open. On the manual clock frames are written, and waits time out, inside
// ZRSimAdvanceClock, so nothing depends on scheduling.
GRABBER_API ZRStatus ZRSimUseManualClock(int manual);
// Moves the manual clock forward and lets every open board catch up before it
// returns. ZR_ERR_SEQUENCE_STATE on the steady clock.
GRABBER_API ZRStatus ZRSimAdvanceClock(double milliseconds);
// Now on the boards' clock, ns.
GRABBER_API std::int64_t ZRSimClockNs(void);

// Silent: the camera shoots no sets (a set already running finishes), so waits only
// time out. Slowdown >= 1 stretches every interval of the sets started from now on.
// Both apply to every board, open or opened later.
GRABBER_API void ZRSimSetCameraSilent(int silent);
GRABBER_API ZRStatus ZRSimSetCameraSlowdown(double factor);

// Counters of one open board since it was opened, or with a null board of the whole
// system since ZRSimReset (the live counts are the current ones either way).
GRABBER_API ZRStatus ZRSimGetCounters(KxBoard board, ZRSimCounters* counters);

// The scene's true radiance (digital numbers per second at gain 1) of exposure set
// `setNumber` of the board's current acquisition (the record's setNumber in circular
// acquisition; 0 for the first triggered set of a sequence acquisition), for every
// pixel: width x height x 3 floats, B, G, R, rows top down. floatCount must be at
// least that. A pixel's signal is the radiance of its Bayer colour x exposure s x gain
// (plus shot noise); the sensor's response turns it into the pixel's value (see
// ZRSimSensorSignal). A real camera's scene is unknown (ZR_ERR_ARGUMENT).
GRABBER_API ZRStatus ZRSimSceneRadiance(KxBoard board, std::uint64_t setNumber, float* bgr, std::size_t floatCount);

// The simulated sensor's true response, inverted: the lowest noise-free signal
// (digital numbers, radiance x exposure s x gain) at which a pixel's value, before
// rounding and read noise, reaches `value`. A value at or below the black level gives
// 0; one at or above the white level, or past the top of the response curve, gives
// the full-scale signal, white level - black level, where the sensor saturates. With
// the default sensor (linear, black 0, white 255) the signal is the value itself up
// to 255. A GenICam camera's response is unknown, and a value must be a finite
// number (ZR_ERR_ARGUMENT).
GRABBER_API ZRStatus ZRSimSensorSignal(KxBoard board, double value, double* signal);
}
