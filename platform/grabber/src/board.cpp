/*
 * Implements Board: the buffer loan, the sequence and circular acquisitions, and the engine that
 * plays the camera's timing sequence and copies frames into the lent buffers. Public calls change
 * state under mutex_ and then wake the engine or the waiters. The engine is engineMain on the
 * steady clock, or catchUp on the manual clock. It asks nextEvent for the next due time, and
 * processDue then starts a run, writes one exposure, or ends the run. endAcquisition bumps
 * generation_, so a run already under way stops writing once its acquisition changes.
 */
#include "board.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <exception>

#include "debug_sink.h"
#include "grabber/zrd.h"
#include "sim_settings.h"

namespace zrsim {
namespace {

// The most buffers a single assign accepts.
constexpr std::uint32_t maxBuffers = 4096;

// The nanoseconds of CPU time the calling thread has used. engineMain stores it so counters() and
// close() can report the engine's cost.
std::uint64_t threadCpuNs()
{
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return std::uint64_t(ts.tv_sec) * 1000000000u + std::uint64_t(ts.tv_nsec);
}

// Loan ids start at 1 and are shared by every board. A loan id of 0 can therefore mean no loan,
// and an array lent to one board never matches another.
std::uint64_t nextLoanId()
{
    static std::atomic<std::uint64_t> next{1};
    return next++;
}

} // namespace

// shootEndsMs_ and exposures_ are read from mode_ after it is moved in, which works because mode_
// is declared before them. On the manual clock no engine thread is started, and catchUp does the
// engine's work instead.
Board::Board(BoardIdentity identity, CameraMode mode, std::shared_ptr<FrameSource> source, bool manualClock)
    : identity_(std::move(identity)), mode_(std::move(mode)), source_(std::move(source)), manualClock_(manualClock),
      shootEndsMs_(mode_.shootEndsMs()), exposures_(mode_.shootCount())
{
    if (!manualClock_)
        engineThread_ = std::thread([this] { engineMain(); });
}

Board::~Board() { close(); }

// Only the first call acts, and later calls return at once. State is torn down under the lock,
// then both condition variables are notified so waiters return aborted and the engine loop exits.
// The join happens only after the lock is released, since the engine needs mutex_ to finish.
void Board::close()
{
    {
        std::lock_guard lock(mutex_);
        if (closing_)
            return;
        closing_ = true;
        sequencerOn_ = false;
        endAcquisition(Acquisition::None);
        loan_ = 0;
        buffers_.clear();
    }
    waiters_.notify_all();
    engine_.notify_all();
    if (engineThread_.joinable())
        engineThread_.join();
    // The engine's CPU time is added to the process-wide total so it outlives the board.
    settings().closedBoardsCpuNs += engineCpuNs_.load();
}

std::int64_t Board::now() const { return manualClock_ ? settings().manualNs.load() : steadyNs(); }

std::string Board::label() const
{
    return "board " + std::to_string(identity_.type) + "/" + std::to_string(identity_.number);
}

// ---- timing sequencer ------------------------------------------------------------

Outcome Board::pokeSequencer(std::uint32_t value)
{
    {
        std::lock_guard lock(mutex_);
        // Only a change from off to run stamps the request time. Repeated run pokes therefore do
        // not push back the next circular run.
        if (value == ZR_TS_RUN && !sequencerOn_)
            runRequestedAt_ = now();
        sequencerOn_ = value == ZR_TS_RUN;
    }
    engine_.notify_all();
    return {};
}

// Converts a duration in milliseconds, stretched by the slowdown factor, to rounded nanoseconds.
// For example, 2.5 ms at scale 2 gives 5000000 ns.
std::int64_t Board::scaled(double ms, double scale) const { return std::llround(ms * scale * 1e6); }

std::optional<std::int64_t> Board::nextRunStart() const
{
    // A circular mode repeats the sequence while the sequencer runs; a sequence mode
    // runs it once per trigger. Runs never overlap.
    if (mode_.circular)
        return sequencerOn_ ? std::optional(std::max(runRequestedAt_, lastRunEnd_)) : std::nullopt;
    // In a sequence mode the oldest queued trigger starts the next run, but no earlier than the
    // previous run's end. lastRunEnd_ starts at INT64_MIN, so the first run is never held back.
    return triggers_.empty() ? std::nullopt : std::optional(std::max(triggers_.front(), lastRunEnd_));
}

// The board's next due time, or none. While idle it is the next run start. During a run it is the
// scaled shootEndsMs_ offset of the next exposure, when that exposure's frame is written. After
// the last exposure it is the end of the whole period, when the run finishes.
std::optional<std::int64_t> Board::nextEvent() const
{
    if (!run_.active)
        return nextRunStart();
    if (run_.next < exposures_)
        return run_.start + scaled(shootEndsMs_[run_.next], run_.scale);
    return run_.start + scaled(mode_.periodMs(), run_.scale);
}

// Handles every event due by now, one per iteration, and re-reads nextEvent each time because each
// step changes what comes next. A late engine wake-up or a large jump of the manual clock
// therefore catches up on all missed frames and runs in one call.
void Board::processDue(std::unique_lock<std::mutex>& lock, std::int64_t now)
{
    for (;;) {
        const auto due = nextEvent();
        if (!due || *due > now)
            return;
        if (!run_.active) {
            startRun(*due);
            if (run_.shooting)
                shootSet(lock);
            // For a live source shootSet released the lock, and close() may have run meanwhile.
            // The loop stops instead of touching cleared buffers.
            if (closing_)
                return;
        } else if (run_.next < exposures_)
            writeFrame(*due, run_.next++);
        else {
            run_.active = false;
            // The run's end is recorded so nextRunStart cannot begin the next run before it.
            lastRunEnd_ = *due;
        }
    }
}

void Board::startRun(std::int64_t at)
{
    // Resetting run_ clears next and firstFrame left over from the previous run.
    run_ = SequenceRun{};
    run_.active = true;
    run_.start = at;
    // The slowdown is sampled once per run, so a change to it applies from the next run on.
    run_.scale = settings().slowdown.load();
    run_.generation = generation_;
    const bool silent = settings().silent.load();
    if (!mode_.circular) {
        // The trigger is used up even when nothing is shot, so a disarmed or silent run still
        // takes its period.
        triggers_.pop_front();
        run_.shooting = !silent && acquisition_ == Acquisition::Sequence && armed_;
        if (run_.shooting)
            run_.set = setsTriggered_++;
    } else {
        // Frames are numbered from the circular set-up on, whole sets at a time, so
        // that frame k is always exposure k mod N.
        run_.shooting = !silent && acquisition_ == Acquisition::Circular;
        if (run_.shooting) {
            run_.firstFrame = nextFrame_;
            // For example, with 3 exposures and nextFrame_ at 6, this run writes frames 6, 7 and 8
            // as set 2.
            run_.set = nextFrame_ / exposures_;
            nextFrame_ += exposures_;
        }
    }
}

// Asks the source to prepare the whole scene set for run_.set. A false answer drops every frame of
// this run.
void Board::shootSet(std::unique_lock<std::mutex>& lock)
{
    bool whole = false;
    if (source_->live()) {
        // A camera takes its time over a set, so the lock is let go meanwhile; a live
        // board runs on the steady clock, where only the engine thread gets here.
        lock.unlock();
        // Other calls may change the acquisition while the lock is released. writeFrame's
        // generation check then skips the frames of a run that no longer applies.
        whole = source_->shootSet(run_.set);
        lock.lock();
    } else {
        whole = source_->shootSet(run_.set);
    }
    if (!whole) {
        run_.shooting = false; // its frames are never written: the set is dropped whole
        ++counters_.setsDropped;
        ++settings().setsDropped;
    }
}

void Board::writeFrame(std::int64_t at, std::uint32_t exposure)
{
    // Skips the frames of a run that is silent, whose set was dropped, or whose acquisition was
    // ended, re-armed or stopped after it began.
    if (!run_.shooting || run_.generation != generation_)
        return;
    if (mode_.circular) {
        writeCircularFrame(at, exposure);
        return;
    }
    // A sequence acquisition fills buffers in order and stops at the last one, discarding
    // exposures from further triggers until it is re-armed. Waiters are woken only once every
    // buffer is full, which is the condition sequenceWait looks for.
    if (sequenceWritten_ >= buffers_.size())
        return;
    source_->copyFrame(run_.set, exposure, buffers_[sequenceWritten_++]);
    ++counters_.framesWritten;
    ++settings().framesWritten;
    if (sequenceWritten_ == buffers_.size())
        waiters_.notify_all();
}

void Board::writeCircularFrame(std::int64_t at, std::uint32_t exposure)
{
    const std::uint64_t frame = run_.firstFrame + exposure;
    // While capture is stopped, the frame counts as missed, not dropped.
    if (!capturing_) {
        ++counters_.framesMissed;
        ++settings().framesMissed;
        return;
    }
    // Buffers are used in turn by frame number. For example, frame 10 with 4 buffers goes to
    // buffer 2.
    const auto b = std::uint32_t(frame % buffers_.size());
    // A buffer still Done (queued but not taken) or Held (taken but not released) is never
    // overwritten; the new frame is dropped instead.
    if (bufferState_[b] != BufferState::Free) {
        ++droppedSinceSetup_;
        ++counters_.framesDropped;
        ++settings().framesDropped;
        // Only the first drop of a streak is logged. The length of the streak is logged when
        // writing resumes.
        if (dropRun_++ == 0)
            debugLine(label() + ": frame " + std::to_string(frame) + " dropped: buffer " + std::to_string(b) +
                      " has not been given back");
        return;
    }
    if (dropRun_ != 0) {
        debugLine(label() + ": writing again at frame " + std::to_string(frame) + " after " +
                  std::to_string(dropRun_) + " dropped frames (" + std::to_string(droppedSinceSetup_) +
                  " since the set-up)");
        dropRun_ = 0;
    }
    source_->copyFrame(run_.set, exposure, buffers_[b]);
    // Done keeps the buffer queued in done_ until circularWait hands it out. bufferFrame_ lets
    // circularRelease check that a returned record matches the frame now in the buffer.
    bufferState_[b] = BufferState::Done;
    bufferFrame_[b] = frame;

    AxFrameRecord r{};
    r.assignment = loan_;
    r.address = buffers_[b];
    r.bytes = mode_.frameBytes();
    r.width = mode_.width;
    r.height = mode_.height;
    r.exposureIndex = exposure;
    r.setNumber = run_.set;
    r.bufferIndex = b;
    r.frameNumber = frame;
    r.captureTimeNs = at;
    // framesDropped carries the running total since the set-up, not the length of the current
    // streak.
    r.framesDropped = droppedSinceSetup_;
    done_.push_back(r);
    ++counters_.framesWritten;
    ++settings().framesWritten;
    waiters_.notify_all();
}

void Board::engineMain()
{
    // The engine holds mutex_ except while waiting on engine_ or while a live source shoots a set.
    // Any call that adds work must notify engine_ so the thread recomputes its deadline.
    std::unique_lock lock(mutex_);
    while (!closing_) {
        try {
            processDue(lock, steadyNs());
        } catch (const std::exception& e) {  // the frame is lost, never the process
            char line[256];
            std::snprintf(line, sizeof line, "ZR: A frame was lost: %s\n", e.what());
            OutputDebugString(line);
        }
        engineCpuNs_ = threadCpuNs();
        // With no event pending the engine sleeps until notified. Otherwise it sleeps until the
        // next event's nanosecond time on the steady clock.
        const auto next = nextEvent();
        if (!next)
            engine_.wait(lock);
        else
            engine_.wait_until(lock, std::chrono::steady_clock::time_point(std::chrono::nanoseconds(*next)));
    }
}

// The manual-clock counterpart of the engine loop. Waiters are notified after the lock is
// released, because on the manual clock they have no deadline and only a notification makes them
// re-check now().
void Board::catchUp()
{
    {
        std::unique_lock lock(mutex_);
        if (!closing_)
            processDue(lock, now());
    }
    waiters_.notify_all();
}

void Board::waitUntil(std::unique_lock<std::mutex>& lock, std::int64_t deadline)
{
    // blocked_ counts callers currently asleep, for counters(). On the manual clock the wait
    // ignores the deadline and lasts until catchUp or a state change notifies.
    ++blocked_;
    if (manualClock_)
        waiters_.wait(lock);
    else
        waiters_.wait_until(lock, std::chrono::steady_clock::time_point(std::chrono::nanoseconds(deadline)));
    --blocked_;
}

// ---- buffers -----------------------------------------------------------------------

Outcome Board::checkLoan(const AxBufferArray* array) const
{
    if (!array)
        return fail(ZR_ERR_ARGUMENT, "the buffer array is null");
    // The array must carry this board's current non-zero loan id. An array zeroed by unassign, or
    // lent to another board, is refused.
    if (array->assignment == 0 || array->assignment != loan_)
        return fail(ZR_ERR_BUFFER_ARRAY, "the buffer array is not lent to " + label() + " (AxBufferAssign first)");
    return {};
}

// Called with mutex_ held. Leaves no pending triggers, no queued frames and every buffer free.
// Bumping generation_ makes a run in progress stop writing.
void Board::endAcquisition(Acquisition next)
{
    acquisition_ = next;
    ++generation_;
    armed_ = false;
    triggers_.clear();
    capturing_ = false;
    done_.clear();
    std::fill(bufferState_.begin(), bufferState_.end(), BufferState::Free);
}

Outcome Board::assign(AxBufferArray* array, void* const* buffers, std::uint32_t count)
{
    // Arguments are checked before the lock is taken. A board holds at most one loan at a time.
    if (!array || !buffers)
        return fail(ZR_ERR_ARGUMENT, "the buffer array or the buffer list is null");
    if (count == 0 || count > maxBuffers)
        return fail(ZR_ERR_ARGUMENT, std::to_string(count) + " buffers: lend 1 to " + std::to_string(maxBuffers));
    for (std::uint32_t i = 0; i < count; ++i)
        if (!buffers[i])
            return fail(ZR_ERR_ARGUMENT, "buffer " + std::to_string(i) + " is null");
    std::lock_guard lock(mutex_);
    if (loan_ != 0)
        return fail(ZR_ERR_BUFFERS_ASSIGNED, label() + " already has buffers (AxBufferUnassign them first)");
    loan_ = nextLoanId();
    // The caller's buffer pointers are copied; the buffers themselves stay the caller's.
    buffers_.assign(reinterpret_cast<std::uint8_t* const*>(buffers),
                    reinterpret_cast<std::uint8_t* const*>(buffers) + count);
    bufferState_.assign(count, BufferState::Free);
    bufferFrame_.assign(count, 0);
    // Any earlier acquisition ends, since its buffer indices no longer apply.
    endAcquisition(Acquisition::None);
    *array = AxBufferArray{loan_, count, std::uint32_t(mode_.frameBytes())};
    return {};
}

Outcome Board::unassign(AxBufferArray* array)
{
    {
        std::lock_guard lock(mutex_);
        if (auto bad = checkLoan(array); bad.status)
            return bad;
        endAcquisition(Acquisition::None);
        loan_ = 0;
        buffers_.clear();
        bufferState_.clear();
        *array = AxBufferArray{};
    }
    // Sleeping waiters wake, see that loan_ changed, and return ZR_STAT_ABORTED.
    waiters_.notify_all();
    return {};
}

// ---- sequence acquisition ------------------------------------------------------------

Outcome Board::sequenceSetup(AxBufferArray* array)
{
    std::lock_guard lock(mutex_);
    if (auto bad = checkLoan(array); bad.status)
        return bad;
    if (mode_.circular)
        return fail(ZR_ERR_MODE_KIND, "camera mode '" + mode_.name + "' is circular: open the sequence mode '" +
                                          mode_.name.substr(0, mode_.name.size() - 4) + "' for sequence acquisition");
    if (acquisition_ == Acquisition::Sequence)
        return fail(ZR_ERR_SEQUENCE_STATE, "a sequence acquisition is already set up (AxSeqCleanUp it first)");
    endAcquisition(Acquisition::Sequence);
    // Filling restarts at buffer 0, and set numbers restart at 0.
    sequenceWritten_ = 0;
    setsTriggered_ = 0;
    return {};
}

Outcome Board::setInternalTimeout(AxBufferArray* array)
{
    // Frames come from memory and are never late, so the board needs no time-out of
    // its own; the call still checks what it is given.
    std::lock_guard lock(mutex_);
    return checkLoan(array);
}

Outcome Board::sequenceControl(AxBufferArray* array, std::uint32_t command)
{
    {
        std::lock_guard lock(mutex_);
        if (auto bad = checkLoan(array); bad.status)
            return bad;
        if (acquisition_ != Acquisition::Sequence)
            return fail(ZR_ERR_SEQUENCE_STATE, "no sequence acquisition is set up (AxSeqAqSetup first)");
        // Any command stops what a running set writes and drops queued triggers. Only
        // AX_CTRL_START re-arms, and it restarts the fill at buffer 0.
        ++generation_;
        triggers_.clear();
        armed_ = command == AX_CTRL_START;
        if (armed_)
            sequenceWritten_ = 0;
    }
    // Waiters are woken so a stop makes sequenceWait return ZR_STAT_STOPPED.
    waiters_.notify_all();
    return {};
}

Outcome Board::trigger()
{
    {
        std::lock_guard lock(mutex_);
        if (acquisition_ != Acquisition::Sequence || !armed_)
            return fail(ZR_ERR_SEQUENCE_STATE, "no sequence acquisition is armed on " + label() +
                                                   " (AxSeqAqSetup and AxSeqControl start first)");
        // Each trigger is stamped with the current time. The engine starts one run per trigger, in
        // order.
        triggers_.push_back(now());
    }
    engine_.notify_all();
    return {};
}

Outcome Board::sequenceWait(AxBufferArray* array, std::uint32_t timeoutMs)
{
    std::unique_lock lock(mutex_);
    if (auto bad = checkLoan(array); bad.status)
        return bad;
    if (acquisition_ != Acquisition::Sequence)
        return fail(ZR_ERR_SEQUENCE_STATE, "no sequence acquisition is set up (AxSeqAqSetup first)");
    // The loan and the deadline are fixed once. For example, timeoutMs 500 gives a deadline
    // 500000000 ns from now.
    const std::uint64_t loan = loan_;
    const std::int64_t deadline = now() + std::int64_t(timeoutMs) * 1000000;
    for (;;) {
        // On each wake-up the checks run in this priority: closed or re-lent, cleaned up, all
        // buffers full, disarmed, timed out. A full set is reported even if a stop followed it.
        if (closing_ || loan_ != loan)
            return {ZR_STAT_ABORTED, {}};
        if (acquisition_ != Acquisition::Sequence)
            return {ZR_STAT_CLEANED_UP, {}};
        if (sequenceWritten_ == buffers_.size())
            return {};
        if (!armed_)
            return {ZR_STAT_STOPPED, {}};
        if (now() >= deadline)
            return {ZR_ERR_TIMEOUT, {}};
        waitUntil(lock, deadline);
    }
}

Outcome Board::sequenceCleanUp(AxBufferArray* array)
{
    {
        std::lock_guard lock(mutex_);
        if (auto bad = checkLoan(array); bad.status)
            return bad;
        if (acquisition_ != Acquisition::Sequence)
            return fail(ZR_ERR_SEQUENCE_STATE, "no sequence acquisition is set up");
        // Ending the acquisition bumps generation_, so a set still being written stops at once.
        endAcquisition(Acquisition::None);
    }
    waiters_.notify_all();
    return {};
}

// ---- circular acquisition ------------------------------------------------------------

Outcome Board::circularSetup(AxBufferArray* array)
{
    std::lock_guard lock(mutex_);
    if (auto bad = checkLoan(array); bad.status)
        return bad;
    if (!mode_.circular)
        return fail(ZR_ERR_MODE_KIND, "camera mode '" + mode_.name + "' is a sequence mode: open '" + mode_.name +
                                          "_Cir' for circular acquisition");
    if (acquisition_ == Acquisition::Circular)
        return fail(ZR_ERR_SEQUENCE_STATE, "a circular acquisition is already set up (AxCircCleanUp it first)");
    endAcquisition(Acquisition::Circular);
    // Frame numbers and the stop and drop counts restart with each set-up.
    nextFrame_ = 0;
    stops_ = stopsReported_ = 0;
    droppedSinceSetup_ = dropRun_ = 0;
    return {};
}

Outcome Board::circularControl(AxBufferArray* array, std::uint32_t command)
{
    {
        std::lock_guard lock(mutex_);
        if (auto bad = checkLoan(array); bad.status)
            return bad;
        if (acquisition_ != Acquisition::Circular)
            return fail(ZR_ERR_SEQUENCE_STATE, acquisition_ == Acquisition::CircularCleanedUp
                                                   ? "the circular acquisition has been cleaned up"
                                                   : "no circular acquisition is set up (AxCircAqSetup first)");
        if (command == AX_CTRL_START) {
            capturing_ = true;
            stopsReported_ = stops_; // running again: an unreported stop is stale
        } else if (capturing_) {
            capturing_ = false;
            ++stops_;
        }
    }
    waiters_.notify_all();
    return {};
}

Outcome Board::circularWait(AxBufferArray* array, std::uint32_t timeoutMs, AxFrameRecord* frame)
{
    std::unique_lock lock(mutex_);
    if (auto bad = checkLoan(array); bad.status)
        return bad;
    if (acquisition_ == Acquisition::CircularCleanedUp)
        return {ZR_STAT_CLEANED_UP, {}};
    if (acquisition_ != Acquisition::Circular)
        return fail(ZR_ERR_SEQUENCE_STATE, "no circular acquisition is set up (AxCircAqSetup first)");
    // Clean-up or a new set-up bumps generation_, which makes this waiter return
    // ZR_STAT_CLEANED_UP.
    const std::uint64_t loan = loan_, generation = generation_;
    const std::int64_t deadline = now() + std::int64_t(timeoutMs) * 1000000;
    for (;;) {
        if (closing_ || loan_ != loan)
            return {ZR_STAT_ABORTED, {}};
        if (generation_ != generation)
            return {ZR_STAT_CLEANED_UP, {}};
        // Queued frames are handed out before a pending stop is reported, so no written frame is
        // lost to the stop.
        if (!done_.empty()) {
            *frame = done_.front();
            done_.pop_front();
            // While Held, the buffer is not written again until circularRelease frees it.
            bufferState_[frame->bufferIndex] = BufferState::Held;
            return {};
        }
        if (stopsReported_ != stops_) {
            stopsReported_ = stops_;
            return {ZR_STAT_STOPPED, {}};
        }
        if (now() >= deadline)
            return {ZR_ERR_TIMEOUT, {}};
        waitUntil(lock, deadline);
    }
}

Outcome Board::circularRelease(AxBufferArray* array, const AxFrameRecord* frame)
{
    std::lock_guard lock(mutex_);
    if (auto bad = checkLoan(array); bad.status)
        return bad;
    if (frame->assignment != loan_)
        return fail(ZR_ERR_BUFFER_ARRAY, "the frame record belongs to another buffer loan");
    if (acquisition_ != Acquisition::Circular)
        return {}; // the clean-up gave every buffer back already
    const std::uint32_t b = frame->bufferIndex;
    if (b >= buffers_.size())
        return fail(ZR_ERR_ARGUMENT, "buffer index " + std::to_string(b) + " is beyond the " +
                                         std::to_string(buffers_.size()) + " buffers lent");
    // Both the state and the frame number must match. A stale record for a buffer that was later
    // reused and held again therefore cannot free the newer frame.
    if (bufferState_[b] != BufferState::Held || bufferFrame_[b] != frame->frameNumber)
        return fail(ZR_ERR_FRAME_NOT_HELD, "frame " + std::to_string(frame->frameNumber) + " in buffer " +
                                               std::to_string(b) + " is not held by the program "
                                                                   "(given back already?)");
    bufferState_[b] = BufferState::Free;
    return {};
}

Outcome Board::controlStatus(AxBufferArray* array, std::uint32_t (&out)[5])
{
    std::lock_guard lock(mutex_);
    if (auto bad = checkLoan(array); bad.status)
        return bad;
    const bool circular = acquisition_ == Acquisition::Circular;
    out[0] = circular && capturing_;
    out[1] = circular ? std::uint32_t(done_.size()) : 0;
    // The drop count is clamped to the largest 32-bit value rather than wrapping.
    out[2] = std::uint32_t(std::min<std::uint64_t>(droppedSinceSetup_, UINT32_MAX));
    // The sequencer counts as busy while it is switched on or while a run is still finishing.
    out[3] = sequencerOn_ || run_.active;
    out[4] = !circular;
    return {};
}

Outcome Board::circularCleanUp(AxBufferArray* array)
{
    {
        std::lock_guard lock(mutex_);
        if (auto bad = checkLoan(array); bad.status)
            return bad;
        // A second clean-up succeeds quietly. The CircularCleanedUp state makes later waits return
        // ZR_STAT_CLEANED_UP rather than an error.
        if (acquisition_ == Acquisition::CircularCleanedUp)
            return {};
        if (acquisition_ != Acquisition::Circular)
            return fail(ZR_ERR_SEQUENCE_STATE, "no circular acquisition is set up");
        endAcquisition(Acquisition::CircularCleanedUp);
    }
    waiters_.notify_all();
    return {};
}

ZRSimCounters Board::counters() const
{
    std::lock_guard lock(mutex_);
    ZRSimCounters c = counters_;
    // Once closing has begun the board no longer counts as open.
    c.openBoards = closing_ ? 0 : 1;
    c.bufferLoans = loan_ != 0;
    c.blockedWaiters = blocked_;
    c.bankBytes = source_->bytes();
    c.engineCpuNs = engineCpuNs_.load();
    return c;
}

} // namespace zrsim
