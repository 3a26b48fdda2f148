/*
 * Loads the CUDA driver library at run time and fills a DriverApi with each entry point listed in
 * DVP_DRIVER_CALLS, resolved one by one with dlsym. The first name that cannot be resolved stops
 * the loop, leaves its name in the error text and closes the library again. A caller therefore
 * gets either a complete table plus the library handle, or nothing loaded. unloadDriver closes
 * that handle and ignores a null one.
 */
#include "driver.h"

#include <dlfcn.h>

namespace dvp {

bool loadDriver(DriverApi& api, void** library, std::string& error)
{
    void* handle = dlopen(KELMORA_DVP_DRIVER_LIBRARY, RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        const char* why = dlerror();
        error = std::string("Unable to load the CUDA driver (") + (why ? why : KELMORA_DVP_DRIVER_LIBRARY) + ")";
        return false;
    }
    // Entry points are resolved into a local table, so `api` and `library` are only written once
    // every call has been found.
    DriverApi resolved;
    bool complete = true;
#define DVP_DRIVER_RESOLVE(name)                                                                                   \
    if (complete) {                                                                                                \
        resolved.name = reinterpret_cast<decltype(resolved.name)>(dlsym(handle, #name));                           \
        if (!resolved.name) {                                                                                      \
            error = "The CUDA driver " KELMORA_DVP_DRIVER_LIBRARY " has no entry point " #name;                   \
            complete = false;                                                                                      \
        }                                                                                                          \
    }
    DVP_DRIVER_CALLS(DVP_DRIVER_RESOLVE)
#undef DVP_DRIVER_RESOLVE
    if (!complete) {
        dlclose(handle);
        return false;
    }
    api = resolved;
    *library = handle;
    return true;
}

void unloadDriver(void* library)
{
    if (library)
        dlclose(library);
}

} // namespace dvp
