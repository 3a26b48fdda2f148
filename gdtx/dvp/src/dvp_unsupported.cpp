// The families this layer does not offer (OpenGL, Direct3D, CUDA arrays, 2D, lined
// and stream copies, buffer mapping) and the library version.
#include "layer.h"

using namespace dvp;

namespace {
// Every unsupported export still goes through entry, so it starts the layer, and when start-up
// fails it returns that failure status in place of UNSUPPORTED.
DVPStatus unsupported()
{
    return entry([](Layer&) { return DVP_STATUS_UNSUPPORTED; });
}
} // namespace

// Expands to a full function definition whose parameters are unnamed and ignored; it is used
// inside the extern "C" block, so each function is exported under its plain C name.
#define DVP_UNSUPPORTED(name, parameters)                                                                          \
    DVPStatus name parameters { return unsupported(); }

extern "C" {

// OpenGL functions: the layer never creates a GL context, so each one reports UNSUPPORTED. Below,
// DVP_D3D_UNSUPPORTED pastes the version number into six names per version; for example, N=10
// gives dvpInitD3D10Device through dvpGetRequiredConstantsD3D10Device, for 9, 10 and 11 in turn.
// CUDA arrays, 2D, lined and stream copies, buffer mapping and completion queries follow the same
// pattern.
DVP_UNSUPPORTED(dvpInitGLContext, (std::uint32_t))
DVP_UNSUPPORTED(dvpCloseGLContext, (void))
DVP_UNSUPPORTED(dvpBindToGLCtx, (DVPBufferHandle))
DVP_UNSUPPORTED(dvpUnbindFromGLCtx, (DVPBufferHandle))
DVP_UNSUPPORTED(dvpCreateGPUBufferGL, (unsigned int, DVPBufferHandle*))
DVP_UNSUPPORTED(dvpCreateGPUTextureGL, (unsigned int, DVPBufferHandle*))
DVP_UNSUPPORTED(dvpGetRequiredConstantsGLCtx, (std::uint32_t*, std::uint32_t*, std::uint32_t*, std::uint32_t*,
                                               std::uint32_t*, std::uint32_t*))

#define DVP_D3D_UNSUPPORTED(N)                                                                                     \
    DVP_UNSUPPORTED(dvpInitD3D##N##Device, (void*, std::uint32_t))                                                 \
    DVP_UNSUPPORTED(dvpCloseD3D##N##Device, (void*))                                                               \
    DVP_UNSUPPORTED(dvpBindToD3D##N##Device, (DVPBufferHandle, void*))                                             \
    DVP_UNSUPPORTED(dvpUnbindFromD3D##N##Device, (DVPBufferHandle, void*))                                         \
    DVP_UNSUPPORTED(dvpCreateGPUD3D##N##Resource, (void*, DVPBufferHandle*))                                       \
    DVP_UNSUPPORTED(dvpGetRequiredConstantsD3D##N##Device, (std::uint32_t*, std::uint32_t*, std::uint32_t*,        \
                                                            std::uint32_t*, std::uint32_t*, std::uint32_t*, void*))
DVP_D3D_UNSUPPORTED(9)
DVP_D3D_UNSUPPORTED(10)
DVP_D3D_UNSUPPORTED(11)

DVP_UNSUPPORTED(dvpCreateGPUCUDAArray, (CUarray_st*, DVPBufferHandle*))
DVP_UNSUPPORTED(dvpMemcpy2D, (DVPBufferHandle, DVPSyncObjectHandle, std::uint32_t, std::uint64_t, DVPBufferHandle,
                              DVPSyncObjectHandle, std::uint32_t, std::uint32_t, std::uint32_t))
DVP_UNSUPPORTED(dvpMemcpyLined, (DVPBufferHandle, DVPSyncObjectHandle, std::uint32_t, std::uint64_t,
                                 DVPBufferHandle, DVPSyncObjectHandle, std::uint32_t, std::uint32_t, std::uint32_t))
DVP_UNSUPPORTED(dvpMemcpyCuda, (DVPBufferHandle, DVPSyncObjectHandle, std::uint32_t, std::uint64_t, DVPBufferHandle,
                                DVPSyncObjectHandle, std::uint32_t, std::uint32_t, std::uint32_t, std::uint32_t,
                                CUstream_st*))
DVP_UNSUPPORTED(dvpMemcpy2DCuda, (DVPBufferHandle, DVPSyncObjectHandle, std::uint32_t, std::uint64_t,
                                  DVPBufferHandle, DVPSyncObjectHandle, std::uint32_t, std::uint32_t, std::uint32_t,
                                  CUstream_st*))

DVP_UNSUPPORTED(dvpMapBufferWaitDVP, (DVPBufferHandle))
DVP_UNSUPPORTED(dvpMapBufferEndDVP, (DVPBufferHandle))
DVP_UNSUPPORTED(dvpMapBufferWaitAPI, (DVPBufferHandle))
DVP_UNSUPPORTED(dvpMapBufferEndAPI, (DVPBufferHandle))
DVP_UNSUPPORTED(dvpMapBufferWaitCUDAStream, (DVPBufferHandle, CUstream_st*))
DVP_UNSUPPORTED(dvpMapBufferEndCUDAStream, (DVPBufferHandle, CUstream_st*))

DVP_UNSUPPORTED(dvpSyncObjCompletion, (DVPSyncObjectHandle, std::uint64_t*))

DVPStatus dvpGetLibrayVersion(std::uint32_t* major, std::uint32_t* minor)
{
    // The version query also goes through entry, so it needs no driver call of its own, yet it
    // fails with the start-up status when the driver cannot be loaded.
    return entry([&](Layer&) {
        // Both outputs are required; if either is null, neither is written.
        if (!major || !minor)
            return DVP_STATUS_INVALID_PARAMETER;
        *major = DVP_MAJOR_VERSION;
        *minor = DVP_MINOR_VERSION;
        // The numbers come from the DVP header's macros, not from the loaded driver.
        return DVP_STATUS_OK;
    });
}

} // extern "C"
