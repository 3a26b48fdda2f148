// Reading *.zrml camera files and camera strings ("directory/" + mode + "@" + file).
// The format is documented for users in README.md ("Camera files").
#pragma once

#include <string>

#include "camera_mode.h"
#include "grabber/zr_status.h"

namespace zrsim {

struct ModeLookup {
    ZRStatus status = ZR_OK;
    std::string message; // what is wrong, naming file and line where there is one
    CameraMode mode;
};

// Parses and checks the whole camera file the string names, then picks its mode.
ModeLookup openCameraString(const std::string& cameraString);

} // namespace zrsim
