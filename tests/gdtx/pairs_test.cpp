// Binding and breaking pairs: a failure at any step leaves nothing behind, and the
// tear-downs carry on past what they cannot release.
#include <cstring>
#include <functional>
#include <vector>

#include "failing_new.h"
#include "gdtx_fixture.h"

namespace {

// At 8 bits a 64 x 32 frame is 2048 bytes, the size quoted in the SecondDeviceBuffer line.
constexpr std::uint32_t width = 64, height = 32, frameBytes = width * height;
// Semaphore blocks are the allocation size plus the alignment less one.
constexpr std::size_t semaphoreBlockBytes = 4096 + 4096 - 1;

bool isZero(const GDTXBufferPair& p)
{
    // A value-initialised pair is all zero, so a byte comparison shows whether the failed call
    // wrote anything into the record.
    const GDTXBufferPair zero{};
    return std::memcmp(&p, &zero, sizeof p) == 0;
}

// One injected bind fault: arm sets it up, and status and line are what GDTXBindPair must return
// and report.
struct BindFault {
    const char* name;
    std::function<void()> arm;
    GDTXStatus status;
    const char* line;
};

void failDriverCall(const char* call, CUresult status, unsigned skip) { cudaStandinFailCall(call, status, skip); }

// skip selects which matching call fails: skip 0 the first, skip 1 the second; so the second
// cuEventCreate is the GPU sync object's import and the second 4096 + 4096 - 1 byte new[] is the
// second semaphore block.
const BindFault bindFaults[] = {
    {"RequiredConstants", [] { failDriverCall("cuDeviceGetAttribute", CUDA_ERROR_UNKNOWN, 0); }, GDTX_DVP_ERROR,
     "GDTX_DVP_ERROR <- DVP_STATUS_ERROR[-1] @ GDTX::GDTXBindPair[n] : Unable to get the required CUDA buffer "
     "constants.\n"},
    {"HostRegistration", [] { failDriverCall("cuMemHostRegister_v2", CUDA_ERROR_OUT_OF_MEMORY, 0); },
     GDTX_DVP_ERROR,
     "GDTX_DVP_ERROR <- DVP_STATUS_INVALID_PARAMETER[1] @ GDTX::GDTXBindPair[n] : Failed to bind the DVP buffer "
     "handle for the system buffer to the CUDA context.\n"},
    // The second context query of a bind is the device pointer's.
    {"DevicePointer", [] { failDriverCall("cuCtxGetDevice", CUDA_ERROR_INVALID_CONTEXT, 1); }, GDTX_DVP_ERROR,
     "GDTX_DVP_ERROR <- DVP_STATUS_INVALID_DEVICE[4] @ GDTX::GDTXBindPair[n] : Failed to create the GPU CUDA device "
     "handles.\n"},
    {"FirstSemaphoreBlock", [] { failNewArray(semaphoreBlockBytes, 0); }, GDTX_OUT_OF_MEMORY,
     "GDTX_OUT_OF_MEMORY @ GDTX::GDTXBindPair[n] : Failed to allocate the DVP semaphore memory : std::bad_alloc.\n"},
    {"SecondSemaphoreBlock", [] { failNewArray(semaphoreBlockBytes, 1); }, GDTX_OUT_OF_MEMORY,
     "GDTX_OUT_OF_MEMORY @ GDTX::GDTXBindPair[n] : Failed to allocate the DVP semaphore memory : std::bad_alloc.\n"},
    {"SystemSyncObject", [] { failDriverCall("cuEventCreate", CUDA_ERROR_OUT_OF_MEMORY, 0); }, GDTX_DVP_ERROR,
     "GDTX_DVP_ERROR @ GDTX::GDTXBindPair[n] : DVP system synchronization object import failed.\n"},
    {"GpuSyncObject", [] { failDriverCall("cuEventCreate", CUDA_ERROR_OUT_OF_MEMORY, 1); }, GDTX_DVP_ERROR,
     "GDTX_DVP_ERROR @ GDTX::GDTXBindPair[n] : DVP GPU synchronization object import failed.\n"},
};

class BindFailing : public GdtxTest, public ::testing::WithParamInterface<BindFault> {};

// The fixture checks that no handle, registration or allocation is left.
TEST_P(BindFailing, LeavesNothingRegisteredAndTheRecordUnwritten)
{
    std::vector<unsigned char> host(frameBytes);
    CUdeviceptr device = 0;
    ASSERT_EQ(cuMemAlloc(&device, frameBytes), CUDA_SUCCESS);
    GDTXBufferPair pair{};
    // Armed after the test's own cuMemAlloc, so only a call made by the bind can hit the fault.
    GetParam().arm();
    EXPECT_EQ(GDTXBindPair(&pair, host.data(), device, width, height, 8), GetParam().status);
    EXPECT_EQ(reports(), std::vector<std::string>{GetParam().line});
    EXPECT_TRUE(isZero(pair));
    EXPECT_EQ(cuMemFree(device), CUDA_SUCCESS);
}

// Each instance is named after its name field.
INSTANTIATE_TEST_SUITE_P(Gdtx, BindFailing, ::testing::ValuesIn(bindFaults),
                         [](const auto& info) { return std::string(info.param.name); });

struct SetFault {
    const char* name;
    const char* call;
    unsigned skip;
    GDTXStatus status;
    const char* line;
};

// With four pairs, skip 1 on cuMemAlloc_v2 fails device buffer 1 ("1 of 4"), and skip 2 on host
// registration fails the third bind, after two pairs are fully bound.
const SetFault setFaults[] = {
    {"SystemBuffers", "cuDeviceGetAttribute", 0, GDTX_DVP_ERROR,
     "GDTX_DVP_ERROR <- DVP_STATUS_ERROR[-1] @ GDTX::GDTXSysBuffersAlloc[n] : Unable to get the required CUDA buffer "
     "constants.\n"},
    {"SecondDeviceBuffer", "cuMemAlloc_v2", 1, GDTX_CUDA_ERROR,
     "rc = GDTX_CUDA_ERROR @ GDTX::GDTXAllocAndBindPairs[n] : Failed to allocate CUDA buffer 1 of 4, size = "
     "2048-byte.\n"},
    {"ThirdBind", "cuMemHostRegister_v2", 2, GDTX_DVP_ERROR,
     "GDTX_DVP_ERROR <- DVP_STATUS_INVALID_PARAMETER[1] @ GDTX::GDTXBindPair[n] : Failed to bind the DVP buffer "
     "handle for the system buffer to the CUDA context.\n"},
};

class AllocAndBindFailing : public GdtxTest, public ::testing::WithParamInterface<SetFault> {};

// A second release of anything would be reported; the fixture sees the leaks.
TEST_P(AllocAndBindFailing, ReleasesEverythingItObtainedExactlyOnce)
{
    void* sys[4] = {};
    GDTXBufferPair pairs[4] = {};
    // Every fault in the table is injected as out-of-memory; only the call and skip differ.
    cudaStandinFailCall(GetParam().call, CUDA_ERROR_OUT_OF_MEMORY, GetParam().skip);
    EXPECT_EQ(GDTXAllocAndBindPairs(sys, pairs, width, height, 8, 4, nullptr), GetParam().status);
    EXPECT_EQ(reports(), std::vector<std::string>{GetParam().line});
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(sys[i], nullptr) << "entry " << i;
        EXPECT_TRUE(isZero(pairs[i])) << "pair " << i;
    }
    // Beyond the fixture's allocation count, no device bytes may remain in use.
    EXPECT_EQ(cudaStandinDeviceBytesInUse(), 0u);
}

INSTANTIATE_TEST_SUITE_P(Gdtx, AllocAndBindFailing, ::testing::ValuesIn(setFaults),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(GdtxTest, AFailedSetIsUndoneFromTheLastBoundPairBackwards)
{
    void* sys[4] = {};
    GDTXBufferPair pairs[4] = {};
    // Skip 2 fails the bind of pair 2, so pairs 0 and 1 are bound when the undo starts.
    cudaStandinFailCall("cuMemHostRegister_v2", CUDA_ERROR_OUT_OF_MEMORY, 2);
    cudaStandinFailCall("cuMemFree_v2", CUDA_ERROR_UNKNOWN, 0);  // the first release of the undo
    EXPECT_EQ(GDTXAllocAndBindPairs(sys, pairs, width, height, 8, 4, nullptr), GDTX_DVP_ERROR);
    // The bind failure is reported first, then the failed release; that failure names index 1, the
    // last bound pair, which shows the undo runs backwards from it.
    ASSERT_EQ(reports().size(), 2u);
    EXPECT_EQ(reports()[1], "rc = GDTX_CUDA_ERROR @ GDTX::GDTXAllocAndBindPairs[n] : Failed to release the device "
                            "buffer at index 1. Proceeding anyway.\n");
    EXPECT_EQ(pairs[0].devBuffer, 0u);
    EXPECT_EQ(pairs[2].devBuffer, 0u);
    // The pair whose release failed keeps its device pointer, and the test frees it so the
    // fixture's leak check passes.
    ASSERT_NE(pairs[1].devBuffer, 0u) << "the buffer that could not be released is kept for the caller";
    EXPECT_EQ(cuMemFree(pairs[1].devBuffer), CUDA_SUCCESS);
}

TEST_F(GdtxTest, BreakAndFreePairsCarriesOnPastWhatItCannotRelease)
{
    void* sys[1] = {};
    GDTXBufferPair pairs[2] = {};
    ASSERT_EQ(GDTXAllocAndBindPairs(sys, pairs, width, height, 8, 1, nullptr), 0u);
    // A pair over memory GDTX did not allocate: its system buffer is not GDTX's to release.
    std::vector<unsigned char> foreign(frameBytes);
    CUdeviceptr device = 0;
    ASSERT_EQ(cuMemAlloc(&device, frameBytes), CUDA_SUCCESS);
    // Pair 1 is bound over the test's own memory, so breaking and freeing it must not release its
    // system buffer.
    ASSERT_EQ(GDTXBindPair(&pairs[1], foreign.data(), device, width, height, 8), 0u);

    cudaStandinFailCall("cuMemFree_v2", CUDA_ERROR_UNKNOWN, 0);
    // Both failures are reported and skipped, and the call still returns 0.
    EXPECT_EQ(GDTXBreakAndFreePairs(pairs, 2), 0u);
    EXPECT_EQ(reports(), (std::vector<std::string>{
                             "rc = GDTX_CUDA_ERROR @ GDTX::GDTXBreakAndFreePairs[n] : Failed to release the device "
                             "buffer at index 0. Proceeding anyway.\n",
                             "rc = GDTX_SYSTEM_ERROR @ GDTX::GDTXBreakAndFreePairs[n] : Failed to release the system "
                             "buffer at index 1. Proceeding anyway.\n"}));
    // Pair 0 loses its system buffer but keeps the device pointer whose release failed; pair 1
    // loses its device buffer but keeps the foreign system buffer.
    EXPECT_EQ(pairs[0].sysBuffer, nullptr);
    EXPECT_EQ(pairs[1].devBuffer, 0u);
    EXPECT_EQ(pairs[1].sysBuffer, foreign.data());
    EXPECT_EQ(cuMemFree(pairs[0].devBuffer), CUDA_SUCCESS);

    // Breaking the same records again frees nothing twice.
    EXPECT_EQ(GDTXBreakPair(&pairs[0]), 0u);
    EXPECT_EQ(GDTXBreakPair(&pairs[1]), 0u);
}

TEST_F(GdtxTest, SysBuffersFreeReportsWhatItCannotReleaseAndKeepsIt)
{
    void* allocated[2] = {};
    // Both allocations succeed so that the array below mixes two GDTX buffers, a foreign pointer
    // and a null entry.
    ASSERT_EQ(GDTXSysBuffersAlloc(allocated, width, height, 8, 2, nullptr), 0u);
    int notABuffer = 0;
    void* sys[4] = {allocated[0], &notABuffer, allocated[1], nullptr};
    // Released entries are nulled, the foreign pointer is reported and kept, and the null entry is
    // passed over without a report; the call still returns 0.
    EXPECT_EQ(GDTXSysBuffersFree(sys, 4), 0u);
    EXPECT_EQ(reports(), std::vector<std::string>{"err = GDTX_SYSTEM_ERROR @ GDTX::GDTXSysBuffersFree[n] : Failed to "
                                                  "release the buffer at index 1. Proceeding anyway.\n"});
    EXPECT_EQ(sys[0], nullptr);
    EXPECT_EQ(sys[1], &notABuffer);
    EXPECT_EQ(sys[2], nullptr);

    // A buffer released already is reported too, never unmapped again.
    EXPECT_EQ(GDTXSysBuffersFree(allocated, 1), 0u);
    EXPECT_EQ(reports().size(), 2u);
}

} // namespace
