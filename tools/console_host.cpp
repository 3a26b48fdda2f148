/*
 * Prints each status line to stdout with a local HH:MM:SS stamp and flushes it, noting whether any
 * line began with "Error: " or "ERROR: ". absolutePath puts the working directory in front of a
 * relative path, and returns the path unchanged if the directory cannot be read.
 */
#include "console_host.h"

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <ctime>

void ConsoleHost::onStatus(std::string_view text)
{
    if (text.substr(0, 7) == "Error: " || text.substr(0, 7) == "ERROR: ")
        sawError_ = true;
    const auto now = std::chrono::system_clock::now();
    const std::time_t t = std::chrono::system_clock::to_time_t(now);
    std::tm local{};
    localtime_r(&t, &local);
    char stamp[16];
    std::strftime(stamp, sizeof stamp, "%H:%M:%S", &local);
    std::printf("[%s] %.*s\n", stamp, static_cast<int>(text.size()), text.data());
    std::fflush(stdout);
}

std::string absolutePath(const std::string& path)
{
    if (path.empty() || path[0] == '/')
        return path;
    char cwd[4096];
    return getcwd(cwd, sizeof cwd) ? std::string(cwd) + "/" + path : path;
}
