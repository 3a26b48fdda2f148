/*
 * Lists a folder once and keeps the largest n among names of the form image_<n>.<extension>, where
 * the extension must be one of those given. imageNumber parses one name and returns 0 for anything
 * else, so names that do not match never raise the maximum.
 */
#include "image_numbering.h"

#include <dirent.h>

#include <cctype>
#include <cerrno>
#include <cstring>
#include <memory>

namespace {

constexpr size_t maxDigits = 18;  // below LONG_MAX, with room to count on

// n of a name image_<n>.<extension>, or 0 when the name is not one.
long imageNumber(const char* name, std::initializer_list<const char*> extensions)
{
    constexpr char prefix[] = "image_";
    if (std::strncmp(name, prefix, sizeof prefix - 1) != 0)
        return 0;
    const char* digits = name + sizeof prefix - 1;
    size_t count = 0;
    long n = 0;
    while (std::isdigit(static_cast<unsigned char>(digits[count]))) {
        // Stops before a 19th digit is added, so n never overflows a 64-bit long.
        if (++count > maxDigits)
            return 0;
        n = n * 10 + (digits[count - 1] - '0');
    }
    // Names such as "image_.hdr" (no digits) or "image_7hdr" (no dot) give 0.
    if (count == 0 || digits[count] != '.')
        return 0;
    for (const char* extension : extensions)
        if (std::strcmp(digits + count + 1, extension) == 0)
            return n;
    return 0;
}

} // namespace

bool highestImageNumber(const std::string& folder, std::initializer_list<const char*> extensions, long& highest,
                        std::string& why)
{
    const std::unique_ptr<DIR, int (*)(DIR*)> dir(opendir(folder.c_str()), closedir);
    if (!dir) {
        why = std::strerror(errno);
        return false;
    }
    highest = 0;
    // errno is cleared because readdir returns null both at the end and on error, and only an
    // error sets errno.
    errno = 0;
    while (const dirent* entry = readdir(dir.get())) {
        const long n = imageNumber(entry->d_name, extensions);
        if (n > highest)
            highest = n;
    }
    if (errno != 0) {
        why = std::strerror(errno);
        return false;
    }
    return true;
}
