// GDTX: pairs page-locked system buffers, which the frame grabber writes into, with
// CUDA device buffers, and moves a frame from one to the other by a GPU-direct (DVP)
// copy. Exported from libGDTX.so under these plain names.
//
// Calling order: GDTXInit; GDTXAllocAndBindPairs (or GDTXSysBuffersAlloc and one
// GDTXBindPair per pair); any number of GDTXSys2Dev / GDTXDev2Sys;
// GDTXBreakAndFreePairs (or GDTXBreakPair per pair and GDTXSysBuffersFree);
// GDTXDeinit. Init and binding use the CUDA context current on the calling thread.
//
// Every function returns 0 or one of the statuses below, and reports each failure it
// detects as one line through ZROutputDebugString:
//   STATUS_NAME[ <- DVP_STATUS_NAME[dvp status]] @ GDTX::Function[line] : text
// GDTX itself takes no lock and keeps no state between calls beyond the DVP layer's:
// set-up and tear-down must not run while copies do. Copies may run on any thread.
#pragma once

#include <cstddef>
#include <cstdint>

#include "dvp/dvp_api.h"

#define GDTX_API __attribute__((visibility("default")))

typedef std::uint32_t GDTXStatus;

enum : GDTXStatus {
    GDTX_ERROR = 1,  // a pair failed to break (GDTXBreakAndFreePairs)
    GDTX_INVALID_HANDLE = 2,
    GDTX_INVALID_BUFFER = 3,
    GDTX_INVALID_PARAMETER = 4,
    GDTX_OUT_OF_MEMORY = 5,
    GDTX_SYSTEM_ERROR = 6,
    GDTX_DVP_ERROR = 7,
    GDTX_CUDA_ERROR = 8,  // a CUDA device allocation or release failed
    GDTX_UNKNOWN_ERROR = 9,
};

// One system-buffer/device-buffer pair, in an array owned by the caller. Written by
// GDTXBindPair only when it succeeds; the four acquire/release values stay 0.
struct GDTXBufferPair {
    void* sysBuffer;
    unsigned long long devBuffer;  // CUdeviceptr
    DVPBufferHandle sysBufferHandle;
    void* sysSemaphoreMemory;
    std::uint32_t* sysSemaphore;  // sysSemaphoreMemory rounded up to the semaphore alignment
    std::uint32_t sysAcquireValue;
    std::uint32_t sysReleaseValue;
    DVPSyncObjectHandle sysSyncObject;
    DVPBufferHandle gpuBufferHandle;
    void* gpuSemaphoreMemory;
    std::uint32_t* gpuSemaphore;
    std::uint32_t gpuAcquireValue;
    std::uint32_t gpuReleaseValue;
    DVPSyncObjectHandle gpuSyncObject;
    std::uint32_t copySize;    // bytes moved by each copy
    std::uint32_t bufferSize;  // the same; not read by the library
};
static_assert(sizeof(GDTXBufferPair) == 104, "callers step through pair arrays by this size");
static_assert(offsetof(GDTXBufferPair, devBuffer) == 8 && offsetof(GDTXBufferPair, sysAcquireValue) == 40 &&
                  offsetof(GDTXBufferPair, sysSyncObject) == 48 && offsetof(GDTXBufferPair, gpuAcquireValue) == 80 &&
                  offsetof(GDTXBufferPair, gpuSyncObject) == 88 && offsetof(GDTXBufferPair, copySize) == 96,
              "the record has no gaps");

extern "C" {

// Registers the current CUDA context with DVP. `flags` must be 0.
GDTX_API GDTXStatus GDTXInit(std::uint32_t flags);
// Releases the DVP registration of the current CUDA context.
GDTX_API GDTXStatus GDTXDeinit(void);

// Bit depths and their bytes per pixel: 8 -> 1; 10, 12, 14, 16 -> 2; 24 -> 3;
// 30, 32 -> 4; 36, 42, 48 -> 6. A buffer is width x height pixels and must fit in
// 32 bits of bytes.

// Allocates `count` page-aligned buffers locked into memory and puts their addresses
// into sysBufArray[0..count-1]; `params` must be null. Raises the process's
// RLIMIT_MEMLOCK soft limit first when the locks need it. On failure nothing stays
// allocated and the entries are null.
GDTX_API GDTXStatus GDTXSysBuffersAlloc(void** sysBufArray, std::uint32_t width, std::uint32_t height,
                                        std::uint32_t bitDepth, std::uint32_t count, void* params);
// Releases the buffers of sysBufArray[0..count-1] and nulls their entries; null
// entries are skipped, an entry that cannot be released is reported and kept.
GDTX_API GDTXStatus GDTXSysBuffersFree(void** sysBufArray, std::uint32_t count);

// Registers a system buffer and a device buffer of the given format with DVP and
// gives each side a sync object. Nothing stays registered when it fails.
GDTX_API GDTXStatus GDTXBindPair(GDTXBufferPair* pBufPair, void* sysBuffer, unsigned long long devBuffer,
                                 std::uint32_t width, std::uint32_t height, std::uint32_t bitDepth);
// Undoes GDTXBindPair; the buffers themselves are not released.
GDTX_API GDTXStatus GDTXBreakPair(GDTXBufferPair* pBufPair);

// GDTXSysBuffersAlloc, then per pair a device buffer (cuMemAlloc) and GDTXBindPair.
// On failure everything obtained is released once and the records are zeroed (but
// for a device buffer that could not be released, which is reported).
GDTX_API GDTXStatus GDTXAllocAndBindPairs(void** sysBufArray, GDTXBufferPair* pBufPairs, std::uint32_t width,
                                          std::uint32_t height, std::uint32_t bitDepth, std::uint32_t count,
                                          void* params);
// Breaks every pair and releases both its buffers, carrying on past failures; a
// released buffer's field is zeroed. count 0 returns 0 at once.
GDTX_API GDTXStatus GDTXBreakAndFreePairs(GDTXBufferPair* pBufPairs, std::uint32_t count);

// Copies the pair's system buffer into its device buffer (GDTXDev2Sys: the other
// way). `timeout` points to the longest wait in ns for the source semaphore, or is
// null to wait without limit. When it returns 0 the data is in place for any CUDA
// work that follows. Blocks for the copy; one pair must not be copied by two threads
// at once.
GDTX_API GDTXStatus GDTXSys2Dev(GDTXBufferPair* pBufPair, const std::uint64_t* timeout);
GDTX_API GDTXStatus GDTXDev2Sys(GDTXBufferPair* pBufPair, const std::uint64_t* timeout);

} // extern "C"
