// ZREr and Kxd: choosing, finding, opening and closing boards, and reading them.
#include <cstdio>
#include <cstring>

#include "board.h"
#include "camera_backend.h"
#include "camera_file.h"
#include "grabber/kxd.h"
#include "grabber/zrer.h"
#include "grabber_sim/front_end_hooks.h"
#include "sdk_call.h"
#include "sim_settings.h"

using namespace zrsim;

namespace {

// KxSysBrdFind stamps this value into each entry it fills, and KxBrdOpenCam refuses any entry that
// lacks it.
constexpr std::uint32_t entryMagic = 0x5A52424E;

// Zero-fills the whole field and copies at most N - 1 bytes, so the name always ends in a NUL.
// With N = 32, a 40-character name keeps its first 31 characters.
template <std::size_t N>
void copyName(char (&dst)[N], const std::string& src)
{
    std::memset(dst, 0, N);
    std::memcpy(dst, src.data(), std::min(src.size(), N - 1));
}

} // namespace

extern "C" void ZRSetBoardChooser(ZRBoardChooser chooser, void* context)
{
    // The stored chooser and context are what DoBrdOpenDialog later calls.
    VirtualSystem::instance().setChooser(chooser, context);
}

extern "C" ZRStatus DoBrdOpenDialog(std::uint32_t dialogMode, std::uint32_t boardFamily, std::uint32_t* boardType,
                                    std::uint32_t* boardNumber, std::uint32_t* serialNumber,
                                    std::uint32_t* boardsOffered)
{
    return sdkCall("DoBrdOpenDialog", [&]() -> Outcome {
        if (!boardType || !boardNumber)
            return fail(ZR_ERR_ARGUMENT, "the board type or number pointer is null");
        if (dialogMode != ZR_BRD_DIALOG_OPEN)
            return fail(ZR_ERR_ARGUMENT, "dialog mode " + std::to_string(dialogMode) + " is not 1 (choose to open)");
        // Only boards of the requested family are offered, in declaredBoards order. The chooser's
        // answer is an index into this list.
        std::vector<ZRBoardInfo> offered;
        for (const auto& b : VirtualSystem::instance().declaredBoards())
            if (b.type == boardFamily) {
                ZRBoardInfo info{b.type, b.number, b.serial, {}};
                copyName(info.name, b.name);
                offered.push_back(info);
            }
        if (offered.empty())
            return fail(ZR_ERR_NO_BOARD, "the system has no board of family " + std::to_string(boardFamily));
        // Called with no lock held: a front-end's chooser may run a modal dialog.
        const auto [chooser, context] = VirtualSystem::instance().chooser();
        // Without a chooser, the first board offered is taken.
        const std::int32_t chosen = chooser ? chooser(offered.data(), std::uint32_t(offered.size()), context) : 0;
        // A negative answer means the operator declined, which is ZR_ERR_NO_BOARD. An index past
        // the end is a chooser error: with 3 boards, an answer of 3 is refused as ZR_ERR_ARGUMENT.
        if (chosen < 0)
            return fail(ZR_ERR_NO_BOARD, "the operator chose no board");
        if (std::size_t(chosen) >= offered.size())
            return fail(ZR_ERR_ARGUMENT, "the board chooser answered " + std::to_string(chosen) + " for " +
                                             std::to_string(offered.size()) + " boards");
        *boardType = offered[chosen].boardType;
        *boardNumber = offered[chosen].boardNumber;
        // Serial number and count are optional outputs, written only when their pointers are
        // given.
        if (serialNumber)
            *serialNumber = offered[chosen].serialNumber;
        if (boardsOffered)
            *boardsOffered = std::uint32_t(offered.size());
        return {};
    });
}

extern "C" ZRStatus KxSysBrdFind(std::uint32_t boardType, std::uint32_t boardNumber, KxBoardEntry* entry)
{
    return sdkCall("KxSysBrdFind", [&]() -> Outcome {
        if (!entry)
            return fail(ZR_ERR_ARGUMENT, "the board entry pointer is null");
        const auto board = VirtualSystem::instance().findBoard(boardType, boardNumber);
        if (!board)
            return fail(ZR_ERR_NO_BOARD, "the system has no board " + std::to_string(boardType) + "/" +
                                             std::to_string(boardNumber));
        *entry = KxBoardEntry{entryMagic, board->type, board->number, board->serial, {}};
        // The entry's name is truncated and NUL-terminated like every board name handed out.
        copyName(entry->name, board->name);
        return {};
    });
}

extern "C" ZRStatus KxBrdOpenCam(const KxBoardEntry* entry, KxBoard* board, std::uint32_t openMode,
                                 const char* cameraString)
{
    // The handle is nulled before any check, so every failure leaves the caller with a null
    // handle.
    if (board)
        *board = nullptr;
    return sdkCall("KxBrdOpenCam", [&]() -> Outcome {
        if (!entry || !board || !cameraString)
            return fail(ZR_ERR_ARGUMENT, "the board entry, board or camera string pointer is null");
        if (entry->magic != entryMagic)
            return fail(ZR_ERR_ARGUMENT, "the board entry was not filled by KxSysBrdFind");
        if (openMode != KX_OPEN_WITH_CAMERA)
            return fail(ZR_ERR_ARGUMENT, "open mode " + std::to_string(openMode) + " is not 1 (open with camera)");
        auto& system = VirtualSystem::instance();
        const auto identity = system.findBoard(entry->boardType, entry->boardNumber);
        if (!identity)
            return fail(ZR_ERR_NO_BOARD, "the system has no board " + std::to_string(entry->boardType) + "/" +
                                             std::to_string(entry->boardNumber));
        // Parsing the camera string yields a status, a message and the mode. A nonzero status is
        // passed back with its message.
        auto lookup = openCameraString(cameraString);
        if (lookup.status)
            return fail(lookup.status, lookup.message);
        // From this point the board is reserved. Each path that does not publish it must release
        // it, so a second open is not refused as busy. That covers the backend's refusal and any
        // exception.
        if (auto busy = system.reserve(*identity); busy.status)
            return busy;
        try {
            // The backend may set the mode to what its camera does (the exposure
            // times it applies): the board's readout then holds what is shot.
            auto made = lookup.mode.backend->open(lookup.mode);
            if (auto* refused = std::get_if<Outcome>(&made)) {
                system.release(*identity);
                return *refused;
            }
            auto source = std::get<std::shared_ptr<FrameSource>>(std::move(made));
            // The manual clock setting applies only to sources that are not live, because a live
            // camera keeps its own time.
            const bool manualClock = !source->live() && settings().manualClock.load();
            // The mode is moved into the Board after open, so the board carries the values as the
            // backend adjusted them.
            auto opened = std::make_shared<Board>(*identity, std::move(lookup.mode), std::move(source), manualClock);
            *board = system.publish(std::move(opened));
        } catch (...) {
            system.release(*identity);
            // The reservation is freed first, then the exception travels on unchanged.
            throw;
        }
        return {};
    });
}

extern "C" ZRStatus KxBrdClose(KxBoard board)
{
    return sdkCall("KxBrdClose", [&]() -> Outcome {
        // The board is taken out of the system before it is closed. A handle that is not open
        // yields null and is refused.
        auto closing = VirtualSystem::instance().remove(board);
        if (!closing)
            return fail(ZR_ERR_BOARD_HANDLE, "not the handle of an open board");
        closing->close();
        return {};
    });
}

extern "C" ZRStatus KxBrdInquire(KxBoard board, std::uint32_t code, std::uint32_t* value)
{
    return boardCall("KxBrdInquire", board, [&](Board& b) -> Outcome {
        if (!value)
            return fail(ZR_ERR_ARGUMENT, "the value pointer is null");
        const CameraMode& m = b.mode();
        switch (code) {
        case KX_INQ_X_SIZE: *value = m.width; break;
        case KX_INQ_Y_SIZE: *value = m.height; break;
        case KX_INQ_BIT_DEPTH: *value = m.bitDepth; break;
        case KX_INQ_PIXEL_BYTES: *value = m.pixelBytes; break;
        // The 64-bit pixel count is narrowed to 32 bits. For example, 2048 x 1024 gives 2097152.
        case KX_INQ_FRAME_PIXELS: *value = std::uint32_t(m.framePixels()); break;
        default: {
            char text[48];
            std::snprintf(text, sizeof text, "unknown inquiry code 0x%X", code);
            return fail(ZR_ERR_ARGUMENT, text);
        }
        }
        return {};
    });
}

extern "C" ZRStatus KxCamModeGet(KxBoard board, char* name, std::uint32_t size)
{
    return boardCall("KxCamModeGet", board, [&](Board& b) -> Outcome {
        if (!name)
            return fail(ZR_ERR_ARGUMENT, "the name buffer is null");
        const std::string& mode = b.mode().name;
        // The buffer must hold the name plus its NUL. "Seq3" needs 5 bytes, so a size of 4 is
        // refused, and the buffer is left holding an empty string whenever it has room for one
        // byte.
        if (size <= mode.size()) {
            if (size > 0)
                name[0] = '\0';
            return fail(ZR_ERR_SMALL_BUFFER, "mode name '" + mode + "' needs " + std::to_string(mode.size() + 1) +
                                                 " bytes, the buffer has " + std::to_string(size));
        }
        std::memcpy(name, mode.c_str(), mode.size() + 1);
        return {};
    });
}
