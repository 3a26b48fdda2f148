/*
 * Helpers shared by the GDTX tests: the process's locked-memory total, masking of line numbers in
 * reports, a probe for host registration, and the GdtxTest set-up and tear-down that reset the
 * driver, start and stop GDTX and check for leaks.
 */
#include "gdtx_fixture.h"

#include <cstdio>
#include <regex>

// Parses the "VmLck:" line in kB; a missing file or missing line gives 0.
std::size_t lockedBytes()
{
    std::FILE* status = std::fopen("/proc/self/status", "r");
    char line[256];
    unsigned long kib = 0;
    while (status && std::fgets(line, sizeof line, status))
        if (std::sscanf(line, "VmLck: %lu kB", &kib) == 1)
            break;
    if (status)
        std::fclose(status);
    return std::size_t{kib} * 1024;
}

std::string withoutLineNumber(const std::string& line)
{
    // For example "@ GDTX::GDTXInit[123] : " becomes "@ GDTX::GDTXInit[n] : ".
    static const std::regex location(R"((@ GDTX::\w+)\[\d+\] : )");
    return std::regex_replace(line, location, "$1[n] : ");
}

bool isRegistered(void* p, std::size_t size)
{
    // Probes by trying to register with flags 0; a success means the range was free, so it is
    // undone at once, and any error other than already-registered counts as not registered.
    const CUresult r = cuMemHostRegister(p, size, 0);
    if (r == CUDA_SUCCESS)
        cuMemHostUnregister(p);
    return r == CUDA_ERROR_HOST_MEMORY_ALREADY_REGISTERED;
}

void GdtxTest::SetUp()
{
    cudaStandinReset();
    ASSERT_EQ(cudaSetDevice(0), cudaSuccess);
    // Starts the DVP layer too, before any test arms a driver fault.
    ASSERT_EQ(GDTXInit(0), 0u);
    // Taken after GDTXInit, so only locks made during the test itself are counted.
    lockedAtStart_ = lockedBytes();
}

void GdtxTest::TearDown()
{
    // A result of OK would mean a frame was still open, and this call also closes it.
    EXPECT_EQ(dvpEnd(), DVP_STATUS_INVALID_OPERATION) << "a copy frame was left open (now closed)";
    EXPECT_EQ(GDTXDeinit(), 0u);
    EXPECT_EQ(dvp::liveHandleCount(), 0u) << "DVP buffers or sync objects left behind";
    EXPECT_EQ(cudaStandinLiveAllocations(), 0u) << "device memory left behind";
    EXPECT_EQ(cudaStandinRegisteredHostRanges(), 0u) << "host memory left registered";
    EXPECT_EQ(lockedBytes(), lockedAtStart_) << "system buffers left locked";
    cudaStandinReset();
}

std::vector<std::string> GdtxTest::reports() const
{
    std::vector<std::string> masked;
    for (const std::string& line : debug_.lines())
        masked.push_back(withoutLineNumber(line));
    return masked;
}
