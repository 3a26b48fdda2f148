// Every refusal returns its status and sends exactly its line, before anything is
// allocated or registered, and leaves the caller's arrays as they were.
#include <cstring>
#include <functional>

#include "gdtx_fixture.h"
#include "pixel_format.h"

namespace {

// Zero-initialised outputs; after each call they are compared bytewise with a fresh Arrays to
// prove nothing was written.
struct Arrays {
    void* sys[2] = {};
    GDTXBufferPair pairs[2] = {};
};

struct Refusal {
    const char* name;
    std::function<GDTXStatus(Arrays&)> call;
    GDTXStatus status;
    const char* line;  // "" for none
};

// Only its address is used, as a non-null params pointer.
int someParams;
// A non-null host pointer and a nonzero device value that pass the null checks; every case using
// them is refused on a later check.
void* const someHost = &someParams;
const unsigned long long someDevice = 0x10000;

// The cases fix the order of checks: AllocZeroCountBeforeParams and AllocAndBindZeroCount pass
// both a zero count and params, yet get the zero-count line; BreakAndFreeZeroCount passes null
// pairs with count 0 and gets status 0 with no report.
const Refusal refusals[] = {
    {"InitFlags", [](Arrays&) { return GDTXInit(0x2A); }, GDTX_INVALID_PARAMETER,
     "GDTX_INVALID_PARAMETER @ GDTX::GDTXInit[n] : Bad initialization flags (0x2a).\n"},
    {"AllocNullArray", [](Arrays&) { return GDTXSysBuffersAlloc(nullptr, 64, 32, 8, 2, nullptr); },
     GDTX_INVALID_HANDLE,
     "GDTX_INVALID_HANDLE @ GDTX::GDTXSysBuffersAlloc[n] : The sysBufArray reference is a null pointer.\n"},
    {"AllocZeroCountBeforeParams", [](Arrays& a) { return GDTXSysBuffersAlloc(a.sys, 64, 32, 8, 0, &someParams); },
     GDTX_INVALID_PARAMETER,
     "GDTX_INVALID_PARAMETER @ GDTX::GDTXSysBuffersAlloc[n] : Cannot allocate a set of zero buffers.\n"},
    {"AllocParams", [](Arrays& a) { return GDTXSysBuffersAlloc(a.sys, 64, 32, 8, 2, &someParams); },
     GDTX_INVALID_PARAMETER,
     "GDTX_INVALID_PARAMETER @ GDTX::GDTXSysBuffersAlloc[n] : No extra parameters are currently supported, so the "
     "params argument should be a null pointer.\n"},
    {"AllocZeroWidth", [](Arrays& a) { return GDTXSysBuffersAlloc(a.sys, 0, 32, 8, 2, nullptr); },
     GDTX_INVALID_PARAMETER,
     "GDTX_INVALID_PARAMETER @ GDTX::get_size_parameters[n] : The specified buffer dimensions (0 x 32) are "
     "invalid.\n"},
    {"AllocBitDepth11", [](Arrays& a) { return GDTXSysBuffersAlloc(a.sys, 64, 32, 11, 2, nullptr); },
     GDTX_INVALID_PARAMETER,
     "GDTX_INVALID_PARAMETER @ GDTX::get_size_parameters[n] : The specified bit-depth parameter value (11) is "
     "unsupported.\n"},
    // 65536 x 65536 bytes is 0 in 32 bits: a buffer that small would be overrun.
    {"AllocSizeBeyond32Bits", [](Arrays& a) { return GDTXSysBuffersAlloc(a.sys, 65536, 65536, 8, 2, nullptr); },
     GDTX_INVALID_PARAMETER,
     "GDTX_INVALID_PARAMETER @ GDTX::get_size_parameters[n] : The specified buffer dimensions (65536 x 65536) are "
     "invalid.\n"},
    {"FreeNullArray", [](Arrays&) { return GDTXSysBuffersFree(nullptr, 2); }, GDTX_INVALID_HANDLE,
     "GDTX_INVALID_HANDLE @ GDTX::GDTXSysBuffersFree[n] : The sysBufArray reference is a null pointer.\n"},
    {"BindNullPair", [](Arrays&) { return GDTXBindPair(nullptr, someHost, someDevice, 64, 32, 8); },
     GDTX_INVALID_HANDLE, "GDTX_INVALID_HANDLE @ GDTX::GDTXBindPair[n] : pBufPair cannot be a null pointer.\n"},
    {"BindNullSystemBuffer", [](Arrays& a) { return GDTXBindPair(&a.pairs[0], nullptr, someDevice, 64, 32, 8); },
     GDTX_INVALID_BUFFER,
     "GDTX_INVALID_BUFFER @ GDTX::GDTXBindPair[n] : The system buffer was specified to null-pointer.\n"},
    {"BindNullDeviceBuffer", [](Arrays& a) { return GDTXBindPair(&a.pairs[0], someHost, 0, 64, 32, 8); },
     GDTX_INVALID_BUFFER,
     "GDTX_INVALID_BUFFER @ GDTX::GDTXBindPair[n] : The device buffer was specified to null-pointer.\n"},
    {"BindZeroHeight", [](Arrays& a) { return GDTXBindPair(&a.pairs[0], someHost, someDevice, 64, 0, 8); },
     GDTX_INVALID_PARAMETER,
     "GDTX_INVALID_PARAMETER @ GDTX::get_size_parameters[n] : The specified buffer dimensions (64 x 0) are "
     "invalid.\n"},
    {"BindBitDepth13", [](Arrays& a) { return GDTXBindPair(&a.pairs[0], someHost, someDevice, 64, 32, 13); },
     GDTX_INVALID_PARAMETER,
     "GDTX_INVALID_PARAMETER @ GDTX::get_size_parameters[n] : The specified bit-depth parameter value (13) is "
     "unsupported.\n"},
    {"BreakNullPair", [](Arrays&) { return GDTXBreakPair(nullptr); }, GDTX_INVALID_HANDLE,
     "GDTX_INVALID_HANDLE @ GDTX::GDTXBreakPair[n] : pBufPair cannot be a null pointer.\n"},
    {"AllocAndBindNullArray", [](Arrays& a) { return GDTXAllocAndBindPairs(nullptr, a.pairs, 64, 32, 8, 2, nullptr); },
     GDTX_INVALID_HANDLE,
     "GDTX_INVALID_HANDLE @ GDTX::GDTXAllocAndBindPairs[n] : sysBufArray cannot be a null pointer.\n"},
    {"AllocAndBindNullPairs", [](Arrays& a) { return GDTXAllocAndBindPairs(a.sys, nullptr, 64, 32, 8, 2, nullptr); },
     GDTX_INVALID_HANDLE,
     "GDTX_INVALID_HANDLE @ GDTX::GDTXAllocAndBindPairs[n] : pBufPairs cannot be a null pointer.\n"},
    {"AllocAndBindZeroCount",
     [](Arrays& a) { return GDTXAllocAndBindPairs(a.sys, a.pairs, 64, 32, 8, 0, &someParams); },
     GDTX_INVALID_PARAMETER,
     "GDTX_INVALID_PARAMETER @ GDTX::GDTXAllocAndBindPairs[n] : Cannot allocate a set of zero buffers.\n"},
    {"AllocAndBindBitDepth11", [](Arrays& a) { return GDTXAllocAndBindPairs(a.sys, a.pairs, 64, 32, 11, 2, nullptr); },
     GDTX_INVALID_PARAMETER,
     "GDTX_INVALID_PARAMETER @ GDTX::get_size_parameters[n] : The specified bit-depth parameter value (11) is "
     "unsupported.\n"},
    // The params check is the system buffers' own.
    {"AllocAndBindParams",
     [](Arrays& a) { return GDTXAllocAndBindPairs(a.sys, a.pairs, 64, 32, 8, 2, &someParams); },
     GDTX_INVALID_PARAMETER,
     "GDTX_INVALID_PARAMETER @ GDTX::GDTXSysBuffersAlloc[n] : No extra parameters are currently supported, so the "
     "params argument should be a null pointer.\n"},
    {"BreakAndFreeNullPairs", [](Arrays&) { return GDTXBreakAndFreePairs(nullptr, 2); }, GDTX_INVALID_HANDLE,
     "GDTX_INVALID_HANDLE @ GDTX::GDTXBreakAndFreePairs[n] : pBufPairs cannot be a null pointer.\n"},
    {"BreakAndFreeZeroCount", [](Arrays&) { return GDTXBreakAndFreePairs(nullptr, 0); }, 0, ""},
    {"Sys2DevNullPair", [](Arrays&) { return GDTXSys2Dev(nullptr, nullptr); }, GDTX_INVALID_HANDLE,
     "GDTX_INVALID_HANDLE @ GDTX::GDTXSys2Dev[n] : pBufPair cannot be a null pointer.\n"},
    {"Dev2SysNullPair", [](Arrays&) { return GDTXDev2Sys(nullptr, nullptr); }, GDTX_INVALID_HANDLE,
     "GDTX_INVALID_HANDLE @ GDTX::GDTXDev2Sys[n] : pBufPair cannot be a null pointer.\n"},
};

class Refusals : public GdtxTest, public ::testing::WithParamInterface<Refusal> {};

TEST_P(Refusals, ReturnTheirStatusAndSendExactlyTheirLine)
{
    // Runs the refusal on fresh arrays inside the fixture, so the leak checks also prove nothing
    // was allocated or registered.
    const Refusal& r = GetParam();
    Arrays arrays;
    EXPECT_EQ(r.call(arrays), r.status);
    // An empty line string means no report is expected at all.
    const std::vector<std::string> expected = *r.line ? std::vector<std::string>{r.line} : std::vector<std::string>{};
    EXPECT_EQ(reports(), expected);
    const Arrays untouched;
    EXPECT_EQ(std::memcmp(&arrays, &untouched, sizeof arrays), 0) << "the caller's arrays were written";
}

INSTANTIATE_TEST_SUITE_P(Gdtx, Refusals, ::testing::ValuesIn(refusals),
                         [](const auto& info) { return std::string(info.param.name); });

// Expected results of get_size_parameters for one bit depth.
struct Format {
    std::uint32_t bitDepth, bytesPerPixel, size;
    DVPBufferTypes type;
};

TEST(PixelFormats, BitDepthsGiveTheirBytesSizeAndElementType)
{
    // 2048 x 1024 is 2,097,152 pixels, and size is pixels times bytes per pixel: at 48 bits that
    // is 6 x 2,097,152 = 12,582,912. The 10, 12 and 48-bit depths use short elements and the
    // others use bytes.
    const Format formats[] = {
        {8, 1, 2'097'152, DVP_UNSIGNED_BYTE},   {10, 2, 4'194'304, DVP_UNSIGNED_SHORT},
        {12, 2, 4'194'304, DVP_UNSIGNED_SHORT}, {24, 3, 6'291'456, DVP_UNSIGNED_BYTE},
        {32, 4, 8'388'608, DVP_UNSIGNED_BYTE},  {48, 6, 12'582'912, DVP_UNSIGNED_SHORT},
    };
    DebugCapture quiet;
    for (const Format& f : formats) {
        gdtx::SizeParameters p{};
        ASSERT_EQ(gdtx::get_size_parameters(2048, 1024, f.bitDepth, &p), 0u) << "bit depth " << f.bitDepth;
        EXPECT_EQ(p.bytesPerPixel, f.bytesPerPixel) << "bit depth " << f.bitDepth;
        EXPECT_EQ(p.size, f.size) << "bit depth " << f.bitDepth;
        EXPECT_EQ(p.type, f.type) << "bit depth " << f.bitDepth;
    }
    gdtx::SizeParameters p{};
    // 40000 x 40000 x 6 bytes does not fit in 32 bits.
    EXPECT_EQ(gdtx::get_size_parameters(40000, 40000, 48, &p), GDTX_INVALID_PARAMETER);
    EXPECT_EQ(quiet.lines().size(), 1u);
}

} // namespace
