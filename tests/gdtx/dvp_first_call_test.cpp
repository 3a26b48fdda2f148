// The layer starts on the first call of any of its functions, once; a failed start is
// reported and retried by the next call. Alone in its program, so that the first call
// here is the process's first.
#include <gtest/gtest.h>

#include <string>

#include "cuda_standin/control.h"
#include "dvp/dvp_api.h"
#include "kelmora_cuda.h"
#include "stderr_capture.h"

namespace {

int occurrences(const std::string& text, const std::string& line)
{
    int n = 0;
    for (auto at = text.find(line); at != std::string::npos; at = text.find(line, at + line.size()))
        ++n;
    return n;
}

TEST(DvpFirstCall, StartsTheLayerOnceAndRetriesAFailedStart)
{
    ASSERT_EQ(cudaSetDevice(0), cudaSuccess);
    cudaStandinFailCall("cuInit", CUDA_ERROR_UNKNOWN, 0);
    StderrCapture err;
    EXPECT_EQ(dvpInitCUDAContext(DVP_DEVICE_FLAGS_SHARE_APP_CONTEXT), DVP_STATUS_ERROR);
    EXPECT_EQ(dvpInitCUDAContext(DVP_DEVICE_FLAGS_SHARE_APP_CONTEXT), DVP_STATUS_OK);
    std::uint32_t major = 0, minor = 0;
    EXPECT_EQ(dvpGetLibrayVersion(&major, &minor), DVP_STATUS_OK);
    EXPECT_EQ(dvpCloseCUDAContext(), DVP_STATUS_OK);
    const std::string text = err.text();
    EXPECT_EQ(occurrences(text, "DVP_ERROR: cuInit failed with CUDA error 999\n"), 1) << text;
    EXPECT_EQ(occurrences(text, "DVP_ERROR: Initialization failed\n"), 1) << text;
    EXPECT_EQ(occurrences(text, "DVP_WARNING: Running legacy initilization, driver update recommended\n"), 1) << text;
    EXPECT_EQ(occurrences(text, "DVP_WARNING: Running in CUDA only mode\n"), 1) << text;
}

} // namespace
