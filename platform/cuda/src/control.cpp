/*
 * Forwards each test control to the process-wide memory map or to device_state's handle and fault
 * tables.
 */
#include "cuda_standin/control.h"

#include "device_state.h"
#include "memory_map.h"

using namespace cuda_standin;

extern "C" {

void cudaStandinReset(void)
{
    memoryMap().releaseAll();
    resetHandles();
}

void cudaStandinSetDeviceMemoryCapacity(size_t bytes) { memoryMap().setCapacity(bytes); }

size_t cudaStandinDeviceBytesInUse(void) { return memoryMap().deviceBytesInUse(); }

size_t cudaStandinLiveAllocations(void) { return memoryMap().liveAllocations(); }

size_t cudaStandinRegisteredHostRanges(void) { return memoryMap().registeredRanges(); }

void cudaStandinFailCall(const char* callName, int status, unsigned skip)
{
    // A null name arms nothing; armFault would otherwise build a std::string from it.
    if (callName)
        armFault(callName, status, skip);
}

} // extern "C"
