// A camera backend: where a board's frames come from (a FrameSource), the camera-file
// keys that set it up, and how to open it. The backends are listed in one table
// (src/camera_backends.cpp); the camera file parser and the board consult it, so
// neither names any backend.
#pragma once

#include <memory>
#include <optional>
#include <span>
#include <string>
#include <variant>

#include "camera_mode.h"
#include "frame_source.h"
#include "grabber/zr_board.h"
#include "mode_keys.h"
#include "outcome.h"

namespace zrsim {

using OpenedSource = std::variant<std::shared_ptr<FrameSource>, Outcome>;

struct CameraBackend {
    // The key whose presence in a mode makes the mode run this backend; null for the
    // simulated camera, which runs every mode that no other backend claims.
    const char* selectorKey;
    // The camera-file keys only this backend reads; a mode of another backend that
    // gives one is refused.
    std::span<const char* const> keys;
    // The camera, for messages: "the simulated camera", "the GenICam camera 'Fake_1'".
    std::string (*describe)(const CameraMode& mode);
    // Appended to the refusal of another backend's key in a mode of this one, to say
    // what sets the same here; may be empty.
    const char* foreignKeyAdvice;
    // Reads and checks this backend's keys into the mode; the first problem, if any.
    std::optional<Outcome> (*configure)(ModeKeys& keys, CameraMode& mode);
    // Opens the mode's frame source when a board opens. The backend may change the
    // mode to what its camera does (the exposure times it applies), so that the board
    // reports what is shot.
    OpenedSource (*open)(CameraMode& mode);
};

// Every backend, the simulated camera first.
std::span<const CameraBackend* const> cameraBackends();

// The frame source of an open board, or null for any other handle: for a backend's
// test controls. It keeps the board's state alive while held.
std::shared_ptr<const FrameSource> openBoardSource(KxBoard board);

} // namespace zrsim
