// The CUDA driver calls the GPU-direct layer makes, under the driver's public names,
// types and error numbers. Versioned entry points carry their _v2 names, as the real
// driver library exports them, so they can be resolved by name at run time.
#pragma once

#include <cstddef>

#include "cuda_standin/export.h"
#include "cuda_standin/runtime_api.h"

// The numbers are the driver's public CUresult values. Those shared with runtime_api.h's cudaError
// mean the same kind of failure in both: CUDA_ERROR_INVALID_VALUE and cudaErrorInvalidValue are
// both 1, and 712 and 713 are the host-registration errors in each. 201 and 500 have no runtime
// counterpart there.
enum cudaError_enum {
    CUDA_SUCCESS = 0,
    CUDA_ERROR_INVALID_VALUE = 1,
    CUDA_ERROR_OUT_OF_MEMORY = 2,
    CUDA_ERROR_NOT_INITIALIZED = 3,
    CUDA_ERROR_NO_DEVICE = 100,
    CUDA_ERROR_INVALID_DEVICE = 101,
    CUDA_ERROR_INVALID_CONTEXT = 201,
    CUDA_ERROR_INVALID_HANDLE = 400,
    CUDA_ERROR_NOT_FOUND = 500,
    CUDA_ERROR_HOST_MEMORY_ALREADY_REGISTERED = 712,
    CUDA_ERROR_HOST_MEMORY_NOT_REGISTERED = 713,
    CUDA_ERROR_NOT_SUPPORTED = 801,
    CUDA_ERROR_UNKNOWN = 999,
};
typedef enum cudaError_enum CUresult;

// A device is named by its ordinal rather than by a handle.
typedef int CUdevice;
// Device addresses travel as a 64-bit integer, so an offset added to one is in bytes whatever the
// element type.
typedef unsigned long long CUdeviceptr;
struct CUctx_st;
typedef struct CUctx_st* CUcontext;
// A driver stream is the same pointer type as the runtime's cudaStream_t, so one handle passes to
// calls of either API without a cast.
typedef struct CUstream_st* CUstream;
struct CUevent_st;
typedef struct CUevent_st* CUevent;
// Sixteen raw bytes with no terminator; cuGetExportTable selects a table by this identifier.
struct CUuuid_st {
    char bytes[16];
};
typedef struct CUuuid_st CUuuid;

// Each enumerator carries the driver's attribute number, so the values are sparse; an attribute
// not listed here cannot be asked for by name.
enum CUdevice_attribute_enum {
    CU_DEVICE_ATTRIBUTE_MAX_THREADS_PER_BLOCK = 1,
    CU_DEVICE_ATTRIBUTE_TEXTURE_ALIGNMENT = 14,
    CU_DEVICE_ATTRIBUTE_INTEGRATED = 18,
    CU_DEVICE_ATTRIBUTE_CAN_MAP_HOST_MEMORY = 19,
    CU_DEVICE_ATTRIBUTE_PCI_BUS_ID = 33,
    CU_DEVICE_ATTRIBUTE_PCI_DEVICE_ID = 34,
    CU_DEVICE_ATTRIBUTE_UNIFIED_ADDRESSING = 41,
    CU_DEVICE_ATTRIBUTE_PCI_DOMAIN_ID = 50,
    CU_DEVICE_ATTRIBUTE_TEXTURE_PITCH_ALIGNMENT = 51,
    CU_DEVICE_ATTRIBUTE_COMPUTE_CAPABILITY_MAJOR = 75,
    CU_DEVICE_ATTRIBUTE_COMPUTE_CAPABILITY_MINOR = 76,
};
typedef enum CUdevice_attribute_enum CUdevice_attribute;

// No enumerator is 0, so a zero-filled CUDA_MEMCPY2D names no memory type for either side.
enum CUmemorytype_enum {
    CU_MEMORYTYPE_HOST = 0x01,
    CU_MEMORYTYPE_DEVICE = 0x02,
    CU_MEMORYTYPE_ARRAY = 0x03,
    CU_MEMORYTYPE_UNIFIED = 0x04,
};
typedef enum CUmemorytype_enum CUmemorytype;

struct CUarray_st;
typedef struct CUarray_st* CUarray;

// One pitched 2-D copy: for each side the memory type picks which of Host, Device or Array is
// used, the copy starts XInBytes into row Y of rows Pitch bytes apart, and WidthInBytes bytes of
// each of Height rows are moved. With srcPitch 4096, srcY 2 and srcXInBytes 16 the first byte read
// is 2 × 4096 + 16 = 8208 bytes in.
typedef struct CUDA_MEMCPY2D_st {
    size_t srcXInBytes;
    size_t srcY;
    CUmemorytype srcMemoryType;
    const void* srcHost;
    CUdeviceptr srcDevice;
    CUarray srcArray;
    size_t srcPitch;
    size_t dstXInBytes;
    size_t dstY;
    CUmemorytype dstMemoryType;
    void* dstHost;
    CUdeviceptr dstDevice;
    CUarray dstArray;
    size_t dstPitch;
    size_t WidthInBytes;
    size_t Height;
} CUDA_MEMCPY2D;

// Single-bit flags that combine with |; the _DEFAULT values are 0 and add nothing.
#define CU_MEMHOSTREGISTER_PORTABLE 0x01
#define CU_MEMHOSTREGISTER_DEVICEMAP 0x02
#define CU_STREAM_DEFAULT 0x0
#define CU_STREAM_NON_BLOCKING 0x1
#define CU_EVENT_DEFAULT 0x0
#define CU_EVENT_BLOCKING_SYNC 0x1
#define CU_EVENT_DISABLE_TIMING 0x2

// Callers write the plain names and get the _v2 symbols; code that resolves entry points by string
// must ask for the _v2 name. cuMemHostUnregister, cuStreamCreate and cuEventCreate keep their
// plain names.
#define cuMemAlloc cuMemAlloc_v2
#define cuMemAllocPitch cuMemAllocPitch_v2
#define cuMemFree cuMemFree_v2
#define cuMemHostRegister cuMemHostRegister_v2
#define cuMemcpyHtoDAsync cuMemcpyHtoDAsync_v2
#define cuMemcpyDtoHAsync cuMemcpyDtoHAsync_v2
#define cuMemcpy2DAsync cuMemcpy2DAsync_v2
#define cuCtxPushCurrent cuCtxPushCurrent_v2
#define cuCtxPopCurrent cuCtxPopCurrent_v2
#define cuStreamDestroy cuStreamDestroy_v2
#define cuEventDestroy cuEventDestroy_v2

extern "C" {
CUDA_STANDIN_API CUresult cuInit(unsigned int flags);
CUDA_STANDIN_API CUresult cuDriverGetVersion(int* driverVersion);
CUDA_STANDIN_API CUresult cuGetExportTable(const void** exportTable, const CUuuid* exportTableId);
CUDA_STANDIN_API CUresult cuGetErrorName(CUresult error, const char** name);
CUDA_STANDIN_API CUresult cuGetErrorString(CUresult error, const char** text);

CUDA_STANDIN_API CUresult cuDeviceGetCount(int* count);
CUDA_STANDIN_API CUresult cuDeviceGetAttribute(int* value, CUdevice_attribute attrib, CUdevice dev);
CUDA_STANDIN_API CUresult cuDeviceGetPCIBusId(char* pciBusId, int len, CUdevice dev);

CUDA_STANDIN_API CUresult cuCtxGetCurrent(CUcontext* ctx);
CUDA_STANDIN_API CUresult cuCtxGetDevice(CUdevice* device);
CUDA_STANDIN_API CUresult cuCtxPushCurrent_v2(CUcontext ctx);
CUDA_STANDIN_API CUresult cuCtxPopCurrent_v2(CUcontext* ctx);

// dptr receives the allocation's address; in the pitched form *pitch receives the row stride in
// bytes, at least widthInBytes, which is the value to give a CUDA_MEMCPY2D as its pitch.
CUDA_STANDIN_API CUresult cuMemAlloc_v2(CUdeviceptr* dptr, size_t bytesize);
CUDA_STANDIN_API CUresult cuMemAllocPitch_v2(CUdeviceptr* dptr, size_t* pitch, size_t widthInBytes, size_t height,
                                             unsigned int elementSizeBytes);
CUDA_STANDIN_API CUresult cuMemFree_v2(CUdeviceptr dptr);
CUDA_STANDIN_API CUresult cuMemHostRegister_v2(void* p, size_t bytesize, unsigned int flags);
CUDA_STANDIN_API CUresult cuMemHostUnregister(void* p);

CUDA_STANDIN_API CUresult cuMemcpyHtoDAsync_v2(CUdeviceptr dstDevice, const void* srcHost, size_t byteCount,
                                               CUstream stream);
CUDA_STANDIN_API CUresult cuMemcpyDtoHAsync_v2(void* dstHost, CUdeviceptr srcDevice, size_t byteCount,
                                               CUstream stream);
CUDA_STANDIN_API CUresult cuMemcpy2DAsync_v2(const CUDA_MEMCPY2D* copy, CUstream stream);

// A stream made here passes to the runtime's calls as well; cuStreamWaitEvent holds later work on
// the stream until the event's recorded work has completed.
CUDA_STANDIN_API CUresult cuStreamCreate(CUstream* stream, unsigned int flags);
CUDA_STANDIN_API CUresult cuStreamDestroy_v2(CUstream stream);
CUDA_STANDIN_API CUresult cuStreamWaitEvent(CUstream stream, CUevent event, unsigned int flags);
CUDA_STANDIN_API CUresult cuEventCreate(CUevent* event, unsigned int flags);
CUDA_STANDIN_API CUresult cuEventRecord(CUevent event, CUstream stream);
CUDA_STANDIN_API CUresult cuEventSynchronize(CUevent event);
CUDA_STANDIN_API CUresult cuEventDestroy_v2(CUevent event);
}
