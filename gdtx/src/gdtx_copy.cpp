// GDTXSys2Dev and GDTXDev2Sys: one DVP copy of a pair's whole buffer.
#include "report.h"

using namespace gdtx;

namespace {

// function is the exported caller's name, so reports name GDTXSys2Dev or GDTXDev2Sys rather than
// this helper.
GDTXStatus transfer(const char* function, GDTXBufferPair* p, const std::uint64_t* timeout, bool toDevice)
{
    if (!p)
        return GDTX_REPORT_AS(function).fail(GDTX_INVALID_HANDLE, "pBufPair cannot be a null pointer.");
    // The copy runs inside a dvpBegin/dvpEnd frame on the calling thread.
    if (const DVPStatus s = dvpBegin(); s != DVP_STATUS_OK)
        return GDTX_REPORT_AS(function).failDvp(s, "Unable to begin the DVP DMA.");
    // A null timeout becomes DVP_TIMEOUT_IGNORED, which the layer treats as no limit.
    const std::uint64_t wait = timeout ? *timeout : DVP_TIMEOUT_IGNORED;
    // The source is acquired at its acquire value and the destination released at its release
    // value, with both offsets 0 and the whole copySize moved. GDTXBindPair leaves all four values
    // at 0.
    const DVPStatus copied =
        toDevice ? dvpMemcpy(p->sysBufferHandle, p->sysSyncObject, p->sysAcquireValue, wait, p->gpuBufferHandle,
                             p->gpuSyncObject, p->gpuReleaseValue, 0, 0, p->copySize)
                 : dvpMemcpy(p->gpuBufferHandle, p->gpuSyncObject, p->gpuAcquireValue, wait, p->sysBufferHandle,
                             p->sysSyncObject, p->sysReleaseValue, 0, 0, p->copySize);
    if (copied != DVP_STATUS_OK) {
        // The frame is closed even so: left open, it would refuse this thread's next copy.
        dvpEnd();
        return GDTX_REPORT_AS(function).failDvp(copied, "Error during the DVP DMA.");
    }
    if (const DVPStatus s = dvpEnd(); s != DVP_STATUS_OK)
        return GDTX_REPORT_AS(function).failDvp(s, "Unable to end the DVP DMA.");
    return 0;
}

} // namespace

extern "C" {

GDTXStatus GDTXSys2Dev(GDTXBufferPair* pBufPair, const std::uint64_t* timeout)
try {
    return transfer(__func__, pBufPair, timeout, true);
}
GDTX_CATCH_ALL

GDTXStatus GDTXDev2Sys(GDTXBufferPair* pBufPair, const std::uint64_t* timeout)
try {
    return transfer(__func__, pBufPair, timeout, false);
}
GDTX_CATCH_ALL

} // extern "C"
