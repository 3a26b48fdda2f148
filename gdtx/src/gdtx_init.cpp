// GDTXInit and GDTXDeinit: the DVP registration of the caller's CUDA context.
#include <cstdio>

#include "report.h"

using namespace gdtx;

extern "C" {

GDTXStatus GDTXInit(std::uint32_t flags)
try {
    // Flags are shown in hex, e.g. 5 gives "(0x5)"; 16 bytes hold the 8 digits of any 32-bit
    // value.
    if (flags != 0) {
        char hex[16];
        std::snprintf(hex, sizeof hex, "%x", flags);
        return GDTX_REPORT.fail(GDTX_INVALID_PARAMETER, std::string("Bad initialization flags (0x") + hex + ").");
    }
    // Shares the caller's current CUDA context with DVP rather than creating a new one.
    if (const DVPStatus s = dvpInitCUDAContext(DVP_DEVICE_FLAGS_SHARE_APP_CONTEXT); s != DVP_STATUS_OK)
        return GDTX_REPORT.failDvp(s, "DVP CUDA context initialization error.");
    return 0;
}
GDTX_CATCH_ALL

GDTXStatus GDTXDeinit(void)
try {
    if (const DVPStatus s = dvpCloseCUDAContext(); s != DVP_STATUS_OK)
        return GDTX_REPORT.failDvp(s, "DVP CUDA context close error.");
    return 0;
}
GDTX_CATCH_ALL

} // extern "C"
