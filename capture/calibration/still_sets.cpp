/*
 * Takes `count` exposure sets of a still scene from the board by running one software-triggered
 * sequence pass per set into a single reused set buffer, then copying that pass into the result,
 * so frames lie back to back, set after set. SequenceLoan records which board steps have
 * succeeded, and its destructor undoes only those, in reverse, on every return path. Any failing
 * board call ends the capture with a message naming the step and its status.
 */
#include "still_sets.h"

#include <cstdio>
#include <cstring>
#include <memory>

namespace {

// The board's acquisition of one run, undone in reverse whatever happens.
struct SequenceLoan {
    // Flags are set only after their step succeeds, so a failed AxBufferAssign leaves nothing to
    // clean up.
    KxBoard board;
    AxBufferArray array{};
    bool assigned = false, setUp = false;

    ~SequenceLoan()
    {
        if (setUp)
            AxSeqCleanUp(board, &array);
        if (assigned)
            AxBufferUnassign(board, &array);
    }
};

std::string failed(const std::string& step, ZRStatus status)
{
    char code[16];
    // The status is printed in hexadecimal with a 0x prefix.
    std::snprintf(code, sizeof code, "0x%X", static_cast<unsigned>(status));
    return step + " failed with status " + code;
}

} // namespace

std::variant<std::vector<unsigned char>, std::string> captureStillSets(KxBoard board, int count, int exposures,
                                                                      std::uint64_t frameBytes, double periodMs)
{
    // Sizes are computed in 64 bits: frameBytes times exposures, then times count for the whole
    // result.
    const std::uint64_t setBytes = frameBytes * static_cast<std::uint64_t>(exposures);
    std::vector<unsigned char> frames(setBytes * static_cast<std::uint64_t>(count));
    std::vector<unsigned char> set(setBytes);
    std::vector<void*> buffers(exposures);
    for (int k = 0; k < exposures; ++k)
        buffers[k] = set.data() + frameBytes * k;

    // Declared before the first board call so that every early return below runs its destructor.
    SequenceLoan loan{board};
    if (ZRStatus s = AxBufferAssign(board, &loan.array, buffers.data(), static_cast<std::uint32_t>(exposures)))
        return failed("AxBufferAssign", s);
    loan.assigned = true;
    if (ZRStatus s = AxSeqAqSetup(board, &loan.array, AX_SEQ_TRIGGERED_PASS))
        return failed("AxSeqAqSetup", s);
    loan.setUp = true;
    AxInternalTimeoutSet(board, &loan.array, 1000);
    // Each set may take the sequence period plus one second, the fraction of a millisecond being
    // dropped.
    const auto waitMs = static_cast<std::uint32_t>(periodMs + 1000);
    for (int i = 0; i < count; ++i) {
        if (ZRStatus s = AxSeqControl(board, &loan.array, AX_CTRL_START, AX_CTRL_ASYNC))
            return failed("AxSeqControl", s);
        if (ZRStatus s = AxTrigForce(board, AX_TRIG_SOFTWARE))
            return failed("AxTrigForce", s);
        if (ZRStatus s = AxSeqWaitDone(board, &loan.array, waitMs))
            return failed("waiting for set " + std::to_string(i + 1) + " of " + std::to_string(count) +
                              " (AxSeqWaitDone)",
                          s);
        // The pass's frames are copied out before the next pass overwrites the same buffers.
        std::memcpy(frames.data() + setBytes * i, set.data(), setBytes);
    }
    return frames;
}
