// Reading a sensor response curve from its text file: one "exposure output" pair per
// line, both fractions of full scale in 0..1, '#' comments and blank lines allowed;
// exposures start at 0, increase strictly and end at 1; outputs never decrease.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "grabber/zr_status.h"
#include "sensor_response.h"

namespace zrsim {

constexpr std::size_t maxResponseTableBytes = 64 * 1024;
constexpr std::size_t maxResponseTablePoints = 4096;

struct ResponseTableRead {
    ZRStatus status = ZR_OK;
    std::string message; // what is wrong, naming the file and line
    std::vector<ResponsePoint> points;
};

// Reads the table at `path`. A file that cannot be used (missing, not a regular file,
// unreadable, too large) is reported after `reference`, which says where it was named;
// a defect inside it as "path:line: ...".
ResponseTableRead readResponseTable(const std::string& path, const std::string& reference);

} // namespace zrsim
