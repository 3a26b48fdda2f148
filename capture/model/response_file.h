// transferFunction_Response.yml: a saved camera response, as OpenCV's FileStorage
// writes a 256 x 1 matrix of three floats under the key "sensorTransfer", optionally
// followed by the camera's black and white level ("blackLevel: 8", "whiteLevel: 250",
// both or neither), which the response calibration records. Read by a strict reader
// of that one layout, since the file may come from outside the station.
#pragma once

#include <optional>
#include <string>

#include <opencv2/core/mat.hpp>

#include "response_levels.h"

enum class ResponseFileRead {
    Curve,       // a valid response curve (see isValidResponseCurve)
    WrongShape,  // a well-formed matrix header of another size or element type
    Unreadable,  // anything else: not that layout, damaged, or values no response can hold
};

// Reads the file at `path`; `curve` and `levels` (nothing for a file without them) are
// set only for Curve. Every value must be a finite number above 0, since the merge
// takes its logarithm; levels must be valid (areValidLevels).
ResponseFileRead readResponseFile(const std::string& path, cv::Mat& curve, std::optional<ResponseLevels>& levels);

// The file's text for a valid curve, with its levels if given, as the reader takes it.
std::string formatResponseFile(const cv::Mat& curve, const std::optional<ResponseLevels>& levels);
