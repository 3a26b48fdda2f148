// transferFunction_Response.yml: a saved camera response, as OpenCV's FileStorage
// writes a 256 x 1 matrix of three floats under the key "sensorTransfer". Read by a
// strict reader of that one layout, since the file comes from outside the station.
#pragma once

#include <string>

#include <opencv2/core/mat.hpp>

enum class ResponseFileRead {
    Curve,       // a valid response curve (see isValidResponseCurve)
    WrongShape,  // a well-formed matrix header of another size or element type
    Unreadable,  // anything else: not that layout, damaged, or values no response can hold
};

// Reads the file at `path`; `curve` is set only for Curve. Every value must be a
// finite number above 0, since the merge takes its logarithm.
ResponseFileRead readResponseFile(const std::string& path, cv::Mat& curve);
