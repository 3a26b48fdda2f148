/*
 * Records every range in one map from base address to Range, guarded by a single mutex; allocate
 * and registerHost add ranges, release, unregisterHost and releaseAll remove them. Because ranges
 * do not overlap, find only needs the last range starting at or below an address, and contains and
 * withinIfKnown rest on it. Device and managed bytes are summed in deviceBytes_ and checked
 * against capacity_, which setCapacity changes and releaseAll restores to the default. Registered
 * ranges are recorded but their memory is never freed here.
 */
#include "memory_map.h"

#include <sys/mman.h>

#include <cstdlib>

namespace cuda_standin {

namespace {
bool countsAsDevice(Memory kind) { return kind == Memory::Device || kind == Memory::Managed; }
// cudaMalloc guarantees 256-byte alignment; page-locked memory is whole pages.
std::size_t alignmentOf(Memory kind) { return kind == Memory::PinnedHost ? 4096 : 256; }
// Frames, colour images and HDR images are streamed through whole by the kernels and
// copies: on 2 MB pages, where the kernel grants them, a full-HD set costs a few per
// cent less CPU than on 4 KB pages.
constexpr std::size_t hugePage = std::size_t(2) << 20;
} // namespace

// A function-local static, so it is built on first use; the runtime and driver files both use this
// one map.
MemoryMap& memoryMap()
{
    static MemoryMap map;
    return map;
}

AllocResult MemoryMap::allocate(Memory kind, std::size_t size, void** out)
{
    std::lock_guard lock(mutex_);
    // Written as a subtraction so size + deviceBytes_ cannot wrap: with capacity 8 GiB and 7 GiB
    // in use, a 2 GiB request fails.
    if (countsAsDevice(kind) && (size > capacity_ || deviceBytes_ > capacity_ - size))
        return AllocResult::OutOfMemory;
    // Any block of 2 MiB or more is aligned to a huge page, whatever its kind.
    const std::size_t align = size >= hugePage ? hugePage : alignmentOf(kind);
    if (size > SIZE_MAX - align)
        return AllocResult::OutOfMemory;
    // aligned_alloc needs a size that is a multiple of the alignment: 100 pinned bytes become
    // 4096, 3 MiB becomes 4 MiB.
    const std::size_t rounded = (size + align - 1) / align * align;
    void* p = std::aligned_alloc(align, rounded);
    if (!p)
        return AllocResult::OutOfMemory;
    // Only a hint; the block is used whether or not it is granted.
    if (align == hugePage)
        madvise(p, rounded, MADV_HUGEPAGE);
    const auto base = reinterpret_cast<std::uintptr_t>(p);
    // The requested size is recorded and counted, not the rounded one, so copies past it fail even
    // though the bytes exist.
    ranges_[base] = Range{base, size, kind};
    if (countsAsDevice(kind))
        deviceBytes_ += size;
    *out = p;
    return AllocResult::Ok;
}

bool MemoryMap::release(const void* p, unsigned kinds)
{
    std::lock_guard lock(mutex_);
    auto it = ranges_.find(reinterpret_cast<std::uintptr_t>(p));
    // Lookup is by exact base, so a pointer into the middle of a block fails; registered ranges
    // are refused whatever `kinds` says, as their memory belongs to the caller.
    if (it == ranges_.end() || !(bit(it->second.kind) & kinds) || it->second.kind == Memory::Registered)
        return false;
    if (countsAsDevice(it->second.kind))
        deviceBytes_ -= it->second.size;
    std::free(const_cast<void*>(p));
    ranges_.erase(it);
    return true;
}

MemoryMap::RegisterResult MemoryMap::registerHost(const void* p, std::size_t size)
{
    std::lock_guard lock(mutex_);
    const auto base = reinterpret_cast<std::uintptr_t>(p);
    auto result = RegisterResult::Ok;
    auto check = [&](const Range& r) {
        // Two ranges overlap when each starts before the other ends; only the first overlap found
        // sets the result.
        if (r.base < base + size && base < r.base + r.size && result == RegisterResult::Ok)
            result = (r.kind == Memory::Registered || r.kind == Memory::PinnedHost) ? RegisterResult::AlreadyRegistered
                                                                                    : RegisterResult::NotHostMemory;
    };
    // Ranges never overlap each other, so the one before base and those starting
    // inside [base, base + size) are the only candidates.
    auto next = ranges_.lower_bound(base);
    // With a registered range at 0x800 of 0x1000 bytes, registering 0x1000 overlaps this previous
    // range and gives AlreadyRegistered.
    if (next != ranges_.begin())
        check(std::prev(next)->second);
    for (auto it = next; it != ranges_.end() && it->first < base + size; ++it)
        check(it->second);
    if (result == RegisterResult::Ok)
        ranges_[base] = Range{base, size, Memory::Registered};
    return result;
}

bool MemoryMap::unregisterHost(const void* p)
{
    std::lock_guard lock(mutex_);
    auto it = ranges_.find(reinterpret_cast<std::uintptr_t>(p));
    // Only the exact base of a registered range is accepted; allocations cannot be removed this
    // way.
    if (it == ranges_.end() || it->second.kind != Memory::Registered)
        return false;
    ranges_.erase(it);
    return true;
}

const Range* MemoryMap::find(std::uintptr_t address) const
{
    // upper_bound gives the first base above the address; the range before it is the only one that
    // can hold it.
    auto it = ranges_.upper_bound(address);
    if (it == ranges_.begin())
        return nullptr;
    --it;
    const Range& r = it->second;
    return address < r.base + r.size ? &r : nullptr;
}

bool MemoryMap::contains(const void* p, std::size_t size, unsigned kinds) const
{
    // find does not lock, so each caller holds mutex_ around it.
    std::lock_guard lock(mutex_);
    const auto address = reinterpret_cast<std::uintptr_t>(p);
    const Range* r = find(address);
    // Comparing against the bytes left in the range avoids computing address + size, which could
    // wrap.
    return r && (bit(r->kind) & kinds) && size <= r->base + r->size - address;
}

bool MemoryMap::withinIfKnown(const void* p, std::size_t size) const
{
    std::lock_guard lock(mutex_);
    const auto address = reinterpret_cast<std::uintptr_t>(p);
    const Range* r = find(address);
    // Untracked memory always passes; only an overrun of a known range fails.
    return !r || size <= r->base + r->size - address;
}

void MemoryMap::setCapacity(std::size_t bytes)
{
    std::lock_guard lock(mutex_);
    capacity_ = bytes;
}

std::size_t MemoryMap::capacity() const
{
    std::lock_guard lock(mutex_);
    return capacity_;
}

std::size_t MemoryMap::deviceBytesInUse() const
{
    std::lock_guard lock(mutex_);
    return deviceBytes_;
}

std::size_t MemoryMap::liveAllocations() const
{
    std::lock_guard lock(mutex_);
    std::size_t n = 0;
    for (const auto& [base, r] : ranges_)
        n += r.kind != Memory::Registered;
    return n;
}

std::size_t MemoryMap::registeredRanges() const
{
    std::lock_guard lock(mutex_);
    std::size_t n = 0;
    for (const auto& [base, r] : ranges_)
        n += r.kind == Memory::Registered;
    return n;
}

void MemoryMap::releaseAll()
{
    std::lock_guard lock(mutex_);
    for (const auto& [base, r] : ranges_)
        if (r.kind != Memory::Registered)
            std::free(reinterpret_cast<void*>(base));
    ranges_.clear();
    deviceBytes_ = 0;
    // Capacity returns to the default along with the emptied map.
    capacity_ = defaultCapacity;
}

} // namespace cuda_standin
