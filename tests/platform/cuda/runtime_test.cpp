// Runtime semantics the station relies on: the per-thread last error, stream handles
// and ordering, device selection, and faults injected on purpose.
#include <array>
#include <thread>

#include "kelmora_launch.h"
#include "standin_fixture.h"

namespace {

using Runtime = StandIn;

// Each thread adds one to the int at its global index, so a grid of exactly 64 threads touches
// each of 64 ints once.
__global__ void addOne(int* values) { values[blockIdx.x * blockDim.x + threadIdx.x] += 1; }

TEST_F(Runtime, LastErrorIsPerThreadAndClearedByGetNotByPeek)
{
    // Device 3 does not exist, so this call sets this thread's last error; the thread started next
    // must still see success.
    EXPECT_EQ(cudaSetDevice(3), cudaErrorInvalidDevice);
    cudaError_t otherThread = cudaErrorUnknown;
    std::thread([&] { otherThread = cudaGetLastError(); }).join();
    EXPECT_EQ(otherThread, cudaSuccess) << "another thread's error leaked into this one";
    // Peek reads without clearing, so the following Get still sees the error; Get clears it, so
    // the second Get gives success.
    EXPECT_EQ(cudaPeekAtLastError(), cudaErrorInvalidDevice);
    EXPECT_EQ(cudaGetLastError(), cudaErrorInvalidDevice);
    EXPECT_EQ(cudaGetLastError(), cudaSuccess);
    // A later success does not hide an earlier failure.
    EXPECT_EQ(cudaFree(reinterpret_cast<void*>(0x40)), cudaErrorInvalidValue);
    int count = 0;
    // This success leaves the earlier InvalidValue from freeing a never-allocated pointer in
    // place; only a Get clears it.
    EXPECT_EQ(cudaGetDeviceCount(&count), cudaSuccess);
    EXPECT_EQ(count, 1);
    EXPECT_EQ(cudaGetLastError(), cudaErrorInvalidValue);
}

TEST_F(Runtime, WorkOnStreamsAndTheDefaultStreamRunsInIssueOrder)
{
    int* values = nullptr;
    ASSERT_EQ(cudaMalloc(reinterpret_cast<void**>(&values), 64 * sizeof(int)), cudaSuccess);
    std::array<cudaStream_t, 2> streams{};
    // Streams created with cudaStreamDefault are blocking, so the legacy default stream orders
    // itself against them in both directions.
    for (auto& s : streams)
        ASSERT_EQ(cudaStreamCreateWithFlags(&s, cudaStreamDefault), cudaSuccess);
    std::array<int, 64> host{};
    host.fill(10);
    ASSERT_EQ(cudaMemcpyAsync(values, host.data(), sizeof host, cudaMemcpyHostToDevice, streams[0]), cudaSuccess);
    kelmora::launchKernel(addOne, dim3(2), dim3(32), 0, nullptr, values);  // legacy stream: after stream 0's copy
    // Both launches run 64 threads (2 x 32 and 4 x 16); stream 1's launch waits for the legacy
    // one, so each int goes 10 to 11 to 12.
    kelmora::launchKernel(addOne, dim3(4), dim3(16), 0, streams[1], values);
    ASSERT_EQ(cudaGetLastError(), cudaSuccess);
    host.fill(0);
    ASSERT_EQ(cudaMemcpyAsync(host.data(), values, sizeof host, cudaMemcpyDeviceToHost, streams[1]), cudaSuccess);
    // Synchronising stream 1 alone is enough, because legacy-stream ordering chains stream 0's
    // copy, both kernels and the readback.
    ASSERT_EQ(cudaStreamSynchronize(streams[1]), cudaSuccess);
    for (int v : host)
        ASSERT_EQ(v, 12);
    for (auto s : streams)
        EXPECT_EQ(cudaStreamDestroy(s), cudaSuccess);
    EXPECT_EQ(cudaFree(values), cudaSuccess);
}

TEST_F(Runtime, UnknownOrDestroyedStreamsAreInvalidHandles)
{
    cudaStream_t stream = nullptr;
    ASSERT_EQ(cudaStreamCreate(&stream), cudaSuccess);
    ASSERT_EQ(cudaStreamDestroy(stream), cudaSuccess);
    int host = 0, * device = nullptr;
    ASSERT_EQ(cudaMalloc(reinterpret_cast<void**>(&device), sizeof host), cudaSuccess);
    // A destroyed stream is an unknown handle for every use: destroy, synchronise, copy and
    // launch, and the launch's failure is read through the last error.
    EXPECT_EQ(cudaStreamDestroy(stream), cudaErrorInvalidResourceHandle);
    EXPECT_EQ(cudaStreamSynchronize(stream), cudaErrorInvalidResourceHandle);
    EXPECT_EQ(cudaMemcpyAsync(device, &host, sizeof host, cudaMemcpyHostToDevice, stream),
              cudaErrorInvalidResourceHandle);
    kelmora::launchKernel(addOne, dim3(1), dim3(1), 0, stream, device);
    EXPECT_EQ(cudaGetLastError(), cudaErrorInvalidResourceHandle);
    // The legacy stream handle stays valid, and synchronising it succeeds.
    EXPECT_EQ(cudaStreamSynchronize(cudaStreamLegacy), cudaSuccess);
    EXPECT_EQ(cudaStreamCreateWithFlags(&stream, 0x8), cudaErrorInvalidValue);
    EXPECT_EQ(cudaFree(device), cudaSuccess);
}

TEST_F(Runtime, DeviceSelectionMakesThePrimaryContextCurrent)
{
    EXPECT_EQ(cudaSetDevice(-1), cudaErrorInvalidDevice);
    EXPECT_EQ(cudaSetDevice(1), cudaErrorInvalidDevice);
    // A new thread has no context until cudaSetDevice(0) makes device 0's primary context current;
    // the driver and the runtime then both report device 0.
    std::thread([] {
        CUcontext ctx = reinterpret_cast<CUcontext>(0x1);
        ASSERT_EQ(cuInit(0), CUDA_SUCCESS);
        ASSERT_EQ(cuCtxGetCurrent(&ctx), CUDA_SUCCESS);
        EXPECT_EQ(ctx, nullptr) << "a new thread has no current context";
        ASSERT_EQ(cudaSetDevice(0), cudaSuccess);
        ASSERT_EQ(cuCtxGetCurrent(&ctx), CUDA_SUCCESS);
        EXPECT_NE(ctx, nullptr);
        CUdevice device = -1;
        EXPECT_EQ(cuCtxGetDevice(&device), CUDA_SUCCESS);
        EXPECT_EQ(device, 0);
        int selected = -1;
        EXPECT_EQ(cudaGetDevice(&selected), cudaSuccess);
        EXPECT_EQ(selected, 0);
    }).join();
}

TEST_F(Runtime, InjectedFaultsFailTheChosenCallOnce)
{
    // The last argument picks which coming call fails, counting from 0: with 1, the first
    // cudaMalloc succeeds, the second fails and the third succeeds again.
    cudaStandinFailCall("cudaMalloc", cudaErrorMemoryAllocation, 1);
    void *a = nullptr, *b = nullptr, *c = nullptr;
    EXPECT_EQ(cudaMalloc(&a, 16), cudaSuccess);
    EXPECT_EQ(cudaMalloc(&b, 16), cudaErrorMemoryAllocation);
    EXPECT_EQ(b, nullptr);
    EXPECT_EQ(cudaMalloc(&c, 16), cudaSuccess);
    // The third call's success does not hide the second call's failure.
    EXPECT_EQ(cudaGetLastError(), cudaErrorMemoryAllocation);

    // With 0, the very next launch fails, and the failure shows up as the last error.
    cudaStandinFailCall("cudaLaunchKernel", cudaErrorNoKernelImageForDevice, 0);
    kelmora::launchKernel(addOne, dim3(1), dim3(1), 0, nullptr, static_cast<int*>(a));
    EXPECT_EQ(cudaGetLastError(), cudaErrorNoKernelImageForDevice);

    // A kernel failing while it runs: the launch succeeds, the next synchronisation reports it.
    cudaStandinFailCall("kernelExecution", cudaErrorLaunchFailure, 0);
    kelmora::launchKernel(addOne, dim3(1), dim3(1), 0, nullptr, static_cast<int*>(a));
    EXPECT_EQ(cudaGetLastError(), cudaSuccess);
    EXPECT_EQ(cudaDeviceSynchronize(), cudaErrorLaunchFailure);
    // The execution error is reported once; the next synchronisation succeeds.
    EXPECT_EQ(cudaDeviceSynchronize(), cudaSuccess);

    EXPECT_EQ(cudaFree(a), cudaSuccess);
    EXPECT_EQ(cudaFree(c), cudaSuccess);
}

TEST_F(Runtime, ErrorsHaveCudasNamesAndTexts)
{
    EXPECT_STREQ(cudaGetErrorString(cudaErrorMemoryAllocation), "out of memory");
    EXPECT_STREQ(cudaGetErrorName(cudaErrorInvalidConfiguration), "cudaErrorInvalidConfiguration");
    const char* name = nullptr;
    EXPECT_EQ(cuGetErrorName(CUDA_ERROR_INVALID_CONTEXT, &name), CUDA_SUCCESS);
    EXPECT_STREQ(name, "CUDA_ERROR_INVALID_CONTEXT");
    // An unknown code gets INVALID_VALUE instead of a name.
    EXPECT_EQ(cuGetErrorName(static_cast<CUresult>(12345), &name), CUDA_ERROR_INVALID_VALUE);
}

} // namespace
