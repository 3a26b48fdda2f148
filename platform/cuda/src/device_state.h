// The stand-in's device-wide state besides memory: armed faults, the per-thread last
// error, an asynchronous error waiting for the next synchronising call, live stream
// and event handles, and the primary context with each thread's context stack.
#pragma once

#include "cuda_standin/driver_api.h"
#include "cuda_standin/runtime_api.h"

struct CUstream_st {
    unsigned flags;
};
struct CUevent_st {
    unsigned flags;
};
struct CUctx_st {
    CUdevice device;
};

namespace cuda_standin {

constexpr int deviceCount = 1;

// The status armed for this call of `call`, or 0 when it should go ahead.
int takeFault(const char* call);
void armFault(const char* call, int status, unsigned skip);

// Runtime calls record failures here for cudaGetLastError (per thread, as in CUDA).
cudaError_t recordError(cudaError_t error);
cudaError_t takeLastError();
cudaError_t peekLastError();

// A kernel that failed while running is reported by the next synchronising call.
void setPendingError(cudaError_t error);
cudaError_t takePendingError();

// Streams: null, the legacy and per-thread default streams, and created ones.
bool isValidStream(cudaStream_t stream);
CUstream_st* createStream(unsigned flags);
bool destroyStream(cudaStream_t stream);
CUevent_st* createEvent(unsigned flags);
bool isValidEvent(CUevent event);
bool destroyEvent(CUevent event);

// The driver is initialised by cuInit or by the first runtime call.
void initDriver();
bool driverInitialized();
CUcontext primaryContext();
CUcontext currentContext();
// Device selection: the primary context becomes the thread's current context.
void bindPrimaryContext();
// What every runtime call does first: a thread without a context gets the primary one.
void ensureContext();
void pushContext(CUcontext ctx);
CUcontext popContext();  // null if the stack is empty

void resetHandles();

} // namespace cuda_standin
