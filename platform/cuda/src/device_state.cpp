#include "device_state.h"

#include <atomic>
#include <cstring>
#include <mutex>
#include <set>
#include <string>
#include <vector>

namespace cuda_standin {

namespace {

struct Fault {
    std::string call;
    int status;
    unsigned skip;
};

std::mutex faultMutex;
std::vector<Fault> faults;
// Checked without the lock on every call, so that unarmed runs stay cheap.
std::atomic<bool> anyFaultArmed{false};

thread_local cudaError_t lastError = cudaSuccess;
std::atomic<int> pendingError{cudaSuccess};

std::mutex handleMutex;
std::set<const void*> streams;
std::set<const void*> events;

std::atomic<bool> initialized{false};
CUctx_st primary{0};
thread_local std::vector<CUcontext> contextStack;

} // namespace

int takeFault(const char* call)
{
    if (!anyFaultArmed.load(std::memory_order_relaxed))
        return 0;
    std::lock_guard lock(faultMutex);
    // Every armed entry for the call whose skip is still positive is counted down, and the first
    // with skip 0 fires. Armed with skips 2 then 0 on cudaMalloc, the first call takes the first
    // entry to 1 and fires the second; the second call takes it to 0 and succeeds; the third
    // fails.
    for (auto it = faults.begin(); it != faults.end(); ++it) {
        if (it->call != call)
            continue;
        if (it->skip > 0) {
            --it->skip;
            continue;
        }
        const int status = it->status;
        faults.erase(it);
        anyFaultArmed = !faults.empty();
        return status;
    }
    return 0;
}

void armFault(const char* call, int status, unsigned skip)
{
    std::lock_guard lock(faultMutex);
    faults.push_back(Fault{call, status, skip});
    anyFaultArmed = true;
}

cudaError_t recordError(cudaError_t error)
{
    // A success never overwrites the stored error, so a failure stays reported until it is taken,
    // even across later successful calls.
    if (error != cudaSuccess)
        lastError = error;
    return error;
}

cudaError_t takeLastError()
{
    const cudaError_t e = lastError;
    lastError = cudaSuccess;
    return e;
}

cudaError_t peekLastError() { return lastError; }

void setPendingError(cudaError_t error) { pendingError = error; }

// exchange reads and clears in one step, so of several threads taking it only one receives the
// error.
cudaError_t takePendingError() { return static_cast<cudaError_t>(pendingError.exchange(cudaSuccess)); }

bool isValidStream(cudaStream_t stream)
{
    if (stream == nullptr || stream == cudaStreamLegacy || stream == cudaStreamPerThread)
        return true;
    std::lock_guard lock(handleMutex);
    return streams.count(stream) != 0;
}

CUstream_st* createStream(unsigned flags)
{
    auto* s = new CUstream_st{flags};
    std::lock_guard lock(handleMutex);
    streams.insert(s);
    return s;
}

bool destroyStream(cudaStream_t stream)
{
    std::lock_guard lock(handleMutex);
    if (!streams.erase(stream))
        return false;
    delete stream;
    return true;
}

CUevent_st* createEvent(unsigned flags)
{
    auto* e = new CUevent_st{flags};
    std::lock_guard lock(handleMutex);
    events.insert(e);
    return e;
}

bool isValidEvent(CUevent event)
{
    std::lock_guard lock(handleMutex);
    return events.count(event) != 0;
}

bool destroyEvent(CUevent event)
{
    std::lock_guard lock(handleMutex);
    if (!events.erase(event))
        return false;
    delete event;
    return true;
}

void initDriver() { initialized = true; }

bool driverInitialized() { return initialized; }

CUcontext primaryContext() { return &primary; }

CUcontext currentContext() { return contextStack.empty() ? nullptr : contextStack.back(); }

void bindPrimaryContext()
{
    initDriver();
    // Replaces the top entry instead of pushing, so repeated binds do not grow the stack;
    // ensureContext below pushes only onto an empty stack.
    if (contextStack.empty())
        contextStack.push_back(&primary);
    else
        contextStack.back() = &primary;
}

void ensureContext()
{
    initDriver();
    if (contextStack.empty())
        contextStack.push_back(&primary);
}

void pushContext(CUcontext ctx) { contextStack.push_back(ctx); }

CUcontext popContext()
{
    if (contextStack.empty())
        return nullptr;
    CUcontext ctx = contextStack.back();
    contextStack.pop_back();
    return ctx;
}

void resetHandles()
{
    {
        std::lock_guard lock(handleMutex);
        for (const void* s : streams)
            delete static_cast<const CUstream_st*>(s);
        for (const void* e : events)
            delete static_cast<const CUevent_st*>(e);
        streams.clear();
        events.clear();
    }
    {
        std::lock_guard lock(faultMutex);
        faults.clear();
        anyFaultArmed = false;
    }
    pendingError = cudaSuccess;
    // lastError and contextStack are thread_local, so only the calling thread's error is cleared
    // here and no thread's context stack is touched.
    lastError = cudaSuccess;
}

} // namespace cuda_standin
