// Tm2d: the timing sequencer.
#pragma once

#include "grabber/zr_board.h"
#include "grabber/zr_status.h"

constexpr std::uint32_t TM2_SEQUENCE_MAIN = 0; // the sequencer's only sequence
constexpr std::int32_t TM2_KIND_SHOOT = 1;     // exposure interval: a frame ends with it
constexpr std::int32_t TM2_KIND_RESET = 2;     // sensor reset / readout interval

// One interval of the timing sequence, in the order the sequencer runs them.
typedef struct Tm2TSInterval {
    struct Tm2TSInterval* next; // null after the last interval
    double durationMs;
    std::int32_t kind;          // TM2_KIND_SHOOT or TM2_KIND_RESET
} Tm2TSInterval;

extern "C" {
// Hands over a copy of the active mode's timing sequence as a list the caller owns
// and releases with Tm2TSSequenceFree. sequence must be TM2_SEQUENCE_MAIN. The
// outputs after *head may each be null: number of intervals, of shoot intervals, of
// reset intervals, the sum of all durations in ms, and 1 if the sequence repeats by
// itself (circular mode) or 0 if it runs once per trigger. On failure *head is null.
GRABBER_API ZRStatus Tm2TSSequenceGet(KxBoard board, std::uint32_t sequence, Tm2TSInterval** head,
                                      std::uint32_t* intervalCount, std::uint32_t* shootCount,
                                      std::uint32_t* resetCount, double* periodMs, std::uint32_t* repeats);

// Releases a list from Tm2TSSequenceGet (its head, as handed over; null is fine).
// Anything else, or a list released twice, gives ZR_ERR_ARGUMENT and is not touched.
GRABBER_API ZRStatus Tm2TSSequenceFree(Tm2TSInterval* head);
}
