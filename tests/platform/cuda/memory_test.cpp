// Device memory on the CPU: tracking, capacity, copies and registration must behave
// like a GPU's, so that the station's failure paths are real here.
#include <array>
#include <cstring>
#include <numeric>
#include <vector>

#include "standin_fixture.h"

namespace {

using Memory = StandIn;

TEST_F(Memory, OutOfMemoryReturnsAllocationErrorAndLeavesNothingAllocated)
{
    // A capacity of 1 MiB (1048576 bytes) admits one 600 KiB (614400-byte) allocation but not a
    // second, since two would need 1228800 bytes.
    cudaStandinSetDeviceMemoryCapacity(1 << 20);
    void* first = nullptr;
    ASSERT_EQ(cudaMalloc(&first, 600 << 10), cudaSuccess);
    // The pointer is seeded non-null to show that a failed allocation writes nullptr to its
    // out-pointer.
    void* second = reinterpret_cast<void*>(0x1);
    EXPECT_EQ(cudaMalloc(&second, 600 << 10), cudaErrorMemoryAllocation);
    EXPECT_EQ(second, nullptr);
    // Managed allocations draw on the same capacity and fail the same way; the last error then
    // holds that failure.
    EXPECT_EQ(cudaMallocManaged(&second, 600 << 10, cudaMemAttachGlobal), cudaErrorMemoryAllocation);
    EXPECT_EQ(cudaGetLastError(), cudaErrorMemoryAllocation);
    // The failed calls leave no trace: the bytes in use and the live count are those of the first
    // allocation alone.
    EXPECT_EQ(cudaStandinDeviceBytesInUse(), size_t{600 << 10});
    EXPECT_EQ(cudaStandinLiveAllocations(), 1u);
    ASSERT_EQ(cudaFree(first), cudaSuccess);
    // A full 1 MiB fits only because the free returned all 614400 bytes.
    ASSERT_EQ(cudaMalloc(&first, 1 << 20), cudaSuccess) << "freed memory must be available again";
    // Page-locked host memory is not device memory and does not count.
    void* pinned = nullptr;
    ASSERT_EQ(cudaMallocHost(&pinned, 1 << 20), cudaSuccess);
    EXPECT_EQ(cudaFreeHost(pinned), cudaSuccess);
    EXPECT_EQ(cudaFree(first), cudaSuccess);
}

TEST_F(Memory, FreeingWhatWasNotAllocatedIsAnErrorNotACrash)
{
    void* device = nullptr;
    void* pinned = nullptr;
    ASSERT_EQ(cudaMalloc(&device, 4096), cudaSuccess);
    ASSERT_EQ(cudaMallocHost(&pinned, 4096), cudaSuccess);
    int onStack = 0;
    // Frees are matched against the allocator's records: a stack address, a pointer 16 bytes
    // inside an allocation and memory from the other allocator are each refused and leave the
    // records unchanged, so the real frees below still succeed.
    EXPECT_EQ(cudaFree(&onStack), cudaErrorInvalidValue);
    EXPECT_EQ(cudaFree(static_cast<char*>(device) + 16), cudaErrorInvalidValue) << "interior pointer";
    EXPECT_EQ(cudaFree(pinned), cudaErrorInvalidValue) << "page-locked memory freed as device memory";
    EXPECT_EQ(cudaFreeHost(device), cudaErrorInvalidValue) << "device memory freed as page-locked memory";
    // Freeing null succeeds with either call.
    EXPECT_EQ(cudaFree(nullptr), cudaSuccess);
    EXPECT_EQ(cudaFreeHost(nullptr), cudaSuccess);
    EXPECT_EQ(cudaFree(device), cudaSuccess);
    EXPECT_EQ(cudaFree(device), cudaErrorInvalidValue) << "double free";
    EXPECT_EQ(cudaFreeHost(pinned), cudaSuccess);
    EXPECT_EQ(cudaFreeHost(pinned), cudaErrorInvalidValue) << "double free";
}

TEST_F(Memory, AllocationArgumentsAreChecked)
{
    void* p = reinterpret_cast<void*>(0x1);
    // A zero-byte cudaMalloc succeeds and writes null, while a zero-byte cudaMallocManaged is an
    // error; p is seeded non-null so the write can be seen.
    EXPECT_EQ(cudaMalloc(&p, 0), cudaSuccess);
    EXPECT_EQ(p, nullptr) << "a zero-byte allocation gives a null pointer";
    EXPECT_EQ(cudaMalloc(nullptr, 16), cudaErrorInvalidValue);
    EXPECT_EQ(cudaMallocManaged(&p, 0, cudaMemAttachGlobal), cudaErrorInvalidValue);
    EXPECT_EQ(cudaMallocManaged(&p, 16, 4), cudaErrorInvalidValue);
    ASSERT_EQ(cudaMalloc(&p, 1), cudaSuccess);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % 256, 0u) << "device allocations are 256-byte aligned";
    EXPECT_EQ(cudaFree(p), cudaSuccess);
}

TEST_F(Memory, CopiesOfEveryKindKeepOffsetsAndBytes)
{
    std::array<unsigned char, 256> source{};
    std::iota(source.begin(), source.end(), 0);
    unsigned char *a = nullptr, *b = nullptr, *managed = nullptr;
    ASSERT_EQ(cudaMalloc(reinterpret_cast<void**>(&a), 512), cudaSuccess);
    ASSERT_EQ(cudaMalloc(reinterpret_cast<void**>(&b), 512), cudaSuccess);
    ASSERT_EQ(cudaMallocManaged(reinterpret_cast<void**>(&managed), 512, cudaMemAttachGlobal), cudaSuccess);
    cudaStream_t stream = nullptr;
    ASSERT_EQ(cudaStreamCreate(&stream), cudaSuccess);

    // The bytes pass through each copy kind at a different offset (5, 11, 1, 3), so a copy that
    // dropped or mixed up an offset would misplace them and the comparison would fail.
    ASSERT_EQ(cudaMemcpy(a + 5, source.data(), 200, cudaMemcpyHostToDevice), cudaSuccess);
    ASSERT_EQ(cudaMemcpyAsync(b + 11, a + 5, 200, cudaMemcpyDeviceToDevice, stream), cudaSuccess);
    // cudaMemcpyDefault takes the direction from the pointers, here device to managed, issued on
    // the legacy default stream between copies on a stream made by cudaStreamCreate.
    ASSERT_EQ(cudaMemcpyAsync(managed + 1, b + 11, 200, cudaMemcpyDefault, nullptr), cudaSuccess);
    std::array<unsigned char, 256> back{};
    ASSERT_EQ(cudaMemcpyAsync(back.data() + 3, managed + 1, 200, cudaMemcpyDeviceToHost, stream), cudaSuccess);
    // The legacy default stream orders itself with blocking streams, so synchronising this one
    // stream completes all four copies before the host reads back.
    ASSERT_EQ(cudaStreamSynchronize(stream), cudaSuccess);
    EXPECT_EQ(std::memcmp(back.data() + 3, source.data(), 200), 0);
    std::array<unsigned char, 256> hostCopy{};
    ASSERT_EQ(cudaMemcpy(hostCopy.data(), back.data() + 3, 200, cudaMemcpyHostToHost), cudaSuccess);
    EXPECT_EQ(std::memcmp(hostCopy.data(), source.data(), 200), 0);

    EXPECT_EQ(cudaStreamDestroy(stream), cudaSuccess);
    EXPECT_EQ(cudaFree(a), cudaSuccess);
    EXPECT_EQ(cudaFree(b), cudaSuccess);
    EXPECT_EQ(cudaFree(managed), cudaSuccess);
}

TEST_F(Memory, CopiesAndClearsOutsideAnAllocationAreRefusedUntouched)
{
    unsigned char* device = nullptr;
    ASSERT_EQ(cudaMalloc(reinterpret_cast<void**>(&device), 64), cudaSuccess);
    // Every byte is first set to 0x5A, so the checks at the end can show that no refused call
    // wrote into the allocation.
    ASSERT_EQ(cudaMemset(device, 0x5A, 64), cudaSuccess);
    std::vector<unsigned char> host(128, 0xEE);
    struct Case {
        const char* what;
        void* dst;
        const void* src;
        size_t count;
        int kind;
        cudaError_t expected;
    } cases[] = {
        {"past the end", device + 8, host.data(), 57, cudaMemcpyHostToDevice, cudaErrorInvalidValue},
        {"host pointer as device", host.data(), host.data() + 64, 8, cudaMemcpyHostToDevice, cudaErrorInvalidValue},
        {"read past the end", host.data(), device + 60, 8, cudaMemcpyDeviceToHost, cudaErrorInvalidValue},
        {"null source", device, nullptr, 8, cudaMemcpyHostToDevice, cudaErrorInvalidValue},
        {"unknown kind", device, host.data(), 8, 7, cudaErrorInvalidMemcpyDirection},
    };
    // Each refused copy must also leave its error as the last error; for the ranges, 8 + 57 = 65
    // and 60 + 8 = 68 both pass the 64-byte end.
    for (const Case& c : cases) {
        EXPECT_EQ(cudaMemcpy(c.dst, c.src, c.count, static_cast<cudaMemcpyKind>(c.kind)), c.expected) << c.what;
        EXPECT_EQ(cudaGetLastError(), c.expected) << c.what;
    }
    // Starting one byte in, 64 bytes cover offsets 1 to 64 of a 64-byte allocation, one past its
    // end.
    EXPECT_EQ(cudaMemset(device + 1, 0, 64), cudaErrorInvalidValue);
    EXPECT_EQ(cudaMemset(host.data(), 0, 8), cudaErrorInvalidValue) << "memset of host memory";
    std::vector<unsigned char> back(64);
    ASSERT_EQ(cudaMemcpy(back.data(), device, 64, cudaMemcpyDeviceToHost), cudaSuccess);
    EXPECT_EQ(back, std::vector<unsigned char>(64, 0x5A)) << "a refused call wrote";
    EXPECT_EQ(host, std::vector<unsigned char>(128, 0xEE)) << "a refused call wrote";
    EXPECT_EQ(cudaFree(device), cudaSuccess);
}

TEST_F(Memory, MemsetFillsExactlyTheRange)
{
    unsigned char* device = nullptr;
    // The managed memory is read straight from the host below, which is why the device is
    // synchronised first.
    ASSERT_EQ(cudaMallocManaged(reinterpret_cast<void**>(&device), 32, cudaMemAttachGlobal), cudaSuccess);
    ASSERT_EQ(cudaMemset(device, 0, 32), cudaSuccess);
    // Bytes 3 to 9 (seven bytes) become 0xFF; bytes 0 to 2 and 10 to 31 must keep the zeros from
    // the first memset.
    ASSERT_EQ(cudaMemset(device + 3, 0xFF, 7), cudaSuccess);
    ASSERT_EQ(cudaDeviceSynchronize(), cudaSuccess);
    for (int i = 0; i < 32; ++i)
        EXPECT_EQ(device[i], (i >= 3 && i < 10) ? 0xFF : 0) << "byte " << i;
    EXPECT_EQ(cudaFree(device), cudaSuccess);
}

} // namespace
