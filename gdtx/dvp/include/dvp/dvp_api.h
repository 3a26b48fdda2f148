// GPUDirect for Video (DVP): register system memory and CUDA device pointers with the
// driver and move data between them by DMA, framed by semaphore sync objects.
// Exported from libGDTX.so. Only the CUDA path is implemented; the OpenGL, Direct3D,
// CUDA-array, 2D/lined copy and map-buffer families answer DVP_STATUS_UNSUPPORTED.
//
// Every function initialises the layer on its first call (loads the CUDA driver,
// finds the usable devices); a failed initialisation returns DVP_STATUS_ERROR, writes
// "DVP_ERROR: Initialization failed" to stderr and is retried by the next call.
// All functions are safe to call from any thread.
#pragma once

#include <cstdint>

#define DVP_API __attribute__((visibility("default")))

struct CUstream_st;  // CUstream
struct CUarray_st;   // CUarray

typedef enum {
    DVP_STATUS_ERROR = -1,
    DVP_STATUS_OK = 0,
    DVP_STATUS_INVALID_PARAMETER = 1,
    DVP_STATUS_UNSUPPORTED = 2,
    DVP_STATUS_END_ENUMERATION = 3,
    DVP_STATUS_INVALID_DEVICE = 4,
    DVP_STATUS_OUT_OF_MEMORY = 5,
    DVP_STATUS_INVALID_OPERATION = 6,
    DVP_STATUS_TIMEOUT = 7,
    DVP_STATUS_INVALID_CONTEXT = 8,
    DVP_STATUS_INVALID_RESOURCE_TYPE = 9,
    DVP_STATUS_INVALID_FORMAT_OR_TYPE = 10,
    DVP_STATUS_DEVICE_UNINITIALIZED = 11,
    DVP_STATUS_UNSIGNALED = 12,
    DVP_STATUS_SYNC_ERROR = 13,
    DVP_STATUS_SYNC_STILL_BOUND = 14,
} DVPStatus;

// Buffer and sync-object handles; 0 is never a valid handle.
typedef std::uint64_t DVPBufferHandle;
typedef std::uint64_t DVPSyncObjectHandle;

// dvpInitCUDAContext: share the application's current CUDA context (required).
#define DVP_DEVICE_FLAGS_SHARE_APP_CONTEXT 0x1u

// Time-outs are in nanoseconds; this value waits without limit.
#define DVP_TIMEOUT_IGNORED 0xFFFFFFFFFFFFFFFFull

#define DVP_MAJOR_VERSION 1u
#define DVP_MINOR_VERSION 0u

// Layout of a system-memory buffer: only plain linear buffers are supported.
typedef enum : std::uint32_t {
    DVP_BUFFER = 0,
} DVPBufferFormats;

// Element type of a system-memory buffer.
typedef enum : std::uint32_t {
    DVP_UNSIGNED_BYTE = 0,
    DVP_BYTE = 1,
    DVP_UNSIGNED_SHORT = 2,
    DVP_SHORT = 3,
    DVP_UNSIGNED_INT = 4,
    DVP_INT = 5,
    DVP_FLOAT = 6,
    DVP_HALF_FLOAT = 7,
} DVPBufferTypes;

// 32 bytes: width, height and stride (bytes per row) describe the image; `size`
// bytes from `bufAddr` are what gets registered and copied.
typedef struct {
    std::uint32_t width;
    std::uint32_t height;
    std::uint32_t stride;
    std::uint32_t size;
    DVPBufferFormats format;
    DVPBufferTypes type;
    void* bufAddr;
} DVPSysmemBufferDesc;

typedef DVPStatus (*DVPExternalClientWait)(DVPSyncObjectHandle sync, std::uint32_t value, bool greaterOrEqual,
                                           std::uint64_t timeout);

// A sync object is a 32-bit semaphore word owned by the caller, at `sem` plus the
// semaphore payload offset, aligned to the semaphore address alignment. The caller
// initialises it (0). A copy waits until the source word has reached its acquire
// value and stores its release value into the destination word once the data has
// arrived. "Reached" is wrap-aware: (int32_t)(word - value) >= 0.
// `flags` must be 0; an external client wait function is not supported.
typedef struct {
    std::uint32_t* sem;
    std::uint32_t flags;
    DVPExternalClientWait externalClientWaitFunc;
} DVPSyncObjectDesc;

extern "C" {

// --- CUDA contexts ---------------------------------------------------------------

// Registers the calling thread's current CUDA context with DVP and gives it the
// layer's own copy stream. `flags` must contain DVP_DEVICE_FLAGS_SHARE_APP_CONTEXT
// (else UNSUPPORTED; unknown bits: INVALID_PARAMETER). No current context, or its
// device cannot map host memory: INVALID_DEVICE. Registering again is harmless.
DVP_API DVPStatus dvpInitCUDAContext(std::uint32_t flags);
// Releases what dvpInitCUDAContext registered for the current context (nothing
// registered: OK). No current context: INVALID_DEVICE.
DVP_API DVPStatus dvpCloseCUDAContext(void);
// Buffer address and GPU stride alignment of the current device, then the semaphore
// address alignment, allocation size, payload offset and payload size.
DVP_API DVPStatus dvpGetRequiredConstantsCUDACtx(std::uint32_t* bufferAddrAlignment,
                                                 std::uint32_t* bufferGPUStrideAlignment,
                                                 std::uint32_t* semaphoreAddrAlignment,
                                                 std::uint32_t* semaphoreAllocSize,
                                                 std::uint32_t* semaphorePayloadOffset,
                                                 std::uint32_t* semaphorePayloadSize);

// --- Buffers ---------------------------------------------------------------------

// Records a system-memory buffer (nothing is registered yet).
DVP_API DVPStatus dvpCreateBuffer(const DVPSysmemBufferDesc* desc, DVPBufferHandle* hBuf);
// Forgets a system-memory buffer, unbinding it first if it is still bound.
DVP_API DVPStatus dvpDestroyBuffer(DVPBufferHandle hBuf);
// Registers the buffer's memory with the CUDA driver (page-locked, portable, mapped).
// A range someone else registered already is accepted and left to its owner.
DVP_API DVPStatus dvpBindToCUDACtx(DVPBufferHandle hBuf);
DVP_API DVPStatus dvpUnbindFromCUDACtx(DVPBufferHandle hBuf);
// Records a CUDA device pointer with the current context and device.
DVP_API DVPStatus dvpCreateGPUCUDADevicePtr(unsigned long long devPtr, DVPBufferHandle* bufferHandle);
// Forgets a device-pointer buffer.
DVP_API DVPStatus dvpFreeBuffer(DVPBufferHandle gpuBufferHandle);

// --- Sync objects ----------------------------------------------------------------

// Needs a current CUDA context (its completion event is made there).
DVP_API DVPStatus dvpImportSyncObject(const DVPSyncObjectDesc* desc, DVPSyncObjectHandle* syncObject);
// Waits for a release still on its way into the semaphore, then forgets the object:
// the semaphore memory may be released once this returns.
DVP_API DVPStatus dvpFreeSyncObject(DVPSyncObjectHandle syncObject);
// Waits until the semaphore has reached `value`, up to `timeout` ns: TIMEOUT otherwise.
DVP_API DVPStatus dvpSyncObjClientWaitPartial(DVPSyncObjectHandle syncObject, std::uint32_t value,
                                              std::uint64_t timeout);
// Waits until every release queued on the object has been stored.
DVP_API DVPStatus dvpSyncObjClientWaitComplete(DVPSyncObjectHandle syncObject, std::uint64_t timeout);

// --- Copies ----------------------------------------------------------------------

// Opens a copy frame on the calling thread; a second dvpBegin before dvpEnd:
// INVALID_OPERATION.
DVP_API DVPStatus dvpBegin(void);
// Copies `count` bytes between a bound system-memory buffer and a device-pointer
// buffer (either way), inside a dvpBegin/dvpEnd frame, on the layer's stream of the
// device buffer's context (made current for the call if it is not). Waits up to
// `timeout` ns for `srcSync` to reach `acquireValue`, queues the copy and returns;
// `dstSync` is released with `releaseValue` when the copy has completed.
// Unknown handles or ranges outside the system buffer: INVALID_PARAMETER; two
// buffers of kinds that cannot be copied between: INVALID_FORMAT_OR_TYPE; unbound
// system buffer or no open frame: INVALID_OPERATION; context not registered by
// dvpInitCUDAContext: DEVICE_UNINITIALIZED; driver failure: ERROR.
DVP_API DVPStatus dvpMemcpy(DVPBufferHandle srcBuffer, DVPSyncObjectHandle srcSync, std::uint32_t acquireValue,
                            std::uint64_t timeout, DVPBufferHandle dstBuffer, DVPSyncObjectHandle dstSync,
                            std::uint32_t releaseValue, std::uint32_t srcOffset, std::uint32_t dstOffset,
                            std::uint32_t count);
// Closes the frame: waits until the frame's copies have completed and releases their
// destination semaphores, so that any later CUDA work sees the data. No open frame:
// INVALID_OPERATION; a copy that failed on the device: ERROR (its semaphore is not
// released).
DVP_API DVPStatus dvpEnd(void);

DVP_API DVPStatus dvpGetLibrayVersion(std::uint32_t* major, std::uint32_t* minor);

// --- Not supported here: all return DVP_STATUS_UNSUPPORTED -----------------------

DVP_API DVPStatus dvpInitGLContext(std::uint32_t flags);
DVP_API DVPStatus dvpCloseGLContext(void);
DVP_API DVPStatus dvpBindToGLCtx(DVPBufferHandle hBuf);
DVP_API DVPStatus dvpUnbindFromGLCtx(DVPBufferHandle hBuf);
DVP_API DVPStatus dvpCreateGPUBufferGL(unsigned int bufferID, DVPBufferHandle* bufferHandle);
DVP_API DVPStatus dvpCreateGPUTextureGL(unsigned int texID, DVPBufferHandle* bufferHandle);
DVP_API DVPStatus dvpGetRequiredConstantsGLCtx(std::uint32_t* bufferAddrAlignment,
                                               std::uint32_t* bufferGPUStrideAlignment,
                                               std::uint32_t* semaphoreAddrAlignment,
                                               std::uint32_t* semaphoreAllocSize,
                                               std::uint32_t* semaphorePayloadOffset,
                                               std::uint32_t* semaphorePayloadSize);

// Direct3D devices and resources are passed as plain pointers.
#define DVP_D3D_FAMILY(N)                                                                                          \
    DVP_API DVPStatus dvpInitD3D##N##Device(void* device, std::uint32_t flags);                                   \
    DVP_API DVPStatus dvpCloseD3D##N##Device(void* device);                                                       \
    DVP_API DVPStatus dvpBindToD3D##N##Device(DVPBufferHandle hBuf, void* device);                                \
    DVP_API DVPStatus dvpUnbindFromD3D##N##Device(DVPBufferHandle hBuf, void* device);                            \
    DVP_API DVPStatus dvpCreateGPUD3D##N##Resource(void* resource, DVPBufferHandle* bufferHandle);                \
    DVP_API DVPStatus dvpGetRequiredConstantsD3D##N##Device(                                                      \
        std::uint32_t* bufferAddrAlignment, std::uint32_t* bufferGPUStrideAlignment,                              \
        std::uint32_t* semaphoreAddrAlignment, std::uint32_t* semaphoreAllocSize,                                 \
        std::uint32_t* semaphorePayloadOffset, std::uint32_t* semaphorePayloadSize, void* device);
DVP_D3D_FAMILY(9)
DVP_D3D_FAMILY(10)
DVP_D3D_FAMILY(11)
#undef DVP_D3D_FAMILY

DVP_API DVPStatus dvpCreateGPUCUDAArray(CUarray_st* array, DVPBufferHandle* bufferHandle);

DVP_API DVPStatus dvpMemcpy2D(DVPBufferHandle srcBuffer, DVPSyncObjectHandle srcSync, std::uint32_t acquireValue,
                              std::uint64_t timeout, DVPBufferHandle dstBuffer, DVPSyncObjectHandle dstSync,
                              std::uint32_t releaseValue, std::uint32_t startRow, std::uint32_t numRows);
DVP_API DVPStatus dvpMemcpyLined(DVPBufferHandle srcBuffer, DVPSyncObjectHandle srcSync,
                                 std::uint32_t acquireValue, std::uint64_t timeout, DVPBufferHandle dstBuffer,
                                 DVPSyncObjectHandle dstSync, std::uint32_t releaseValue, std::uint32_t startLine,
                                 std::uint32_t numLines);
DVP_API DVPStatus dvpMemcpyCuda(DVPBufferHandle srcBuffer, DVPSyncObjectHandle srcSync, std::uint32_t acquireValue,
                                std::uint64_t timeout, DVPBufferHandle dstBuffer, DVPSyncObjectHandle dstSync,
                                std::uint32_t releaseValue, std::uint32_t srcOffset, std::uint32_t dstOffset,
                                std::uint32_t count, CUstream_st* stream);
DVP_API DVPStatus dvpMemcpy2DCuda(DVPBufferHandle srcBuffer, DVPSyncObjectHandle srcSync,
                                  std::uint32_t acquireValue, std::uint64_t timeout, DVPBufferHandle dstBuffer,
                                  DVPSyncObjectHandle dstSync, std::uint32_t releaseValue, std::uint32_t startRow,
                                  std::uint32_t numRows, CUstream_st* stream);

DVP_API DVPStatus dvpMapBufferWaitDVP(DVPBufferHandle gpuBufferHandle);
DVP_API DVPStatus dvpMapBufferEndDVP(DVPBufferHandle gpuBufferHandle);
DVP_API DVPStatus dvpMapBufferWaitAPI(DVPBufferHandle gpuBufferHandle);
DVP_API DVPStatus dvpMapBufferEndAPI(DVPBufferHandle gpuBufferHandle);
DVP_API DVPStatus dvpMapBufferWaitCUDAStream(DVPBufferHandle gpuBufferHandle, CUstream_st* stream);
DVP_API DVPStatus dvpMapBufferEndCUDAStream(DVPBufferHandle gpuBufferHandle, CUstream_st* stream);

// Completion time stamps are not kept here.
DVP_API DVPStatus dvpSyncObjCompletion(DVPSyncObjectHandle syncObject, std::uint64_t* timeStamp);

} // extern "C"
