#include "locked_memory.h"

#include <linux/capability.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <mutex>

namespace gdtx {

namespace {

// munmap needs the length that the kernel keeps for each mapping; this table keeps
// it for the mappings made here, which also makes releasing a foreign or already
// released pointer a reported failure instead of unmapping someone else's memory.
std::mutex mappingsMutex;
std::map<void*, std::size_t> mappings;

bool readLockedBytes(std::size_t* bytes)
{
    std::FILE* status = std::fopen("/proc/self/status", "r");
    if (!status)
        return false;
    char line[256];
    bool found = false;
    unsigned long kib = 0;
    while (!found && std::fgets(line, sizeof line, status))
        found = std::sscanf(line, "VmLck: %lu kB", &kib) == 1;
    std::fclose(status);
    *bytes = std::size_t{kib} * 1024;
    return found;
}

bool locksAreUnlimited()
{
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3] = {};
    return syscall(SYS_capget, &header, data) == 0 &&
           (data[CAP_TO_INDEX(CAP_IPC_LOCK)].effective & CAP_TO_MASK(CAP_IPC_LOCK)) != 0;
}

} // namespace

std::size_t pageRounded(std::size_t bytes)
{
    const auto page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
    return (bytes + page - 1) / page * page;
}

LockRoom makeRoomForLocking(std::size_t bytes)
{
    rlimit limit{};
    std::size_t locked = 0;
    if (getrlimit(RLIMIT_MEMLOCK, &limit) != 0 || !readLockedBytes(&locked))
        return LockRoom::Unknown;
    if (limit.rlim_cur == RLIM_INFINITY || (bytes <= limit.rlim_cur && locked <= limit.rlim_cur - bytes))
        return LockRoom::Ok;
    if (bytes <= RLIM_INFINITY - 1 - locked) {
        const rlim_t needed = locked + bytes;
        // Beyond the hard limit only a privileged process may go.
        const rlimit raised{needed, limit.rlim_max == RLIM_INFINITY ? RLIM_INFINITY : std::max(limit.rlim_max, needed)};
        if (setrlimit(RLIMIT_MEMLOCK, &raised) == 0)
            return LockRoom::Ok;
    }
    return locksAreUnlimited() ? LockRoom::Ok : LockRoom::NotRaised;
}

void* mapLocked(std::size_t size)
{
    // The kernel places anonymous mappings top-down, away from the heap.
    void* p = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED)
        return nullptr;
    try {
        if (mlock(p, size) == 0) {
            std::lock_guard lock(mappingsMutex);
            mappings.emplace(p, size);
            return p;
        }
    } catch (...) {
    }
    munmap(p, size);
    return nullptr;
}

bool unmapLocked(void* p)
{
    std::lock_guard lock(mappingsMutex);
    auto it = mappings.find(p);
    if (it == mappings.end() || munmap(p, it->second) != 0)
        return false;
    mappings.erase(it);
    return true;
}

} // namespace gdtx
