// One open board with its camera: the buffer loan, the sequence and circular
// acquisitions, the timing sequencer and the delivery engine. The frames come from a
// FrameSource: the simulated camera's bank, or a real camera.
//
// Locking: one mutex per board guards all of its state; frames are copied into the
// lent buffers under it, so once a call that ends an acquisition returns, the board
// writes nothing more. Waiters sleep on waiters_, the engine thread on engine_.
// On the steady clock the engine thread writes frames when they are due; on the
// manual clock catchUp(), called when the clock moves, does it in the caller.
#pragma once

#include <atomic>
#include <climits>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "camera_mode.h"
#include "frame_source.h"
#include "grabber/axd.h"
#include "grabber_sim/sim_control.h"
#include "outcome.h"

namespace zrsim {

struct BoardIdentity {
    std::uint32_t type = 0, number = 0, serial = 0;
    std::string name;
};

class Board {
public:
    Board(BoardIdentity identity, CameraMode mode, std::shared_ptr<FrameSource> source, bool manualClock);
    ~Board();
    Board(const Board&) = delete;
    Board& operator=(const Board&) = delete;

    // Ends everything and joins the engine thread; waiters return ZR_STAT_ABORTED.
    void close();

    const BoardIdentity& identity() const { return identity_; }
    const CameraMode& mode() const { return mode_; }
    const FrameSource& source() const { return *source_; }
    std::int64_t now() const;

    Outcome pokeSequencer(std::uint32_t value);

    Outcome assign(AxBufferArray* array, void* const* buffers, std::uint32_t count);
    Outcome unassign(AxBufferArray* array);

    Outcome sequenceSetup(AxBufferArray* array);
    Outcome setInternalTimeout(AxBufferArray* array);
    Outcome sequenceControl(AxBufferArray* array, std::uint32_t command);
    Outcome trigger();
    Outcome sequenceWait(AxBufferArray* array, std::uint32_t timeoutMs);
    Outcome sequenceCleanUp(AxBufferArray* array);

    Outcome circularSetup(AxBufferArray* array);
    Outcome circularControl(AxBufferArray* array, std::uint32_t command);
    Outcome circularWait(AxBufferArray* array, std::uint32_t timeoutMs, AxFrameRecord* frame);
    Outcome circularRelease(AxBufferArray* array, const AxFrameRecord* frame);
    // running, waiting, dropped, sequencer, cleaned up
    Outcome controlStatus(AxBufferArray* array, std::uint32_t (&out)[5]);
    Outcome circularCleanUp(AxBufferArray* array);

    // The manual clock moved: write what has become due and wake the waiters.
    void catchUp();

    // Per-board counters since open; bankBytes and the live counts included.
    ZRSimCounters counters() const;
    std::string label() const;

private:
    enum class Acquisition { None, Sequence, Circular, CircularCleanedUp };
    enum class BufferState : std::uint8_t { Free, Done, Held };

    // The run of the timing sequence in progress.
    struct SequenceRun {
        bool active = false;
        bool shooting = false;     // false: silent, or nothing to capture it
        std::int64_t start = 0;
        double scale = 1;
        std::uint32_t next = 0;    // next shoot interval
        std::uint64_t generation = 0;
        std::uint64_t set = 0;     // scene set: triggered set number, or first frame / N
        std::uint64_t firstFrame = 0;
    };

    Outcome checkLoan(const AxBufferArray* array) const;
    std::int64_t scaled(double ms, double scale) const;
    std::optional<std::int64_t> nextRunStart() const;
    std::optional<std::int64_t> nextEvent() const;
    void processDue(std::unique_lock<std::mutex>& lock, std::int64_t now);
    void startRun(std::int64_t at);
    void shootSet(std::unique_lock<std::mutex>& lock);
    void writeFrame(std::int64_t at, std::uint32_t exposure);
    void writeCircularFrame(std::int64_t at, std::uint32_t exposure);
    // Blocks until notified or until the deadline; with the manual clock, until the
    // clock moves (the caller re-checks the deadline).
    void waitUntil(std::unique_lock<std::mutex>& lock, std::int64_t deadline);
    void endAcquisition(Acquisition next);
    void engineMain();

    const BoardIdentity identity_;
    const CameraMode mode_;
    const std::shared_ptr<FrameSource> source_;
    const bool manualClock_;
    const std::vector<double> shootEndsMs_;
    const std::uint32_t exposures_;

    mutable std::mutex mutex_;
    std::condition_variable waiters_;
    std::condition_variable engine_;
    std::thread engineThread_;
    bool closing_ = false;

    // The buffer loan.
    std::uint64_t loan_ = 0;
    std::vector<std::uint8_t*> buffers_;
    std::vector<BufferState> bufferState_;
    std::vector<std::uint64_t> bufferFrame_; // frame number last written to each buffer

    Acquisition acquisition_ = Acquisition::None;
    std::uint64_t generation_ = 0; // bumped whenever what a running set writes to changes

    // Sequence acquisition.
    bool armed_ = false;
    std::uint32_t sequenceWritten_ = 0;
    std::uint64_t setsTriggered_ = 0;
    std::deque<std::int64_t> triggers_;

    // Circular acquisition.
    bool capturing_ = false;
    std::uint64_t nextFrame_ = 0;
    std::deque<AxFrameRecord> done_;
    std::uint64_t stops_ = 0, stopsReported_ = 0;
    std::uint64_t droppedSinceSetup_ = 0, dropRun_ = 0;

    // Timing sequencer.
    bool sequencerOn_ = false;
    std::int64_t runRequestedAt_ = 0;
    std::int64_t lastRunEnd_ = INT64_MIN;
    SequenceRun run_;

    ZRSimCounters counters_{};
    std::uint32_t blocked_ = 0;
    std::atomic<std::uint64_t> engineCpuNs_{0};
};

} // namespace zrsim
