// The virtual system behind the SDK: the boards it has, the open board handles, the
// installed chooser and error display, the timing-sequence lists handed out, the
// injected faults and the last rendered frame bank.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "board.h"
#include "frame_bank.h"
#include "grabber/axd.h"
#include "grabber/zrer.h"
#include "grabber_sim/front_end_hooks.h"

namespace zrsim {

class VirtualSystem {
public:
    static VirtualSystem& instance();

    std::vector<BoardIdentity> declaredBoards() const;
    Outcome declareBoards(std::vector<BoardIdentity> boards);
    std::optional<BoardIdentity> findBoard(std::uint32_t type, std::uint32_t number) const;

    // Opening is two-step so that rendering a bank holds no lock: reserve the board
    // (refused if open or being opened), then publish the board or release it.
    Outcome reserve(const BoardIdentity& board);
    void release(const BoardIdentity& board);
    KxBoard publish(std::shared_ptr<Board> board);
    std::shared_ptr<Board> lookup(KxBoard handle) const;
    std::shared_ptr<Board> remove(KxBoard handle);
    std::vector<std::shared_ptr<Board>> openBoards() const;

    // The bank for a mode, reused when the last one rendered fits (a mode and its
    // circular variant share theirs).
    std::shared_ptr<FrameBank> bankFor(const CameraMode& mode);

    void setChooser(ZRBoardChooser chooser, void* context);
    std::pair<ZRBoardChooser, void*> chooser() const;
    void setErrorDisplay(AxErrorDisplay display, void* context);
    std::pair<AxErrorDisplay, void*> errorDisplay() const;

    void addSequenceList(const void* head);
    bool removeSequenceList(const void* head);
    std::uint32_t sequenceLists() const;

    // Fault injection: the status the call must return instead of running, if any.
    std::optional<ZRStatus> injectedFailure(const char* operation);
    Outcome armFailure(const std::string& operation, ZRStatus status, std::uint32_t skip, std::int32_t times);

    // Closes every board and restores the defaults (see ZRSimReset).
    void reset();

private:
    VirtualSystem();

    struct Fault {
        ZRStatus status = 0;
        std::uint32_t skip = 0;
        std::int32_t times = 0;
    };

    mutable std::mutex mutex_;
    std::vector<BoardIdentity> declared_;
    std::set<std::pair<std::uint32_t, std::uint32_t>> busy_; // open or being opened
    std::map<std::uintptr_t, std::shared_ptr<Board>> open_;
    std::uintptr_t nextHandle_ = 1;
    ZRBoardChooser chooser_ = nullptr;
    void* chooserContext_ = nullptr;
    AxErrorDisplay errorDisplay_ = nullptr;
    void* errorDisplayContext_ = nullptr;
    std::set<const void*> sequenceLists_;
    std::map<std::string, Fault> faults_;
    std::string bankKey_;
    std::shared_ptr<FrameBank> bank_;
};

// Names of the exported operations, for fault injection.
bool isOperationName(const std::string& name);

} // namespace zrsim
