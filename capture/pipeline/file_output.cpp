#include "file_output.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include <opencv2/imgcodecs.hpp>

namespace {

// Writes all of `data` to `fd` and closes it; true when every byte went out.
bool writeAllAndClose(int fd, const void* data, std::size_t size)
{
    const auto* bytes = static_cast<const unsigned char*>(data);
    std::size_t done = 0;
    while (done < size) {
        const ssize_t n = write(fd, bytes + done, size - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n == 0)
            errno = ENOSPC;
        if (n <= 0)
            break;
        done += static_cast<std::size_t>(n);
    }
    const int writeError = errno;
    // close reports what a file system could only find out at the end (quota, NFS).
    const bool closed = close(fd) == 0;
    if (done != size)
        errno = writeError;
    return closed && done == size;
}

} // namespace

bool writeWholeFile(const std::string& path, const void* data, std::size_t size, bool replace)
{
    std::string temporary = path + ".XXXXXX";
    const int fd = mkstemp(temporary.data());
    if (fd < 0)
        return false;
    fchmod(fd, 0644);
    bool done = writeAllAndClose(fd, data, size);
    // link() never replaces: a file that appeared meanwhile stays (EEXIST).
    if (done)
        done = replace ? rename(temporary.c_str(), path.c_str()) == 0 : link(temporary.c_str(), path.c_str()) == 0;
    const int saved = errno;
    if (!done || !replace)
        unlink(temporary.c_str());
    errno = saved;
    return done;
}

bool writeImageFile(const std::string& path, const cv::Mat& image)
{
    const std::size_t dot = path.rfind('.');
    std::vector<unsigned char> encoded;
    try {
        if (dot == std::string::npos || !cv::imencode(path.substr(dot), image, encoded))
            return false;
    } catch (const cv::Exception&) {
        return false;
    }
    return writeWholeFile(path, encoded.data(), encoded.size());
}
