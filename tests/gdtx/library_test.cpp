// libGDTX.so as the capture program links it.
#include <gtest/gtest.h>

#include <dlfcn.h>

#include <cstring>

#include "debug_capture.h"
#include "gdtx/gdtx.h"
#include "kelmora_cuda.h"
#include "stderr_capture.h"

namespace {

// The names callers bind to; a rename or a hidden symbol breaks them.
const char* const exportedNames[] = {
    "GDTXInit", "GDTXDeinit", "GDTXSysBuffersAlloc", "GDTXSysBuffersFree", "GDTXBindPair", "GDTXBreakPair",
    "GDTXAllocAndBindPairs", "GDTXBreakAndFreePairs", "GDTXSys2Dev", "GDTXDev2Sys",
    "dvpInitCUDAContext", "dvpCloseCUDAContext", "dvpGetRequiredConstantsCUDACtx", "dvpCreateBuffer",
    "dvpDestroyBuffer", "dvpBindToCUDACtx", "dvpUnbindFromCUDACtx", "dvpCreateGPUCUDADevicePtr", "dvpFreeBuffer",
    "dvpImportSyncObject", "dvpFreeSyncObject", "dvpBegin", "dvpMemcpy", "dvpEnd",
    "dvpSyncObjClientWaitPartial", "dvpSyncObjClientWaitComplete", "dvpSyncObjCompletion", "dvpGetLibrayVersion",
    "dvpInitGLContext", "dvpCloseGLContext", "dvpBindToGLCtx", "dvpUnbindFromGLCtx", "dvpCreateGPUBufferGL",
    "dvpCreateGPUTextureGL", "dvpGetRequiredConstantsGLCtx", "dvpInitD3D9Device", "dvpCloseD3D10Device",
    "dvpBindToD3D11Device", "dvpUnbindFromD3D9Device", "dvpCreateGPUD3D10Resource",
    "dvpGetRequiredConstantsD3D11Device", "dvpCreateGPUCUDAArray", "dvpMemcpy2D", "dvpMemcpyLined", "dvpMemcpyCuda",
    "dvpMemcpy2DCuda", "dvpMapBufferWaitDVP", "dvpMapBufferEndDVP", "dvpMapBufferWaitAPI", "dvpMapBufferEndAPI",
    "dvpMapBufferWaitCUDAStream", "dvpMapBufferEndCUDAStream",
};

TEST(GdtxLibrary, ExportsEveryFunctionUnderItsName)
{
    // RTLD_NOLOAD returns a handle only if the library is already loaded, so a null means the test
    // program is not linked against it.
    void* library = dlopen("libGDTX.so", RTLD_NOW | RTLD_NOLOAD);
    ASSERT_NE(library, nullptr) << "linked, so loaded already";
    for (const char* name : exportedNames)
        EXPECT_NE(dlsym(library, name), nullptr) << name;
    // Drops only the extra reference taken by this dlopen.
    dlclose(library);
}

#if defined(KELMORA_CUDA)

TEST(GdtxLibrary, WithoutADriverEveryCallFailsCleanly)
{
    // If a real driver can be loaded, the no-driver path cannot be exercised, so the test is
    // skipped.
    if (void* driver = dlopen("libcuda.so.1", RTLD_NOW)) {
        dlclose(driver);
        GTEST_SKIP() << "a CUDA driver is installed here";
    }
    DebugCapture debug;
    StderrCapture err;
    void* sys[2] = {};
    GDTXBufferPair pairs[2] = {};
    EXPECT_EQ(GDTXInit(0), GDTX_DVP_ERROR);
    EXPECT_EQ(GDTXAllocAndBindPairs(sys, pairs, 64, 32, 8, 2, nullptr), GDTX_DVP_ERROR);
    EXPECT_EQ(GDTXDeinit(), GDTX_DVP_ERROR);
    // The failed allocation must leave the caller's array untouched.
    EXPECT_EQ(sys[0], nullptr);
    const std::vector<std::string> lines = debug.lines();
    // Three report lines are expected, the first from GDTXInit.
    ASSERT_EQ(lines.size(), 3u);
    // rfind(..., 0) == 0 tests for a prefix; the bracketed line number varies, so the text after
    // it is searched for separately.
    EXPECT_EQ(lines[0].rfind("GDTX_DVP_ERROR <- DVP_STATUS_ERROR[-1] @ GDTX::GDTXInit[", 0), 0u) << lines[0];
    EXPECT_NE(lines[0].find("] : DVP CUDA context initialization error.\n"), std::string::npos) << lines[0];
    const std::string text = err.text();
    EXPECT_NE(text.find("DVP_ERROR: Unable to load the CUDA driver (libcuda.so.1"), std::string::npos) << text;
    EXPECT_NE(text.find("DVP_ERROR: Initialization failed\n"), std::string::npos) << text;
}

#else

// The library finds the stand-in driver beside itself and moves a frame.
TEST(GdtxLibrary, LoadsTheDriverBesideItAndMovesAFrame)
{
    // A current device is needed before GDTXInit, as in the fixture's SetUp.
    ASSERT_EQ(cudaSetDevice(0), cudaSuccess);
    DebugCapture debug;
    ASSERT_EQ(GDTXInit(0), 0u);
    void* sys[1] = {};
    GDTXBufferPair pair{};
    // 32 x 16 pixels at 8 bits is 512 bytes, the span filled and read back below.
    ASSERT_EQ(GDTXAllocAndBindPairs(sys, &pair, 32, 16, 8, 1, nullptr), 0u);
    std::memset(sys[0], 0x5A, 512);
    EXPECT_EQ(GDTXSys2Dev(&pair, nullptr), 0u);
    unsigned char back[512] = {};
    ASSERT_EQ(cudaMemcpy(back, reinterpret_cast<void*>(pair.devBuffer), 512, cudaMemcpyDeviceToHost), cudaSuccess);
    EXPECT_EQ(back[0], 0x5A);
    EXPECT_EQ(back[511], 0x5A);
    EXPECT_EQ(GDTXBreakAndFreePairs(&pair, 1), 0u);
    EXPECT_EQ(GDTXDeinit(), 0u);
    // A successful run reports nothing.
    EXPECT_TRUE(debug.lines().empty());
}

#endif

} // namespace
