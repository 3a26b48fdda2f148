// Axd: buffer loans, sequence and circular acquisition.
#include <cstdio>

#include "board.h"
#include "grabber/axd.h"
#include "sdk_call.h"

using namespace zrsim;

namespace {

// Builds a ZR_ERR_ARGUMENT refusal that shows the rejected value in hex next to what was allowed.
// For example, command 2 gives "command 0x2 is not 0 (start) or 1 (stop)". The text is cut to fit
// the 160-byte buffer.
Outcome badValue(const char* what, std::uint32_t value, const char* expected)
{
    char text[160];
    std::snprintf(text, sizeof text, "%s 0x%X is not %s", what, value, expected);
    return fail(ZR_ERR_ARGUMENT, text);
}

// AxSeqControl and AxCirControl take the same commands and option.
Outcome checkControl(std::uint32_t command, std::uint32_t options)
{
    // The command is checked first, so a call with both a bad command and a bad option reports
    // only the command.
    if (command != AX_CTRL_START && command != AX_CTRL_STOP)
        return badValue("command", command, "0 (start) or 1 (stop)");
    // The asynchronous option is the only one accepted; any other bit pattern, 0 included, is
    // refused.
    if (options != AX_CTRL_ASYNC)
        return badValue("control option", options, "0x100");
    // An empty Outcome keeps its default status, ZR_OK, which callers read as "no refusal" when
    // they test `.status`.
    return {};
}

} // namespace

extern "C" ZRStatus AxBufferAssign(KxBoard board, AxBufferArray* bufferArray, void* const* buffers,
                                   std::uint32_t count)
{
    // Every check on the buffer array and its pointers is left to Board::assign.
    return boardCall("AxBufferAssign", board, [&](Board& b) { return b.assign(bufferArray, buffers, count); });
}

extern "C" ZRStatus AxBufferUnassign(KxBoard board, AxBufferArray* bufferArray)
{
    return boardCall("AxBufferUnassign", board, [&](Board& b) { return b.unassign(bufferArray); });
}

extern "C" ZRStatus AxSeqAqSetup(KxBoard board, AxBufferArray* bufferArray, std::uint32_t options)
{
    return boardCall("AxSeqAqSetup", board, [&](Board& b) {
        // The option is checked inside the lambda, so it is only looked at once boardCall has a
        // Board to pass in.
        if (options != AX_SEQ_TRIGGERED_PASS)
            return badValue("sequence option", options, "0xA4 (one pass per trigger)");
        return b.sequenceSetup(bufferArray);
    });
}

extern "C" ZRStatus AxInternalTimeoutSet(KxBoard board, AxBufferArray* bufferArray, std::uint32_t timeoutMs)
{
    return boardCall("AxInternalTimeoutSet", board, [&](Board& b) {
        // Only zero is refused here; any nonzero time-out passes.
        if (timeoutMs == 0)
            return fail(ZR_ERR_ARGUMENT, "an internal time-out of 0 ms would fail every frame");
        return b.setInternalTimeout(bufferArray);
    });
}

extern "C" ZRStatus AxSeqControl(KxBoard board, AxBufferArray* bufferArray, std::uint32_t command,
                                 std::uint32_t options)
{
    return boardCall("AxSeqControl", board, [&](Board& b) {
        // When checkControl returns a non-OK status, that refusal ends the call; otherwise the
        // board receives only the command, since the option has already been checked.
        if (auto bad = checkControl(command, options); bad.status)
            return bad;
        return b.sequenceControl(bufferArray, command);
    });
}

extern "C" ZRStatus AxTrigForce(KxBoard board, std::uint32_t source)
{
    return boardCall("AxTrigForce", board, [&](Board& b) {
        // Only the software trigger source can be forced.
        if (source != AX_TRIG_SOFTWARE)
            return badValue("trigger source", source, "0x28 (software)");
        return b.trigger();
    });
}

extern "C" ZRStatus AxSeqWaitDone(KxBoard board, AxBufferArray* bufferArray, std::uint32_t timeoutMs)
{
    return boardCall("AxSeqWaitDone", board, [&](Board& b) { return b.sequenceWait(bufferArray, timeoutMs); });
}

extern "C" ZRStatus AxSeqCleanUp(KxBoard board, AxBufferArray* bufferArray)
{
    return boardCall("AxSeqCleanUp", board, [&](Board& b) { return b.sequenceCleanUp(bufferArray); });
}

extern "C" ZRStatus AxCircAqSetup(KxBoard board, AxBufferArray* bufferArray, std::uint32_t mode,
                                  std::uint32_t reserved)
{
    return boardCall("AxCircAqSetup", board, [&](Board& b) {
        // The refusal shows mode and reserved ORed together. Mode 1 with reserved 0 reports 0x1,
        // and mode 0 with reserved 4 reports 0x4.
        if (mode != AX_CIRC_CONTINUOUS || reserved != 0)
            return badValue("circular mode", mode | reserved, "0 (with 0 reserved)");
        return b.circularSetup(bufferArray);
    });
}

extern "C" ZRStatus AxCirControl(KxBoard board, AxBufferArray* bufferArray, std::uint32_t command,
                                 std::uint32_t options)
{
    return boardCall("AxCirControl", board, [&](Board& b) {
        if (auto bad = checkControl(command, options); bad.status)
            return bad;
        return b.circularControl(bufferArray, command);
    });
}

extern "C" ZRStatus AxCirWaitDoneFrame(KxBoard board, AxBufferArray* bufferArray, std::uint32_t timeoutMs,
                                       AxFrameHandle frame)
{
    // The record is cleared before boardCall, so on every failure, a bad handle included, the
    // caller gets a zeroed record whose bufferIndex is 0xFFFFFFFF rather than stale contents.
    if (frame) {
        *frame = AxFrameRecord{};
        frame->bufferIndex = 0xFFFFFFFF;
    }
    return boardCall("AxCirWaitDoneFrame", board, [&](Board& b) {
        // A null record is refused inside the board call, because the clearing above skips it.
        if (!frame)
            return fail(ZR_ERR_ARGUMENT, "the frame record pointer is null");
        return b.circularWait(bufferArray, timeoutMs, frame);
    });
}

extern "C" ZRStatus AxCirStatusSet(KxBoard board, AxBufferArray* bufferArray, const AxFrameRecord* frame,
                                   std::uint32_t status)
{
    return boardCall("AxCirStatusSet", board, [&](Board& b) {
        if (!frame)
            return fail(ZR_ERR_ARGUMENT, "the frame record pointer is null");
        // Giving the buffer back is the only status this call accepts.
        if (status != AX_FRAME_RELEASE)
            return badValue("frame status", status, "0 (give the buffer back)");
        return b.circularRelease(bufferArray, frame);
    });
}

extern "C" ZRStatus AxControlStatusGet(KxBoard board, AxBufferArray* bufferArray, std::uint32_t* running,
                                       std::uint32_t* framesWaiting, std::uint32_t* framesDropped,
                                       std::uint32_t* sequencerRunning, std::uint32_t* cleanedUp)
{
    // These defaults say "not running, nothing waiting or dropped, cleaned up". They are what
    // every output reads on failure.
    std::uint32_t out[5] = {0, 0, 0, 0, 1};
    const ZRStatus status =
        boardCall("AxControlStatusGet", board, [&](Board& b) { return b.controlStatus(bufferArray, out); });
    std::uint32_t* outputs[5] = {running, framesWaiting, framesDropped, sequencerRunning, cleanedUp};
    // Each output pointer the caller passes gets a value, and null ones are skipped, so a caller
    // may ask for only some of the five. On success the values come from the board; on failure
    // each gets 0, except cleanedUp, which gets 1.
    for (int i = 0; i < 5; ++i)
        if (outputs[i])
            *outputs[i] = status == ZR_OK ? out[i] : (i == 4 ? 1 : 0);
    return status;
}

extern "C" ZRStatus AxCircCleanUp(KxBoard board, AxBufferArray* bufferArray)
{
    // Shares the board-call path of the sequence clean-up, but goes to the circular state on the
    // board.
    return boardCall("AxCircCleanUp", board, [&](Board& b) { return b.circularCleanUp(bufferArray); });
}
