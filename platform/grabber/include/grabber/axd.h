// Axd: buffers and acquisition. The board writes frames into host buffers that the
// caller lends it (AxBufferAssign), either once per trigger (sequence acquisition,
// in a sequence camera mode) or continuously round the buffers (circular acquisition,
// in a circular camera mode "X_Cir").
//
// Every operation is safe from any thread. Only the waits block, and each of them
// returns by its time-out at the latest; stopping, cleaning up, taking the buffers
// back or closing the board wakes them at once.
#pragma once

#include <cstddef>

#include "grabber/zr_board.h"
#include "grabber/zr_status.h"

constexpr std::uint32_t AX_SEQ_TRIGGERED_PASS = 0xA4; // AxSeqAqSetup: one pass per trigger
constexpr std::uint32_t AX_CTRL_START = 0;            // AxSeqControl / AxCirControl commands
constexpr std::uint32_t AX_CTRL_STOP = 1;
constexpr std::uint32_t AX_CTRL_ASYNC = 0x100; // the only control option: return at once
constexpr std::uint32_t AX_TRIG_SOFTWARE = 0x28; // AxTrigForce: trigger from software
constexpr std::uint32_t AX_CIRC_CONTINUOUS = 0;  // AxCircAqSetup mode
constexpr std::uint32_t AX_FRAME_RELEASE = 0;    // AxCirStatusSet: give the buffer back

// The loan of the caller's buffers to a board. Filled by AxBufferAssign, cleared by
// AxBufferUnassign; the caller keeps it and passes its address to every acquisition
// call. A record whose loan has ended is refused with ZR_ERR_BUFFER_ARRAY.
typedef struct AxBufferArray {
    std::uint64_t assignment; // nonzero while lent: the board's identifier of the loan
    std::uint32_t bufferCount;
    std::uint32_t frameBytes; // bytes the board writes at the start of each buffer
} AxBufferArray;

// One completed frame of a circular acquisition (AxCirWaitDoneFrame), 112 bytes.
// After any result but 0 the record holds zeros and bufferIndex 0xFFFFFFFF.
typedef struct AxFrameRecord {
    std::uint64_t assignment;     // the loan the frame belongs to
    void* address;                // the buffer holding the frame
    std::uint64_t bytes;          // bytes written
    std::uint32_t width, height;
    std::uint32_t exposureIndex;  // position in its exposure set: frameNumber mod N
    std::uint32_t reserved0;
    std::uint64_t setNumber;      // exposure set since the circular set-up: frameNumber / N
    std::uint8_t reserved1[32];
    std::uint32_t bufferIndex;    // byte 80: the circular buffer holding the frame
    std::uint32_t reserved2;
    std::uint64_t frameNumber;    // frames shot since the circular set-up, dropped ones included,
                                  // so bufferIndex = frameNumber mod bufferCount
    std::int64_t captureTimeNs;   // end of the frame's exposure on the board's clock
    std::uint64_t framesDropped;  // frames dropped since the set-up when this one arrived
} AxFrameRecord;
static_assert(sizeof(AxFrameRecord) == 112);
static_assert(offsetof(AxFrameRecord, bufferIndex) == 80);

typedef AxFrameRecord* AxFrameHandle;

extern "C" {
// Lends `count` buffers (1 to 4096, none null, each at least the mode's frame bytes)
// to the board; fills *bufferArray. One loan per board at a time.
GRABBER_API ZRStatus AxBufferAssign(KxBoard board, AxBufferArray* bufferArray, void* const* buffers,
                                    std::uint32_t count);
// Ends the loan: any acquisition on it ends (waiters return ZR_STAT_ABORTED) and the
// board no longer writes into the buffers once this returns. Clears *bufferArray.
GRABBER_API ZRStatus AxBufferUnassign(KxBoard board, AxBufferArray* bufferArray);

// Sequence acquisition (sequence modes only): set up, arm, trigger, wait, clean up.
// Each trigger runs the timing sequence once; frame i of the acquisition goes into
// buffer i, and the acquisition is done when every buffer holds a frame.
GRABBER_API ZRStatus AxSeqAqSetup(KxBoard board, AxBufferArray* bufferArray, std::uint32_t options);
// The board's own per-frame time-out in ms (1000 is usual; 0 is refused). The
// simulated board's frames are never late, so it checks the value and needs no more.
GRABBER_API ZRStatus AxInternalTimeoutSet(KxBoard board, AxBufferArray* bufferArray, std::uint32_t timeoutMs);
// AX_CTRL_START arms the acquisition (from its first buffer again); AX_CTRL_STOP
// disarms it (a waiter returns ZR_STAT_STOPPED). options: AX_CTRL_ASYNC.
GRABBER_API ZRStatus AxSeqControl(KxBoard board, AxBufferArray* bufferArray, std::uint32_t command,
                                  std::uint32_t options);
// Starts one run of the timing sequence now (or after the run in progress) for the
// armed sequence acquisition. source: AX_TRIG_SOFTWARE.
GRABBER_API ZRStatus AxTrigForce(KxBoard board, std::uint32_t source);
// Blocks until every buffer holds its frame (0), the time-out passes (ZR_ERR_TIMEOUT),
// or the acquisition is stopped, cleaned up or its loan ended.
GRABBER_API ZRStatus AxSeqWaitDone(KxBoard board, AxBufferArray* bufferArray, std::uint32_t timeoutMs);
GRABBER_API ZRStatus AxSeqCleanUp(KxBoard board, AxBufferArray* bufferArray);

// Circular acquisition (circular modes only). Frame k since the set-up goes into
// buffer k mod bufferCount when the program has given that buffer back; otherwise
// the frame is dropped and counted, and frame k+1 still goes to buffer k+1.
// A set already running at set-up time is skipped, so frame 0 opens a set.
GRABBER_API ZRStatus AxCircAqSetup(KxBoard board, AxBufferArray* bufferArray, std::uint32_t mode,
                                   std::uint32_t reserved);
// AX_CTRL_START / AX_CTRL_STOP the capture; frames flow only while it runs and the
// timing sequencer runs. Frames the camera shoots meanwhile still count in the
// numbering (and in the "missed" counter), which keeps buffer b on exposure b mod N.
// A stop is reported once: ZR_STAT_STOPPED to the waiter it wakes, or else to the
// next wait, after the frames completed before it.
GRABBER_API ZRStatus AxCirControl(KxBoard board, AxBufferArray* bufferArray, std::uint32_t command,
                                  std::uint32_t options);
// Returns the oldest completed frame not yet returned (0, *frame filled; its buffer
// now belongs to the program until AxCirStatusSet), or ZR_ERR_TIMEOUT,
// ZR_STAT_STOPPED, ZR_STAT_ABORTED, or ZR_STAT_CLEANED_UP (at once, every time, once
// the set-up has been cleaned up).
GRABBER_API ZRStatus AxCirWaitDoneFrame(KxBoard board, AxBufferArray* bufferArray, std::uint32_t timeoutMs,
                                        AxFrameHandle frame);
// Gives the frame's buffer back to the board (status AX_FRAME_RELEASE). A frame
// given back twice, or not delivered, is ZR_ERR_FRAME_NOT_HELD; after a clean-up
// there is nothing left to give back and the call does nothing.
GRABBER_API ZRStatus AxCirStatusSet(KxBoard board, AxBufferArray* bufferArray, const AxFrameRecord* frame,
                                    std::uint32_t status);
// Each output may be null: capture running, frames completed and not yet waited for,
// frames dropped since the set-up, timing sequencer running, and "cleaned up":
// nonzero whenever no circular acquisition is set up on this loan (also written when
// the call fails), so an acquisition loop that tests it always ends.
GRABBER_API ZRStatus AxControlStatusGet(KxBoard board, AxBufferArray* bufferArray, std::uint32_t* running,
                                        std::uint32_t* framesWaiting, std::uint32_t* framesDropped,
                                        std::uint32_t* sequencerRunning, std::uint32_t* cleanedUp);
// Undoes the circular set-up: waiters return ZR_STAT_CLEANED_UP, the board writes no
// more into the buffers, and every buffer counts as given back. The loan stays.
GRABBER_API ZRStatus AxCircCleanUp(KxBoard board, AxBufferArray* bufferArray);

// The SDK's error display for a status (the installed one, or headless a debug line
// "ZR: AxErrorShow: status 0x00DE: <meaning>"). The board may be null.
GRABBER_API ZRStatus AxErrorShow(KxBoard board, ZRStatus status);
}
