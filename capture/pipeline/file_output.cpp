#include "file_output.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include <opencv2/imgcodecs.hpp>

bool writeWholeFile(const std::string& path, const void* data, std::size_t size)
{
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0)
        return false;
    const auto* bytes = static_cast<const unsigned char*>(data);
    std::size_t done = 0;
    while (done < size) {
        const ssize_t n = write(fd, bytes + done, size - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        done += static_cast<std::size_t>(n);
    }
    // close reports what a file system could only find out at the end (quota, NFS).
    const bool whole = close(fd) == 0 && done == size;
    if (!whole)
        unlink(path.c_str());
    return whole;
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
