// Driver calls as the GPU-direct layer uses them: contexts, device memory, host
// registration, copies on streams, events.
#include <array>
#include <cstring>
#include <numeric>
#include <thread>
#include <vector>

#include "standin_fixture.h"

namespace {

// SetUp selects device 0 on the test's main thread, so that thread has the primary context
// current; any thread a test spawns starts without one.
class Driver : public StandIn {
protected:
    void SetUp() override
    {
        StandIn::SetUp();
        ASSERT_EQ(cudaSetDevice(0), cudaSuccess);
    }
};

TEST_F(Driver, MemoryCallsNeedACurrentContext)
{
    // A fresh thread has no current context, so even after cuInit every call that needs one fails
    // with CUDA_ERROR_INVALID_CONTEXT, and popping an empty context stack fails the same way.
    std::thread([] {
        ASSERT_EQ(cuInit(0), CUDA_SUCCESS);
        CUdeviceptr p = 0;
        EXPECT_EQ(cuMemAlloc(&p, 64), CUDA_ERROR_INVALID_CONTEXT);
        CUdevice device = 0;
        EXPECT_EQ(cuCtxGetDevice(&device), CUDA_ERROR_INVALID_CONTEXT);
        CUcontext popped = nullptr;
        EXPECT_EQ(cuCtxPopCurrent(&popped), CUDA_ERROR_INVALID_CONTEXT);
    }).join();
    // SetUp's cudaSetDevice(0) made the primary context current here; its handle is passed by
    // value to a second thread.
    CUcontext primary = nullptr;
    ASSERT_EQ(cuCtxGetCurrent(&primary), CUDA_SUCCESS);
    std::thread([primary] {
        // Pushing the handle makes it current on this thread, and allocations then succeed.
        ASSERT_EQ(cuCtxPushCurrent(primary), CUDA_SUCCESS);
        CUdeviceptr p = 0;
        EXPECT_EQ(cuMemAlloc(&p, 64), CUDA_SUCCESS);
        EXPECT_EQ(cuMemFree(p), CUDA_SUCCESS);
        EXPECT_EQ(cuMemFree(p), CUDA_ERROR_INVALID_VALUE) << "double free";
        CUcontext popped = nullptr;
        // The pop must give back exactly the context pushed above, leaving the thread without one
        // again.
        EXPECT_EQ(cuCtxPopCurrent(&popped), CUDA_SUCCESS);
        EXPECT_EQ(popped, primary);
        // A pointer value that no driver call handed out must be refused as a context.
        EXPECT_EQ(cuCtxPushCurrent(reinterpret_cast<CUcontext>(0x10)), CUDA_ERROR_INVALID_CONTEXT);
    }).join();
}

TEST_F(Driver, HostRangesRegisterOnceAndUnregisterOnce)
{
    // 8192 bytes give two adjacent 4096-byte ranges: [0, 4096) is registered first and [4096,
    // 8192) later.
    std::vector<unsigned char> host(8192);
    ASSERT_EQ(cuMemHostRegister(host.data(), 4096, CU_MEMHOSTREGISTER_PORTABLE | CU_MEMHOSTREGISTER_DEVICEMAP),
              CUDA_SUCCESS);
    // Any overlap is refused, not only an identical start: this range starts 100 bytes in, reaches
    // 4196 and shares 3996 bytes with the first registration.
    EXPECT_EQ(cuMemHostRegister(host.data() + 100, 4096, 3), CUDA_ERROR_HOST_MEMORY_ALREADY_REGISTERED);
    EXPECT_EQ(cuMemHostRegister(host.data(), 4096, 3), CUDA_ERROR_HOST_MEMORY_ALREADY_REGISTERED);
    EXPECT_EQ(cuMemHostRegister(host.data() + 4096, 4096, 3), CUDA_SUCCESS) << "the neighbouring range is free";
    void* pinned = nullptr;
    ASSERT_EQ(cudaMallocHost(&pinned, 4096), cudaSuccess);
    EXPECT_EQ(cuMemHostRegister(pinned, 4096, 3), CUDA_ERROR_HOST_MEMORY_ALREADY_REGISTERED)
        << "page-locked memory is registered already";
    EXPECT_EQ(cuMemHostRegister(host.data(), 0, 3), CUDA_ERROR_INVALID_VALUE);
    // Flags are checked before overlap: these 16 bytes lie inside a registered range, yet the
    // answer is INVALID_VALUE rather than ALREADY_REGISTERED.
    EXPECT_EQ(cuMemHostRegister(host.data(), 16, 0x100), CUDA_ERROR_INVALID_VALUE);
    // Unregistering needs the exact start address of a registration; a pointer one byte in counts
    // as not registered.
    EXPECT_EQ(cuMemHostUnregister(host.data() + 1), CUDA_ERROR_HOST_MEMORY_NOT_REGISTERED);
    EXPECT_EQ(cuMemHostUnregister(host.data()), CUDA_SUCCESS);
    // After unregistering, the range is forgotten, so a second unregister fails the same way.
    EXPECT_EQ(cuMemHostUnregister(host.data()), CUDA_ERROR_HOST_MEMORY_NOT_REGISTERED);
    EXPECT_EQ(cuMemHostUnregister(host.data() + 4096), CUDA_SUCCESS);
    EXPECT_EQ(cudaFreeHost(pinned), cudaSuccess);
}

TEST_F(Driver, CopiesOnAStreamWithEventsMoveTheBytes)
{
    std::vector<unsigned char> source(1000), back(1000);
    std::iota(source.begin(), source.end(), 0);
    CUstream stream = nullptr;
    CUevent done = nullptr;
    // A non-blocking stream does not order itself against the legacy default stream, so the upload
    // is ordered before the download by the event alone.
    ASSERT_EQ(cuStreamCreate(&stream, CU_STREAM_NON_BLOCKING), CUDA_SUCCESS);
    ASSERT_EQ(cuEventCreate(&done, CU_EVENT_DISABLE_TIMING), CUDA_SUCCESS);
    CUdeviceptr device = 0;
    ASSERT_EQ(cuMemAlloc(&device, 1000), CUDA_SUCCESS);
    ASSERT_EQ(cuMemcpyHtoDAsync(device, source.data(), 1000, stream), CUDA_SUCCESS);
    // The event marks the end of the upload; the default stream (nullptr) waits on it before the
    // download is issued there.
    ASSERT_EQ(cuEventRecord(done, stream), CUDA_SUCCESS);
    ASSERT_EQ(cuStreamWaitEvent(nullptr, done, 0), CUDA_SUCCESS);
    ASSERT_EQ(cuMemcpyDtoHAsync(back.data(), device, 1000, nullptr), CUDA_SUCCESS);
    EXPECT_EQ(back, source);
    // With the one-byte offset, the 1000-byte copy covers offsets 1 to 1000 of an allocation whose
    // last byte is at offset 999.
    EXPECT_EQ(cuMemcpyHtoDAsync(device + 1, source.data(), 1000, stream), CUDA_ERROR_INVALID_VALUE)
        << "copy past the end of the allocation";
    EXPECT_EQ(cuEventDestroy(done), CUDA_SUCCESS);
    // Handles stay invalid once destroyed: recording on the destroyed event, and copying on the
    // destroyed stream below, both give INVALID_HANDLE.
    EXPECT_EQ(cuEventRecord(done, stream), CUDA_ERROR_INVALID_HANDLE);
    EXPECT_EQ(cuStreamDestroy(stream), CUDA_SUCCESS);
    EXPECT_EQ(cuMemcpyHtoDAsync(device, source.data(), 10, stream), CUDA_ERROR_INVALID_HANDLE);
    EXPECT_EQ(cuMemFree(device), CUDA_SUCCESS);
}

TEST_F(Driver, PitchedAllocationAnd2DCopyKeepRowsApart)
{
    constexpr size_t width = 100, height = 7;
    CUdeviceptr device = 0;
    size_t pitch = 0;
    // The last argument is the element size in bytes; 4 is accepted here and 3 is refused below.
    ASSERT_EQ(cuMemAllocPitch(&device, &pitch, width, height, 4), CUDA_SUCCESS);
    EXPECT_GE(pitch, width);
    // With a width of 100, these two checks together force a pitch of at least 512, so each row
    // carries 412 or more bytes of padding.
    EXPECT_EQ(pitch % 512, 0u);
    EXPECT_EQ(cuMemAllocPitch(&device, &pitch, width, height, 3), CUDA_ERROR_INVALID_VALUE);

    std::vector<unsigned char> source(width * height), back(width * height);
    std::iota(source.begin(), source.end(), 0);
    CUDA_MEMCPY2D up{};
    up.srcMemoryType = CU_MEMORYTYPE_HOST;
    up.srcHost = source.data();
    // The host side is packed, with its pitch equal to the width, while the device side uses the
    // padded pitch, so each side must be stepped by its own pitch.
    up.srcPitch = width;
    up.dstMemoryType = CU_MEMORYTYPE_DEVICE;
    up.dstDevice = device;
    up.dstPitch = pitch;
    up.WidthInBytes = width;
    up.Height = height;
    ASSERT_EQ(cuMemcpy2DAsync(&up, nullptr), CUDA_SUCCESS);
    CUDA_MEMCPY2D down{};
    down.srcMemoryType = CU_MEMORYTYPE_DEVICE;
    down.srcDevice = device;
    down.srcPitch = pitch;
    down.dstMemoryType = CU_MEMORYTYPE_HOST;
    down.dstHost = back.data();
    down.dstPitch = width;
    down.WidthInBytes = width;
    down.Height = height;
    ASSERT_EQ(cuMemcpy2DAsync(&down, nullptr), CUDA_SUCCESS);
    EXPECT_EQ(back, source);

    CUDA_MEMCPY2D tooTall = up;
    // Eight rows at the device pitch would write past the seven rows that were allocated, so the
    // copy is refused.
    tooTall.Height = height + 1;
    EXPECT_EQ(cuMemcpy2DAsync(&tooTall, nullptr), CUDA_ERROR_INVALID_VALUE);
    CUDA_MEMCPY2D narrowPitch = up;
    // A source pitch of 99 is narrower than the 100-byte row width, so source rows would overlap;
    // this is refused.
    narrowPitch.srcPitch = width - 1;
    EXPECT_EQ(cuMemcpy2DAsync(&narrowPitch, nullptr), CUDA_ERROR_INVALID_VALUE);
    EXPECT_EQ(cuMemFree(device), CUDA_SUCCESS);
}

TEST_F(Driver, DeviceQueriesAnswerForDeviceZeroOnly)
{
    int count = 0, value = 0, version = 0;
    EXPECT_EQ(cuDeviceGetCount(&count), CUDA_SUCCESS);
    // Only device 0 exists: index 1 gives INVALID_DEVICE below, and an attribute number that no
    // device has gives INVALID_VALUE.
    EXPECT_EQ(count, 1);
    EXPECT_EQ(cuDriverGetVersion(&version), CUDA_SUCCESS);
    EXPECT_GE(version, 13000);
    EXPECT_EQ(cuDeviceGetAttribute(&value, CU_DEVICE_ATTRIBUTE_TEXTURE_ALIGNMENT, 0), CUDA_SUCCESS);
    EXPECT_GT(value, 0);
    EXPECT_EQ(cuDeviceGetAttribute(&value, CU_DEVICE_ATTRIBUTE_TEXTURE_ALIGNMENT, 1), CUDA_ERROR_INVALID_DEVICE);
    EXPECT_EQ(cuDeviceGetAttribute(&value, static_cast<CUdevice_attribute>(9999), 0), CUDA_ERROR_INVALID_VALUE);
    char busId[16] = {};
    EXPECT_EQ(cuDeviceGetPCIBusId(busId, sizeof busId, 0), CUDA_SUCCESS);
    EXPECT_STREQ(busId, "0000:01:00.0");
    // The bus id needs 12 characters plus a terminating NUL, so a 4-byte buffer cannot hold it.
    EXPECT_EQ(cuDeviceGetPCIBusId(busId, 4, 0), CUDA_ERROR_INVALID_VALUE);
    // The pointer starts non-null so that the check below proves the failing call wrote nullptr
    // into it.
    const void* table = reinterpret_cast<const void*>(0x1);
    CUuuid id{};
    EXPECT_NE(cuGetExportTable(&table, &id), CUDA_SUCCESS) << "the stand-in offers no private tables";
    EXPECT_EQ(table, nullptr);
}

} // namespace
