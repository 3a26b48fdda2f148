// GDTXSysBuffersAlloc and GDTXSysBuffersFree: the locked system buffers.
#include "locked_memory.h"
#include "pixel_format.h"
#include "report.h"

using namespace gdtx;

extern "C" {

// Fills sysBufArray[0..count) with locked mappings of one frame's size each. It first makes sure
// the memory locking limit has room for all of them, so a shortage is reported before anything is
// mapped.
GDTXStatus GDTXSysBuffersAlloc(void** sysBufArray, std::uint32_t width, std::uint32_t height, std::uint32_t bitDepth,
                               std::uint32_t count, void* params)
try {
    if (!sysBufArray)
        return GDTX_REPORT.fail(GDTX_INVALID_HANDLE, "The sysBufArray reference is a null pointer.");
    if (count == 0)
        return GDTX_REPORT.fail(GDTX_INVALID_PARAMETER, "Cannot allocate a set of zero buffers.");
    if (params)
        return GDTX_REPORT.fail(GDTX_INVALID_PARAMETER, "No extra parameters are currently supported, so the params "
                                                        "argument should be a null pointer.");
    SizeParameters format{};
    if (const GDTXStatus s = get_size_parameters(width, height, bitDepth, &format))
        return s;
    std::uint32_t constants[6];
    if (const DVPStatus s = dvpGetRequiredConstantsCUDACtx(&constants[0], &constants[1], &constants[2], &constants[3],
                                                           &constants[4], &constants[5]);
        s != DVP_STATUS_OK)
        return GDTX_REPORT.failDvp(s, "Unable to get the required CUDA buffer constants.");

    std::size_t lockedBytes = 0;
    // A locked mapping occupies whole pages, so the room requested is the page-rounded frame size
    // times count. For example, with 4096-byte pages, a 5000-byte frame and 3 buffers need 8192 *
    // 3 = 24576 bytes. A product that overflows is refused as NotRaised without asking.
    const bool fits = !__builtin_mul_overflow(pageRounded(format.size), std::size_t{count}, &lockedBytes);
    const LockRoom room = fits ? makeRoomForLocking(lockedBytes) : LockRoom::NotRaised;
    if (room == LockRoom::Unknown)
        return GDTX_REPORT.fail(GDTX_SYSTEM_ERROR, "Failed to get the current process working set size.");
    if (room == LockRoom::NotRaised)
        return GDTX_REPORT.fail(GDTX_SYSTEM_ERROR, "Failed to set an expanded process working set size.");

    for (std::uint32_t i = 0; i < count; ++i) {
        sysBufArray[i] = mapLocked(format.size);
        if (!sysBufArray[i]) {
            // Counts down from i - 1 to 0, releasing only the buffers mapped by this call. Slot i
            // already holds the null that mapLocked returned, and later slots are left as they
            // were.
            for (std::uint32_t j = i; j-- > 0;) {
                unmapLocked(sysBufArray[j]);
                sysBufArray[j] = nullptr;
            }
            return GDTX_REPORT.fail(GDTX_SYSTEM_ERROR, "Failed to allocate and lock an acquisition buffer.");
        }
    }
    return 0;
}
GDTX_CATCH_ALL

GDTXStatus GDTXSysBuffersFree(void** sysBufArray, std::uint32_t count)
try {
    if (!sysBufArray)
        return GDTX_REPORT.fail(GDTX_INVALID_HANDLE, "The sysBufArray reference is a null pointer.");
    // Null entries are skipped, so an array can be freed again after a partial free. An entry
    // whose unmapping fails keeps its pointer and is only noted, and the call still returns 0.
    for (std::uint32_t i = 0; i < count; ++i) {
        if (!sysBufArray[i])
            continue;  // nothing there to release
        if (unmapLocked(sysBufArray[i]))
            sysBufArray[i] = nullptr;
        else
            GDTX_REPORT.note("err = ", GDTX_SYSTEM_ERROR,
                             "Failed to release the buffer at index " + std::to_string(i) + ". Proceeding anyway.");
    }
    return 0;
}
GDTX_CATCH_ALL

} // extern "C"
