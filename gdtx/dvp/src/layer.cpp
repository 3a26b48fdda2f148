#include "layer.h"

#include <algorithm>
#include <cstdio>

#include "layer_access.h"

namespace dvp {

namespace {

// The driver-side DVP table this layer understands, asked for under its own id. A
// driver that does not know the id offers no table, and the layer runs on the plain
// driver calls with the default semaphore constants (the legacy path).
constexpr CUuuid driverTableId = {{'\x4b', '\x6c', '\x44', '\x56', '\x50', '\x2d', '\x74', '\x61',
                                   '\x62', '\x6c', '\x65', '\x2d', '\x76', '\x30', '\x30', '\x31'}};

struct DriverTable {
    std::size_t size;
    CUresult (*startUp)();
    CUresult (*semaphoreConstants)(std::uint32_t* addressAlignment, std::uint32_t* allocationSize,
                                   std::uint32_t* payloadOffset, std::uint32_t* payloadSize);
};

// Semaphore constants from the driver's table; false when it offers none or its
// start-up fails.
bool readDriverTable(const DriverApi& cu, SemaphoreConstants& constants)
{
    const void* table = nullptr;
    if (cu.cuGetExportTable(&table, &driverTableId) != CUDA_SUCCESS || !table)
        return false;
    const auto* t = static_cast<const DriverTable*>(table);
    if (t->size < sizeof(DriverTable) || !t->startUp || !t->semaphoreConstants || t->startUp() != CUDA_SUCCESS)
        return false;
    SemaphoreConstants read;
    if (t->semaphoreConstants(&read.addressAlignment, &read.allocationSize, &read.payloadOffset,
                              &read.payloadSize) != CUDA_SUCCESS)
        return false;
    constants = read;
    return true;
}

std::string cudaError(const char* what, CUresult r)
{
    return std::string(what) + " failed with CUDA error " + std::to_string(static_cast<int>(r));
}

// Loads the driver, starts it and finds the devices that can map host memory (the
// DMA needs that). There is no OpenGL here: the layer always runs CUDA-only.
bool initialize(Layer& l, std::string& error)
{
    if (!loadDriver(l.cu, &l.library, error))
        return false;
    auto fail = [&](std::string why) {
        error = std::move(why);
        unloadDriver(l.library);
        l.library = nullptr;
        return false;
    };
    if (const CUresult r = l.cu.cuInit(0); r != CUDA_SUCCESS)
        return fail(cudaError("cuInit", r));
    l.semaphore = SemaphoreConstants{};
    if (!readDriverTable(l.cu, l.semaphore))
        printWarning("Running legacy initilization, driver update recommended\n");
    printWarning("Running in CUDA only mode\n");
    int count = 0;
    if (const CUresult r = l.cu.cuDeviceGetCount(&count); r != CUDA_SUCCESS)
        return fail(cudaError("cuDeviceGetCount", r));
    l.devices.clear();
    for (CUdevice d = 0; d < count; ++d) {
        int canMap = 0;
        if (l.cu.cuDeviceGetAttribute(&canMap, CU_DEVICE_ATTRIBUTE_CAN_MAP_HOST_MEMORY, d) == CUDA_SUCCESS && canMap)
            l.devices.push_back(d);
    }
    if (l.devices.empty())
        return fail("No CUDA device can map host memory");
    return true;
}

} // namespace

Layer& layer()
{
    static Layer instance;
    return instance;
}

DVPStatus ensureInitialized()
{
    Layer& l = layer();
    std::lock_guard lock(l.mutex);
    if (l.initialized)
        return DVP_STATUS_OK;
    try {
        std::string error;
        l.initialized = initialize(l, error);
        if (!l.initialized)
            printError(error + "\n");
    } catch (...) {
        // Out of memory while starting: not initialised, the next call tries again.
    }
    if (l.initialized)
        return DVP_STATUS_OK;
    printError("Initialization failed\n");
    return DVP_STATUS_ERROR;
}

std::uint64_t issueHandle(Layer& l)
{
    for (;;) {
        const std::uint64_t h = l.nextHandle++;
        if (h != 0 && !l.buffers.count(h) && !l.syncObjects.count(h))
            return h;
    }
}

bool isUsable(const Layer& l, CUdevice device)
{
    return std::find(l.devices.begin(), l.devices.end(), device) != l.devices.end();
}

RegisteredContext* findContext(Layer& l, CUcontext context)
{
    auto it = std::find_if(l.contexts.begin(), l.contexts.end(),
                           [context](const RegisteredContext& r) { return r.context == context; });
    return it == l.contexts.end() ? nullptr : &*it;
}

std::optional<CurrentContext> currentContext(const DriverApi& cu)
{
    CurrentContext current{};
    if (cu.cuCtxGetCurrent(&current.context) != CUDA_SUCCESS || !current.context ||
        cu.cuCtxGetDevice(&current.device) != CUDA_SUCCESS)
        return std::nullopt;
    return current;
}

void printError(const std::string& text) { std::fputs(("DVP_ERROR: " + text).c_str(), stderr); }

void printWarning(const std::string& text) { std::fputs(("DVP_WARNING: " + text).c_str(), stderr); }

ScopedContext::ScopedContext(const DriverApi& cu, CUcontext wanted) : cu_(cu)
{
    CUcontext current = nullptr;
    if (cu.cuCtxGetCurrent(&current) != CUDA_SUCCESS) {
        ok_ = false;
        return;
    }
    if (current != wanted)
        ok_ = pushed_ = cu.cuCtxPushCurrent_v2(wanted) == CUDA_SUCCESS;
}

ScopedContext::~ScopedContext()
{
    CUcontext popped = nullptr;
    if (pushed_)
        cu_.cuCtxPopCurrent_v2(&popped);
}

const DriverApi* driverApi() { return ensureInitialized() == DVP_STATUS_OK ? &layer().cu : nullptr; }

std::size_t liveHandleCount()
{
    Layer& l = layer();
    std::lock_guard lock(l.mutex);
    return l.buffers.size() + l.syncObjects.size();
}

} // namespace dvp
