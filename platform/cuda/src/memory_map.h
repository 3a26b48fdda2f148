// Every memory range the stand-in knows: device, managed and page-locked host
// allocations, and host ranges registered with the driver. Device memory is host
// memory here; the map is what makes unknown pointers, double frees, out-of-range
// copies and a full device real errors instead of crashes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <mutex>

namespace cuda_standin {

enum class Memory { Device, Managed, PinnedHost, Registered };

struct Range {
    std::uintptr_t base = 0;
    std::size_t size = 0;
    Memory kind = Memory::Device;
};

enum class AllocResult { Ok, OutOfMemory };

class MemoryMap {
public:
    static constexpr std::size_t defaultCapacity = std::size_t{8} << 30;

    // Allocates `size` bytes (> 0) of `kind` (not Registered); device and managed
    // memory count against the capacity.
    AllocResult allocate(Memory kind, std::size_t size, void** out);
    // Frees the allocation starting at `p` if it is of one of the kinds in `kinds`
    // (a bit set of Memory values); false for an unknown or foreign pointer.
    bool release(const void* p, unsigned kinds);

    enum class RegisterResult { Ok, AlreadyRegistered, NotHostMemory };
    // Registers a host range. Overlapping a registered or page-locked range is
    // AlreadyRegistered; overlapping device or managed memory is NotHostMemory.
    RegisterResult registerHost(const void* p, std::size_t size);
    bool unregisterHost(const void* p);

    // True if [p, p + size) lies inside one known range of the kinds in `kinds`.
    bool contains(const void* p, std::size_t size, unsigned kinds) const;
    // True unless p starts inside a known range that [p, p + size) overruns.
    bool withinIfKnown(const void* p, std::size_t size) const;

    void setCapacity(std::size_t bytes);
    std::size_t capacity() const;
    std::size_t deviceBytesInUse() const;
    std::size_t liveAllocations() const;
    std::size_t registeredRanges() const;
    void releaseAll();

private:
    const Range* find(std::uintptr_t address) const;

    mutable std::mutex mutex_;
    std::map<std::uintptr_t, Range> ranges_;  // keyed by base
    std::size_t capacity_ = defaultCapacity;
    std::size_t deviceBytes_ = 0;
};

constexpr unsigned bit(Memory m) { return 1u << static_cast<unsigned>(m); }
constexpr unsigned deviceAccessible =
    bit(Memory::Device) | bit(Memory::Managed) | bit(Memory::PinnedHost) | bit(Memory::Registered);

MemoryMap& memoryMap();

} // namespace cuda_standin
