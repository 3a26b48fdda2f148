#include "dump_sink.h"

#include <cerrno>
#include <cstring>
#include <ctime>

#include "debug_sink.h"
#include "file_output.h"

namespace {
// How far past a taken dump name to look for a free one before giving the image up.
constexpr int maxDumpNameSuffix = 100;
} // namespace

std::string DumpSink::open()
{
    return holdsFolder_ ? lock_.acquire(folder_) : std::string();
}

bool DumpSink::deliver(const unsigned char* data, std::int32_t length)
{
    char stamp[80];
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    std::strftime(stamp, sizeof stamp, "%Y%m%d%H%M%S", &local);
    const std::string base = folder_ + "/" + stamp + "." + std::to_string(delivered_.load());
    // Never over an existing file: a run restarted within the same second finds its
    // own earlier names taken, and the image goes under the next free suffix.
    std::string name = base + ".bin";
    int suffix = 0;
    while (!writeWholeFile(name, data, static_cast<std::size_t>(length), false)) {
        if (errno != EEXIST || ++suffix > maxDumpNameSuffix) {
            // An image that did not reach its file is lost: count it as not delivered.
            OutputDebugString(("S: Failed to write " + name + ": " + std::strerror(errno) + "\n").c_str());
            return false;
        }
        name = base + "-" + std::to_string(suffix) + ".bin";
    }
    if (suffix > 0) {
        const std::uint64_t taken = ++namesTaken_;
        OutputDebugString(("S: " + base + ".bin exists already; written as " + name + " (" + std::to_string(taken) +
                           " names found taken so far, nothing overwritten)\n")
                              .c_str());
    }
    return true;
}
