/*
 * Keeps the simulator's process-wide state behind one mutex: declared boards, the busy board keys,
 * open boards by handle, installed callbacks, handed-out sequence lists, armed faults and the
 * cached frame bank. Opening a board takes reserve, then publish or release. remove drops the
 * handle and its busy key together. Each method locks only for its own access, so callers can
 * chain calls without holding the lock. reset closes the boards, clears this state and restores
 * the shared settings.
 */
#include "virtual_system.h"

#include <sstream>

#include "grabber/zrer.h"
#include "sim_settings.h"

namespace zrsim {
namespace {

// Only these names can carry an armed fault; armFailure checks each request against them.
const char* const operationNames[] = {
    "DoBrdOpenDialog", "KxSysBrdFind", "KxBrdOpenCam", "KxBrdClose", "KxBrdInquire", "KxCamModeGet",
    "ZRCXPReadReg", "ZRRegPoke", "ZROutputDebugString", "Tm2TSSequenceGet", "Tm2TSSequenceFree",
    "AxBufferAssign", "AxBufferUnassign", "AxSeqAqSetup", "AxInternalTimeoutSet", "AxSeqControl",
    "AxTrigForce", "AxSeqWaitDone", "AxSeqCleanUp", "AxCircAqSetup", "AxCirControl", "AxCirWaitDoneFrame",
    "AxCirStatusSet", "AxControlStatusGet", "AxCircCleanUp", "AxErrorShow"};

std::vector<BoardIdentity> defaultBoards()
{
    // Without a declaration the system has this single board, type ZR_BOARD_FAMILY_CXP number 0.
    return {BoardIdentity{ZR_BOARD_FAMILY_CXP, 0, 1001, "Kelmora simulated CoaXPress grabber #0"}};
}

// Everything the rendered frames depend on.
std::string bankKey(const CameraMode& m)
{
    std::ostringstream k;
    // Seventeen significant digits make each double round-trip, so modes differing only in far
    // decimal places still get different keys.
    k.precision(17);
    k << m.width << ' ' << m.height << ' ' << m.analogGain << ' ' << m.digitalGain << ' ' << m.sceneMin << ' '
      << m.sceneRange << ' ' << m.sceneMotion << ' ' << m.shotNoise << ' ' << m.readNoise << ' ' << m.seed;
    // The shooting times and every table point belong to the key, so changing any of them renders
    // a new bank.
    for (double ms : m.shootMs())
        k << ' ' << ms;
    const SensorResponse& sensor = m.sensor;
    k << " sensor " << int(sensor.curve) << ' ' << sensor.gamma << ' ' << sensor.blackLevel << ' ' << sensor.whiteLevel;
    for (const auto& p : sensor.table)
        k << ' ' << p.exposure << ' ' << p.output;
    return k.str();
}

} // namespace

SimSettings& settings()
{
    // A function-local static is built once, on first use, even when several threads call at once.
    static SimSettings s;
    return s;
}

bool isOperationName(const std::string& name)
{
    for (const char* op : operationNames)
        if (name == op)
            return true;
    return false;
}

VirtualSystem& VirtualSystem::instance()
{
    static VirtualSystem system;
    return system;
}

VirtualSystem::VirtualSystem() : declared_(defaultBoards()) {}

std::vector<BoardIdentity> VirtualSystem::declaredBoards() const
{
    std::lock_guard lock(mutex_);
    return declared_;
}

Outcome VirtualSystem::declareBoards(std::vector<BoardIdentity> boards)
{
    std::lock_guard lock(mutex_);
    if (!busy_.empty())
        return fail(ZR_ERR_BOARD_BUSY, "boards can only be declared while none is open");
    declared_ = std::move(boards);
    return {};
}

std::optional<BoardIdentity> VirtualSystem::findBoard(std::uint32_t type, std::uint32_t number) const
{
    std::lock_guard lock(mutex_);
    for (const auto& b : declared_)
        if (b.type == type && b.number == number)
            return b;
    return std::nullopt;
}

Outcome VirtualSystem::reserve(const BoardIdentity& board)
{
    std::lock_guard lock(mutex_);
    // insert reports false when the type and number pair is already present, which is how a second
    // open of the same board is refused.
    if (!busy_.insert({board.type, board.number}).second)
        return fail(ZR_ERR_BOARD_BUSY, "board " + std::to_string(board.type) + "/" + std::to_string(board.number) +
                                           " is already open (KxBrdClose it first)");
    return {};
}

void VirtualSystem::release(const BoardIdentity& board)
{
    std::lock_guard lock(mutex_);
    busy_.erase({board.type, board.number});
}

KxBoard VirtualSystem::publish(std::shared_ptr<Board> board)
{
    std::lock_guard lock(mutex_);
    // Handles count up from 1 and reset leaves the counter alone, so null is never issued and a
    // closed handle's value never names a later board.
    const std::uintptr_t id = nextHandle_++;
    open_[id] = std::move(board);
    // The handle is the counter's value cast to the handle type, not an address.
    return reinterpret_cast<KxBoard>(id);
}

std::shared_ptr<Board> VirtualSystem::lookup(KxBoard handle) const
{
    std::lock_guard lock(mutex_);
    auto it = open_.find(reinterpret_cast<std::uintptr_t>(handle));
    return it == open_.end() ? nullptr : it->second;
}

std::shared_ptr<Board> VirtualSystem::remove(KxBoard handle)
{
    std::lock_guard lock(mutex_);
    auto it = open_.find(reinterpret_cast<std::uintptr_t>(handle));
    if (it == open_.end())
        return nullptr;
    // Moving the pointer out before erasing keeps the board alive for the caller.
    auto board = std::move(it->second);
    open_.erase(it);
    busy_.erase({board->identity().type, board->identity().number});
    return board;
}

std::vector<std::shared_ptr<Board>> VirtualSystem::openBoards() const
{
    std::lock_guard lock(mutex_);
    // Returns copies of the pointers, so callers can act on each board without the lock.
    std::vector<std::shared_ptr<Board>> boards;
    for (const auto& [id, b] : open_)
        boards.push_back(b);
    return boards;
}

std::shared_ptr<FrameBank> VirtualSystem::bankFor(const CameraMode& mode)
{
    // The key is built before locking.
    const std::string key = bankKey(mode);
    {
        std::lock_guard lock(mutex_);
        if (bank_ && key == bankKey_)
            return bank_;
    }
    // The bank renders with no lock held, so other calls run meanwhile; if two callers render at
    // once, the last to finish replaces the cached bank.
    auto bank = std::make_shared<FrameBank>(mode);
    std::lock_guard lock(mutex_);
    bankKey_ = key;
    bank_ = bank;
    return bank;
}

void VirtualSystem::setChooser(ZRBoardChooser chooser, void* context)
{
    std::lock_guard lock(mutex_);
    chooser_ = chooser;
    chooserContext_ = context;
}

std::pair<ZRBoardChooser, void*> VirtualSystem::chooser() const
{
    std::lock_guard lock(mutex_);
    return {chooser_, chooserContext_};
}

void VirtualSystem::setErrorDisplay(AxErrorDisplay display, void* context)
{
    std::lock_guard lock(mutex_);
    errorDisplay_ = display;
    errorDisplayContext_ = context;
}

std::pair<AxErrorDisplay, void*> VirtualSystem::errorDisplay() const
{
    std::lock_guard lock(mutex_);
    return {errorDisplay_, errorDisplayContext_};
}

void VirtualSystem::addSequenceList(const void* head)
{
    std::lock_guard lock(mutex_);
    sequenceLists_.insert(head);
}

bool VirtualSystem::removeSequenceList(const void* head)
{
    std::lock_guard lock(mutex_);
    return sequenceLists_.erase(head) == 1;
}

std::uint32_t VirtualSystem::sequenceLists() const
{
    std::lock_guard lock(mutex_);
    return std::uint32_t(sequenceLists_.size());
}

std::optional<ZRStatus> VirtualSystem::injectedFailure(const char* operation)
{
    std::lock_guard lock(mutex_);
    auto it = faults_.find(operation);
    if (it == faults_.end())
        return std::nullopt;
    Fault& f = it->second;
    // skip lets the first calls run: with skip 2 and times 1, the third call fails and the fault
    // is then removed.
    if (f.skip > 0) {
        --f.skip;
        return std::nullopt;
    }
    const ZRStatus status = f.status;
    // A non-positive times is never decremented, so that fault fires on every call until it is
    // disarmed or reset.
    if (f.times > 0 && --f.times == 0)
        faults_.erase(it);
    return status;
}

Outcome VirtualSystem::armFailure(const std::string& operation, ZRStatus status, std::uint32_t skip,
                                  std::int32_t times)
{
    if (!isOperationName(operation))
        return fail(ZR_ERR_ARGUMENT, "'" + operation + "' is not an operation of the SDK");
    // times 0 disarms and accepts any status. Any other times needs a nonzero status, and values
    // below ZR_SIM_ALWAYS are refused.
    if (times < ZR_SIM_ALWAYS || (times != 0 && status == ZR_OK))
        return fail(ZR_ERR_ARGUMENT, "a fault needs a nonzero status and times of 1 or more, or ZR_SIM_ALWAYS");
    std::lock_guard lock(mutex_);
    // Arming again replaces the operation's earlier fault, skip count included.
    if (times == 0)
        faults_.erase(operation);
    else
        faults_[operation] = Fault{status, skip, times};
    return {};
}

void VirtualSystem::reset()
{
    // Boards are closed first, outside the lock, from a copied list. The sequence lists handed out
    // are not cleared by reset.
    for (const auto& board : openBoards())
        board->close();
    {
        std::lock_guard lock(mutex_);
        open_.clear();
        busy_.clear();
        declared_ = defaultBoards();
        chooser_ = nullptr;
        errorDisplay_ = nullptr;
        faults_.clear();
        bank_.reset();
        bankKey_.clear();
    }
    SimSettings& s = settings();
    // The shared settings go back to their defaults: steady clock, a talking camera at normal
    // speed and zeroed system counters.
    s.manualClock = false;
    s.manualNs = 0;
    s.silent = false;
    s.slowdown = 1.0;
    s.framesWritten = s.framesDropped = s.framesMissed = s.setsDropped = 0;
    s.closedBoardsCpuNs = 0;
}

} // namespace zrsim
