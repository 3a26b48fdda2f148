/*
 * Reads a response table within a size cap and turns it into points, stopping at the first defect
 * with a status and message. readBounded rejects anything but a regular file and collects the
 * bytes. readResponseTable checks each line against the last accepted point, then checks that the
 * curve ends at exposure 1.
 */
#include "response_table.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <optional>
#include <sstream>

#include "text_values.h"

namespace zrsim {
namespace {

// The result carries only status and message, with no points.
ResponseTableRead failure(ZRStatus status, std::string message)
{
    ResponseTableRead r;
    r.status = status;
    r.message = std::move(message);
    return r;
}

// The file's bytes, at most maxResponseTableBytes + 1 of them (enough to tell it is
// too large), or why it cannot be read. Only a regular file is opened at all, so a
// device or FIFO named by mistake is never touched; the non-blocking open and the
// bounded read keep a file the kernel makes up (/proc) from holding the reader up.
std::optional<std::string> readBounded(const std::string& path, std::string& why)
{
    // Non-regular paths are rejected before open, so a device is never opened; fstat then rechecks
    // what was actually opened, which may differ if the path changed in between.
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) {
        why = "does not exist or is not a regular file";
        return std::nullopt;
    }
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) {
        why = std::string("cannot be opened: ") + std::strerror(errno);
        return std::nullopt;
    }
    std::string bytes;
    bool ok = ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode);
    if (!ok)
        why = "is not a regular file";
    // Reading stops once more than the cap is held, so a large file costs at most one buffer
    // beyond the cap.
    while (ok && bytes.size() <= maxResponseTableBytes) {
        char buffer[8192];
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        // An interrupted read is retried rather than reported.
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            why = std::string("cannot be read: ") + std::strerror(errno);
            ok = false;
        } else if (n == 0) {
            break;
        } else {
            bytes.append(buffer, std::size_t(n));
        }
    }
    ::close(fd);
    if (!ok)
        return std::nullopt;
    return bytes;
}

std::string number(double v)
{
    std::ostringstream text;
    text << v;
    return text.str();
}

} // namespace

ResponseTableRead readResponseTable(const std::string& path, const std::string& reference)
{
    std::string why;
    const auto bytes = readBounded(path, why);
    if (!bytes)
        return failure(ZR_ERR_CAMERA_FILE, reference + " " + why);
    // Any byte past the cap marks the file as too large.
    if (bytes->size() > maxResponseTableBytes)
        return failure(ZR_ERR_CAMERA_FILE, reference + " is larger than " +
                                               std::to_string(maxResponseTableBytes / 1024) +
                                               " KiB: not a response table");

    ResponseTableRead r;
    std::istringstream in(*bytes);
    std::string raw;
    // lastLine is the line of the latest accepted point, cited by order errors and by the final
    // check.
    int lineNo = 0, lastLine = 0;
    while (std::getline(in, raw)) {
        ++lineNo;
        const auto at = [&](ZRStatus status, const std::string& what) {
            return failure(status, path + ":" + std::to_string(lineNo) + ": " + what);
        };
        if (raw.find('\0') != std::string::npos)
            return at(ZR_ERR_CAMERA_SYNTAX, "the line holds a NUL byte; a response table is plain text");
        // Everything from the first '#' on is a comment, even mid-value.
        const std::string line = trim(raw.substr(0, raw.find('#')));
        if (line.empty())
            continue;
        std::istringstream words(line);
        std::string exposureText, outputText, extra;
        // A third word reveals trailing tokens; an empty outputText means fewer than two words.
        words >> exposureText >> outputText >> extra;
        if (outputText.empty() || !extra.empty())
            return at(ZR_ERR_CAMERA_SYNTAX, "expected 'exposure output', two numbers, found '" + line + "'");
        const auto exposure = parseNumber(exposureText), output = parseNumber(outputText);
        if (!exposure || !output)
            return at(ZR_ERR_CAMERA_SYNTAX, "'" + (exposure ? outputText : exposureText) + "' is not a number");
        if (*exposure < 0 || *exposure > 1 || *output < 0 || *output > 1)
            return at(ZR_ERR_CAMERA_VALUE, "exposure " + exposureText + " and output " + outputText +
                                               " must both be fractions of full scale, 0 to 1");
        // Checks run in order: first point at 0, exposures strictly rising, outputs never falling.
        // For 0 0 / 0.5 0.4 / 0.5 0.6 the third line fails on exposure; 0.7 0.3 there would fail
        // on output.
        if (r.points.empty() && *exposure != 0)
            return at(ZR_ERR_CAMERA_VALUE, "the curve starts at exposure " + exposureText +
                                               "; its first point must be at exposure 0");
        if (!r.points.empty() && *exposure <= r.points.back().exposure)
            return at(ZR_ERR_CAMERA_VALUE, "exposure " + exposureText + " does not increase past " +
                                               number(r.points.back().exposure) + " (line " +
                                               std::to_string(lastLine) + "); exposures must increase strictly");
        if (!r.points.empty() && *output < r.points.back().output)
            return at(ZR_ERR_CAMERA_VALUE, "output " + outputText + " falls below " +
                                               number(r.points.back().output) + " (line " +
                                               std::to_string(lastLine) + "); outputs must not decrease");
        // Checked before adding, so 4096 points are allowed and the 4097th fails.
        if (r.points.size() == maxResponseTablePoints)
            return at(ZR_ERR_CAMERA_VALUE, "the curve has more than " + std::to_string(maxResponseTablePoints) +
                                               " points");
        r.points.push_back({*exposure, *output});
        lastLine = lineNo;
    }
    // A file of only comments and blank lines reaches here with no points.
    if (r.points.empty())
        return failure(ZR_ERR_CAMERA_VALUE, path + ": the table holds no 'exposure output' points; give at least "
                                                   "exposure 0 and exposure 1");
    // Since the first point is at 0 and exposures rise, a lone point at 0 fails here.
    if (r.points.back().exposure != 1)
        return failure(ZR_ERR_CAMERA_VALUE, path + ":" + std::to_string(lastLine) + ": the curve ends at exposure " +
                                                number(r.points.back().exposure) +
                                                "; its last point must be at exposure 1");
    return r;
}

} // namespace zrsim
