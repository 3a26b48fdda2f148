// The library's boundary: binding by mangled name, the merge buffers' life cycle,
// refused arguments and sizes, and failures of the runtime passed through.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "gpu_test_support.h"
#include "hdrgpu.h"

namespace hdrgpu_test {
namespace {

// The capture program binds the functions by these names: a changed parameter type
// would leave it unable to load.
TEST(HdrGpuExports, BindByMangledNameAndCarryTheOptimusHint)
{
    // RTLD_NOLOAD makes dlopen return a handle only when libhdrgpu.so is already resident in this
    // process; it never loads it, so a null here means the test binary runs without the library.
    void* library = dlopen("libhdrgpu.so", RTLD_NOW | RTLD_NOLOAD);
    ASSERT_NE(library, nullptr) << dlerror();
    // A mangled name encodes every parameter type, so a changed signature yields a different
    // symbol and dlsym returns null for the old one.
    for (const char* name : {"_Z8demosaicPhS_iiiiP11CUstream_st", "_Z9initMergeiii",
                             "_Z11mergeImagesPhPfS0_S0_S0_iiiiiP11CUstream_st", "_Z11deinitMerge9cudaError"})
        EXPECT_NE(dlsym(library, name), nullptr) << name;
    // The exported int is read through its symbol's address; the test requires its value to be 1.
    const auto* hint = static_cast<const int*>(dlsym(library, "NvOptimusEnablementCuda"));
    ASSERT_NE(hint, nullptr);
    EXPECT_EQ(*hint, 1);
    // Drops the reference that dlopen took on the handle.
    dlclose(library);
}

// Refusals that happen before the GPU is asked anything: these run without a device.
TEST(HdrGpuArguments, DeinitMergeReturnsItsArgumentWhateverIsHeld)
{
    // The second call runs after the first has released whatever was held, so the status passes
    // through unchanged whether or not buffers exist.
    EXPECT_EQ(deinitMerge(static_cast<cudaError_t>(7)), 7);
    EXPECT_EQ(deinitMerge(static_cast<cudaError_t>(7)), 7);
    EXPECT_EQ(deinitMerge(cudaSuccess), cudaSuccess);
}

TEST(HdrGpuArguments, InitMergeRefusesSizesItCannotServe)
{
    struct Case {
        const char* what;
        int pixelCount, exposureCount, channels;
    };
    // The last case: 715827883 * 3 = 2147483649 elements, so the last index, 3P - 1 = 2147483648,
    // is 2^31 and no longer fits an int; 715827882 pixels would still fit.
    const Case cases[] = {
        {"no pixels", 0, 3, 3},
        {"negative pixels", -1, 3, 3},
        {"no exposures", 100, 0, 3},
        {"negative exposures", 100, -2, 3},
        {"four channels", 100, 3, 4},
        {"element indices reaching 2^31", 715827883, 1, 3},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(initMerge(c.pixelCount, c.exposureCount, c.channels), cudaErrorInvalidValue) << c.what;
#if !defined(KELMORA_CUDA)
        // Without KELMORA_CUDA the runtime counts live allocations: a refused initMerge must leave
        // none behind.
        EXPECT_EQ(cudaStandinLiveAllocations(), 0u) << c.what;
#endif
    }
}

TEST(HdrGpuArguments, MergeImagesRefusesNullArraysWrongChannelsAndNoBuffers)
{
    std::vector<unsigned char> images(3 * 16);
    std::vector<float> hdr(3 * 16, -1.0f), table(768), times(1), weights(256);
    struct Case {
        const char* what;
        bool images, hdr, logResponse, logTimes, weights;
        int channels;
    };
    // Here every pointer is given and channels is 3, so only the absence of held buffers remains
    // to refuse the call; this test calls initMerge nowhere.
    const Case cases[] = {
        {"null images", false, true, true, true, true, 3},  {"null hdr", true, false, true, true, true, 3},
        {"null response", true, true, false, true, true, 3}, {"null times", true, true, true, false, true, 3},
        {"null weights", true, true, true, true, false, 3}, {"two channels", true, true, true, true, true, 2},
        {"no initMerge", true, true, true, true, true, 3},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(mergeImages(c.images ? images.data() : nullptr, c.hdr ? hdr.data() : nullptr,
                              c.logResponse ? table.data() : nullptr, c.logTimes ? times.data() : nullptr,
                              c.weights ? weights.data() : nullptr, 4, 4, 1, c.channels, 256, nullptr),
                  cudaErrorInvalidValue)
            << c.what;
        EXPECT_EQ(hdr, std::vector<float>(hdr.size(), -1.0f)) << c.what;
    }
}

#if defined(KELMORA_CUDA)
// Without a driver every call must come back with a CUDA error.
TEST(HdrGpuWithoutDevice, CallsFailCleanly)
{
    // haveDevice fills `reason`, which is printed if a call unexpectedly succeeds.
    cudaError_t reason = cudaSuccess;
    if (haveDevice(&reason))
        GTEST_SKIP() << "a CUDA device is present";
    std::vector<unsigned char> src(64), dst(3 * 64);
    EXPECT_NE(demosaic(src.data(), dst.data(), 8, 8, 1, 3, nullptr), cudaSuccess) << cudaGetErrorName(reason);
    EXPECT_NE(initMerge(64, 3, 3), cudaSuccess) << cudaGetErrorName(reason);
    // With no buffers held, deinitMerge still returns its argument.
    EXPECT_EQ(deinitMerge(cudaSuccess), cudaSuccess);
}
#endif

class MergeBuffers : public GpuTest {
protected:
    void TearDown() override
    {
        deinitMerge(cudaSuccess);
        GpuTest::TearDown();
    }

    // A merge of `count` exposures of width x height into a 10x10, 3-exposure
    // allocation; `hdr` must be left alone whenever the call fails.
    static cudaError_t mergeInto(Managed<float>& hdr, int width, int height, int count)
    {
        // 1200 bytes cover four exposures of 100 pixels, enough for every case's reads, so a
        // refusal comes from the held sizes and not from a short input.
        Managed<unsigned char> images(3 * 100 * 4);
        Managed<float> table(768), times(4), weights(256);
        return mergeImages(images.get(), hdr.get(), table.get(), times.get(), weights.get(), width, height, count, 3,
                           256, nullptr);
    }
    static bool untouched(const Managed<float>& hdr)
    {
        // Pending kernel writes into managed memory must land before the host reads them.
        cudaDeviceSynchronize();
        for (std::size_t i = 0; i < hdr.size(); ++i)
            if (hdr[i] != -1.0f)
                return false;
        return true;
    }
    static Managed<float> hdrImage()
    {
        // 3 * 100 floats plus a tail of 16: even an accepted 101-pixel merge (303 floats) stays
        // inside the array, and untouched() checks the tail too.
        Managed<float> hdr(3 * 100 + 16);
        for (std::size_t i = 0; i < hdr.size(); ++i)
            hdr[i] = -1.0f;
        return hdr;
    }
};

// A repeated initMerge leaves the held buffers alone; deinitMerge frees them once.
TEST_F(MergeBuffers, AreHeldFromInitMergeUntilDeinitMerge)
{
    ASSERT_EQ(initMerge(100, 3, 3), cudaSuccess);
#if !defined(KELMORA_CUDA)
    // Nine allocations for P = 100, N = 3, matching the nine entries of managedResource.
    EXPECT_EQ(cudaStandinLiveAllocations(), 9u);
#endif
    EXPECT_EQ(initMerge(200, 5, 3), cudaErrorInvalidValue) << "a second initMerge must not replace held buffers";
#if !defined(KELMORA_CUDA)
    EXPECT_EQ(cudaStandinLiveAllocations(), 9u);
#endif
    Managed<float> hdr = hdrImage();
    EXPECT_EQ(mergeInto(hdr, 10, 10, 3), cudaSuccess) << "the first buffers must still serve their size";
    // 20x10 = 200 pixels exceeds the 100 held, so the refused initMerge(200, 5, 3) did not resize
    // anything.
    EXPECT_EQ(mergeInto(hdr, 20, 10, 3), cudaErrorInvalidValue) << "the refused size must not have taken effect";
    EXPECT_EQ(deinitMerge(static_cast<cudaError_t>(5)), 5);
#if !defined(KELMORA_CUDA)
    // Only the Managed hdr still counts, so deinitMerge freed all nine.
    EXPECT_EQ(cudaStandinLiveAllocations(), 1u) << "only the test's own hdr, nothing of the merge";
#endif
    EXPECT_EQ(mergeInto(hdr, 10, 10, 3), cudaErrorInvalidValue) << "no merge after deinitMerge";
    EXPECT_EQ(deinitMerge(cudaSuccess), cudaSuccess);
    EXPECT_EQ(initMerge(200, 5, 3), cudaSuccess) << "after deinitMerge a new size is welcome";
}

TEST_F(MergeBuffers, MergesOnlyWithinTheSizesOfInitMerge)
{
    struct Case {
        const char* what;
        int width, height, count;
        cudaError_t expected;
    };
    // Sizes are checked separately: 11x10 with one exposure asks for 110 elements of scratch, well
    // under 100 * 3 = 300, yet 110 pixels exceed 100. Negative or zero sides give
    // cudaErrorInvalidConfiguration instead, even when, as for -10 * -10 = 100, the product fits.
    const Case cases[] = {
        {"the full allocation", 10, 10, 3, cudaSuccess},
        {"part of it", 7, 3, 2, cudaSuccess},
        {"no exposures", 10, 10, 0, cudaSuccess},
        {"one pixel more", 101, 1, 3, cudaErrorInvalidValue},
        {"more pixels, fewer exposures", 11, 10, 1, cudaErrorInvalidValue},
        {"one exposure more", 10, 10, 4, cudaErrorInvalidValue},
        {"negative exposures", 10, 10, -1, cudaErrorInvalidValue},
        {"width and height negative, positive product", -10, -10, 3, cudaErrorInvalidConfiguration},
        {"zero width", 0, 10, 3, cudaErrorInvalidConfiguration},
        {"negative height", 10, -1, 3, cudaErrorInvalidConfiguration},
    };
    ASSERT_EQ(initMerge(100, 3, 3), cudaSuccess);
    for (const Case& c : cases) {
        Managed<float> hdr = hdrImage();
        // Only cudaErrorInvalidValue counts as a refusal here; the configuration errors are not
        // checked for synchronising first.
        [[maybe_unused]] const bool refused = c.expected == cudaErrorInvalidValue;
#if !defined(KELMORA_CUDA)
        // A refusal comes before the device is touched: an armed synchronisation
        // failure must still be armed afterwards.
        if (refused)
            cudaStandinFailCall("cudaDeviceSynchronize", cudaErrorUnknown, 0);
#endif
        EXPECT_EQ(mergeInto(hdr, c.width, c.height, c.count), c.expected) << c.what;
        // No error may be left pending for a later runtime call to pick up.
        EXPECT_EQ(cudaGetLastError(), cudaSuccess) << c.what << ": an error was left behind";
#if !defined(KELMORA_CUDA)
        if (refused) {
            EXPECT_EQ(cudaDeviceSynchronize(), cudaErrorUnknown) << c.what << ": synchronised before refusing";
        }
        // Clears the error set by the armed synchronisation, or by nothing, before the next case.
        cudaGetLastError();
#endif
        // Every failure, refusal or configuration error alike, must leave all 316 floats at -1.
        if (c.expected != cudaSuccess) {
            EXPECT_TRUE(untouched(hdr)) << c.what;
        }
    }
}

#if !defined(KELMORA_CUDA)

// The resources in allocation order: true for managed memory, false for device memory.
constexpr bool managedResource[9] = {true, true, false, true, true, false, false, true, true};

// Whichever allocation fails, its error comes back and nothing is left held: the
// next initMerge is accepted rather than refused as a repeat.
TEST_F(MergeBuffers, FailedAllocationReturnsItsErrorAndHoldsNothing)
{
    for (int failing = 0; failing < 9; ++failing) {
        unsigned sameKindBefore = 0;
        // The skip counts earlier allocations of the same kind: for failing = 5, a device
        // allocation, only index 2 precedes it, so the second cudaMalloc fails; for failing = 4,
        // indices 0, 1 and 3 give the fourth cudaMallocManaged.
        for (int i = 0; i < failing; ++i)
            sameKindBefore += managedResource[i] == managedResource[failing];
        cudaStandinFailCall(managedResource[failing] ? "cudaMallocManaged" : "cudaMalloc", cudaErrorUnknown,
                            sameKindBefore);
        EXPECT_EQ(initMerge(100, 3, 3), cudaErrorUnknown) << "allocation " << failing + 1;
        // Allocations that succeeded before the failing one must have been freed again.
        EXPECT_EQ(cudaStandinLiveAllocations(), 0u) << "allocation " << failing + 1;
        Managed<float> hdr = hdrImage();
        EXPECT_EQ(mergeInto(hdr, 10, 10, 3), cudaErrorInvalidValue) << "allocation " << failing + 1;
        EXPECT_EQ(initMerge(100, 3, 3), cudaSuccess) << "allocation " << failing + 1;
        deinitMerge(cudaSuccess);
        // Releases the buffers and clears the error left by the failed allocation before the next
        // round.
        cudaGetLastError();
    }
}

// The nine buffers of P = 100, N = 3 take 8*3 + 8*9 + 100*3*3*4 + 8*3 + 8*9 + 100*4 +
// 100*3*4 + 8*3 + 8*3 bytes; the first three 3,696.
TEST_F(MergeBuffers, FitExactlyTheirByteCounts)
{
    // all = 5440 bytes, and firstThree = 3696; the capacity also counts managed allocations, since
    // bytes in use equals all.
    constexpr std::size_t all = 24 + 72 + 3600 + 24 + 72 + 400 + 1200 + 24 + 24, firstThree = 24 + 72 + 3600;
    cudaStandinSetDeviceMemoryCapacity(all);
    EXPECT_EQ(initMerge(100, 3, 3), cudaSuccess);
    EXPECT_EQ(cudaStandinDeviceBytesInUse(), all);
    deinitMerge(cudaSuccess);

    // At 3695 bytes the first two (96 bytes) fit and the 3600-byte third does not; those two must
    // then be released.
    cudaStandinSetDeviceMemoryCapacity(firstThree - 1);
    EXPECT_EQ(initMerge(100, 3, 3), cudaErrorMemoryAllocation);
    EXPECT_EQ(cudaStandinLiveAllocations(), 0u);
    EXPECT_EQ(cudaStandinDeviceBytesInUse(), 0u);
}

// Each failure of the runtime comes back from mergeImages and nothing is written.
// A demosaic runs first, as the station calls them.
TEST_F(MergeBuffers, RuntimeFailuresAreReturnedAndLaunchNothing)
{
    struct Case {
        const char* call;
        unsigned skip;
        cudaError_t status;
    };
    // The demosaic's launch is the first cudaLaunchKernel, so skip 1 fails the merge's; a
    // kernelExecution failure with skip 0 hits the demosaic itself.
    const Case cases[] = {
        {"kernelExecution", 0, cudaErrorIllegalAddress},        // the demosaic failed while running
        {"cudaDeviceSynchronize", 0, cudaErrorLaunchFailure},
        {"cudaLaunchKernel", 1, cudaErrorNoKernelImageForDevice},  // the merge launch
    };
    ASSERT_EQ(initMerge(100, 3, 3), cudaSuccess);
    Managed<unsigned char> frame(100), bgr(300);
    for (const Case& c : cases) {
        Managed<float> hdr = hdrImage();
        cudaStandinFailCall(c.call, c.status, c.skip);
        // The demosaic reports success, so its execution failure must surface from the following
        // mergeImages.
        EXPECT_EQ(demosaic(frame.get(), bgr.get(), 10, 10, 1, 3, nullptr), cudaSuccess) << c.call;
        EXPECT_EQ(mergeInto(hdr, 10, 10, 3), c.status) << c.call;
        EXPECT_TRUE(untouched(hdr)) << c.call;
        // The armed failure fires once; the merge right after must succeed.
        EXPECT_EQ(mergeInto(hdr, 10, 10, 3), cudaSuccess) << c.call << ": the next merge must work";
    }
}

TEST_F(MergeBuffers, RefusalComesBeforeAnySynchronisation)
{
    cudaStandinFailCall("cudaDeviceSynchronize", cudaErrorUnknown, 0);
    Managed<float> table(768), times(1), hdr(48);
    Managed<unsigned char> images(48);
    // The weights are null and no initMerge was made, so the call is refused; the armed failure
    // must still be pending afterwards.
    EXPECT_EQ(mergeImages(images.get(), hdr.get(), table.get(), times.get(), nullptr, 4, 4, 1, 3, 256, nullptr),
              cudaErrorInvalidValue);
    EXPECT_EQ(cudaDeviceSynchronize(), cudaErrorUnknown) << "mergeImages synchronised before refusing";
}

#endif

} // namespace
} // namespace hdrgpu_test
