// The test controls of the simulator.
#include <cmath>

#include "board.h"
#include "scene.h"
#include "grabber_sim/sim_control.h"
#include "sdk_call.h"
#include "sim_settings.h"

using namespace zrsim;

extern "C" void ZRSimReset(void) { VirtualSystem::instance().reset(); }

extern "C" ZRStatus ZRSimDeclareBoards(const ZRSimBoardSpec* boards, std::uint32_t count)
{
    // A null array is accepted only with a count of zero, which declares no boards at all.
    if (count > 0 && !boards)
        return ZR_ERR_ARGUMENT;
    std::vector<BoardIdentity> declared;
    for (std::uint32_t i = 0; i < count; ++i)
        declared.push_back({boards[i].boardType, boards[i].boardNumber, boards[i].serialNumber,
                            boards[i].name ? boards[i].name : ""});
    // Refused with ZR_ERR_BOARD_BUSY while any board is open or being opened.
    return VirtualSystem::instance().declareBoards(std::move(declared)).status;
}

extern "C" ZRStatus ZRSimFailCall(const char* operation, ZRStatus status, std::uint32_t skip, std::int32_t times)
{
    if (!operation)
        return ZR_ERR_ARGUMENT;
    return VirtualSystem::instance().armFailure(operation, status, skip, times).status;
}

extern "C" ZRStatus ZRSimUseManualClock(int manual)
{
    // Refused while any board is open. Switching in either direction also restarts the manual
    // count at zero.
    if (!VirtualSystem::instance().openBoards().empty())
        return ZR_ERR_BOARD_BUSY;
    settings().manualClock = manual != 0;
    settings().manualNs = 0;
    return ZR_OK;
}

extern "C" ZRStatus ZRSimAdvanceClock(double milliseconds)
{
    if (!settings().manualClock)
        return ZR_ERR_SEQUENCE_STATE;
    // The negated comparison refuses NaN, which fails every comparison, along with negative
    // values.
    if (!(milliseconds >= 0))
        return ZR_ERR_ARGUMENT;
    // Milliseconds become whole nanoseconds, so 1.5 ms adds 1500000. Each open board then catches
    // up to the new time.
    settings().manualNs += std::llround(milliseconds * 1e6);
    for (const auto& board : VirtualSystem::instance().openBoards())
        board->catchUp();
    return ZR_OK;
}

// Reports the manual count while the manual clock is on, otherwise the steady clock.
extern "C" std::int64_t ZRSimClockNs(void) { return settings().manualClock ? settings().manualNs.load() : steadyNs(); }

extern "C" void ZRSimSetCameraSilent(int silent) { settings().silent = silent != 0; }

extern "C" ZRStatus ZRSimSetCameraSlowdown(double factor)
{
    // As with the clock, NaN fails the comparison and is refused; only 1 to 1000 inclusive is
    // kept.
    if (!(factor >= 1.0 && factor <= 1000.0))
        return ZR_ERR_ARGUMENT;
    settings().slowdown = factor;
    return ZR_OK;
}

extern "C" ZRStatus ZRSimGetCounters(KxBoard board, ZRSimCounters* counters)
{
    if (!counters)
        return ZR_ERR_ARGUMENT;
    auto& system = VirtualSystem::instance();
    // A handle gives that board's own counters. A null handle sums the system: the frame counters
    // shared by all boards and the CPU time of closed ones, plus the live counts and CPU time of
    // each open board.
    if (board) {
        auto b = system.lookup(board);
        if (!b)
            return ZR_ERR_BOARD_HANDLE;
        *counters = b->counters();
    } else {
        const SimSettings& s = settings();
        ZRSimCounters c{};
        c.framesWritten = s.framesWritten;
        c.framesDropped = s.framesDropped;
        c.framesMissed = s.framesMissed;
        c.setsDropped = s.setsDropped;
        c.engineCpuNs = s.closedBoardsCpuNs;
        for (const auto& b : system.openBoards()) {
            const ZRSimCounters one = b->counters();
            c.openBoards += one.openBoards;
            c.bufferLoans += one.bufferLoans;
            c.blockedWaiters += one.blockedWaiters;
            c.bankBytes += one.bankBytes;
            c.engineCpuNs += one.engineCpuNs;
        }
        *counters = c;
    }
    // The count of sequence lists handed out is system-wide in both cases.
    counters->sequenceLists = system.sequenceLists();
    return ZR_OK;
}

extern "C" ZRStatus ZRSimSceneRadiance(KxBoard board, std::uint64_t setNumber, float* bgr, std::size_t floatCount)
{
    auto b = VirtualSystem::instance().lookup(board);
    if (!b)
        return ZR_ERR_BOARD_HANDLE;
    const Scene* scene = b->source().scene();
    // Only a source with a scene can render radiance. The buffer needs three floats per frame
    // pixel, so 640 x 480 needs 921600.
    if (!scene || !bgr || floatCount < b->mode().framePixels() * 3)
        return ZR_ERR_ARGUMENT;
    scene->radianceBgr(setNumber, bgr);
    return ZR_OK;
}

extern "C" ZRStatus ZRSimSensorSignal(KxBoard board, double value, double* signal)
{
    auto b = VirtualSystem::instance().lookup(board);
    if (!b)
        return ZR_ERR_BOARD_HANDLE;
    // Only a board whose source is a FrameBank answers here, and a non-finite value is refused.
    if (!dynamic_cast<const FrameBank*>(&b->source()) || !signal || !std::isfinite(value))
        return ZR_ERR_ARGUMENT;
    *signal = b->mode().sensor.signalFor(value);
    return ZR_OK;
}
