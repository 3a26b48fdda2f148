// The DVP layer's process-wide state: the loaded driver, the usable devices, the
// registered CUDA contexts with their copy streams, and the handle maps. One mutex
// guards initialisation and all of it; a sync object's pending release has a lock
// of its own, so that copies wait on it without holding the layer's lock.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <new>
#include <string>
#include <variant>
#include <vector>

#include "driver.h"
#include "dvp/dvp_api.h"

namespace dvp {

struct SystemBuffer {
    DVPSysmemBufferDesc desc;
    bool bound = false;
    bool registeredHere = false;  // false: the range was registered by its owner already
    CUcontext bindContext = nullptr;
};

struct DevicePointerBuffer {
    CUdeviceptr pointer;
    CUdevice device;
    CUcontext context;
};

using Buffer = std::variant<SystemBuffer, DevicePointerBuffer>;

// The caller's semaphore word, and the event that completes the latest copy whose
// release into it is still pending.
struct SyncObject {
    std::uint32_t* word = nullptr;
    CUevent completion = nullptr;  // null once the object has been freed
    CUcontext eventContext = nullptr;
    std::mutex mutex;  // guards completion, releasePending and pendingValue
    bool releasePending = false;
    std::uint32_t pendingValue = 0;
};

struct SemaphoreConstants {
    std::uint32_t addressAlignment = 4096;
    std::uint32_t allocationSize = 4096;
    std::uint32_t payloadOffset = 0;
    std::uint32_t payloadSize = 4;
};

struct RegisteredContext {
    CUcontext context;
    CUdevice device;
    CUstream stream;  // the layer's own copy stream in this context
};

struct Layer {
    std::mutex mutex;
    bool initialized = false;
    void* library = nullptr;
    DriverApi cu;  // written once, before `initialized`; read without the lock after
    std::vector<CUdevice> devices;
    SemaphoreConstants semaphore;
    std::vector<RegisteredContext> contexts;
    std::map<DVPBufferHandle, Buffer> buffers;
    std::map<DVPSyncObjectHandle, std::shared_ptr<SyncObject>> syncObjects;
    std::uint64_t nextHandle = 1;
};

Layer& layer();

// Initialises the layer once; a failure is reported on stderr and retried next time.
DVPStatus ensureInitialized();

// Every exported function runs its body through here: initialisation first, and no
// exception ever leaves the library.
template <class Body>
DVPStatus entry(Body&& body) noexcept
{
    try {
        if (const DVPStatus s = ensureInitialized(); s != DVP_STATUS_OK)
            return s;
        return body(layer());
    } catch (const std::bad_alloc&) {
        return DVP_STATUS_OUT_OF_MEMORY;
    } catch (...) {
        return DVP_STATUS_ERROR;
    }
}

// A handle number not in use by any buffer or sync object (layer mutex held).
std::uint64_t issueHandle(Layer& l);
// True if `device` was found usable at initialisation (layer mutex held).
bool isUsable(const Layer& l, CUdevice device);
// The registration of `context`, or null (layer mutex held).
RegisteredContext* findContext(Layer& l, CUcontext context);
struct CurrentContext {
    CUcontext context;
    CUdevice device;
};
// The calling thread's current context and its device, if it has one.
std::optional<CurrentContext> currentContext(const DriverApi& cu);

// "DVP_ERROR: " / "DVP_WARNING: " lines on stderr.
void printError(const std::string& text);
void printWarning(const std::string& text);

// Makes `wanted` current for the life of the object if it is not current already.
class ScopedContext {
public:
    ScopedContext(const DriverApi& cu, CUcontext wanted);
    ~ScopedContext();
    ScopedContext(const ScopedContext&) = delete;
    ScopedContext& operator=(const ScopedContext&) = delete;
    bool ok() const { return ok_; }

private:
    const DriverApi& cu_;
    bool ok_ = true;
    bool pushed_ = false;
};

} // namespace dvp
