// The system buffers and the process's memory locking limit. Each case runs in a
// child process of its own, which may lower its limits and drop the privileges that
// lift them (CAP_IPC_LOCK, CAP_SYS_RESOURCE) without touching the test program's;
// so the cases behave the same run as root or not.
#include <linux/capability.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <initializer_list>

#include "gdtx_fixture.h"

namespace {

void dropLockPrivileges()
{
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3] = {};
    syscall(SYS_capget, &header, data);
    for (int cap : {CAP_IPC_LOCK, CAP_SYS_RESOURCE}) {
        data[CAP_TO_INDEX(cap)].effective &= ~CAP_TO_MASK(cap);
        data[CAP_TO_INDEX(cap)].permitted &= ~CAP_TO_MASK(cap);
    }
    syscall(SYS_capset, &header, data);
}

void setLimit(int resource, rlim_t soft, rlim_t hard)
{
    const rlimit limit{soft, hard};
    if (setrlimit(resource, &limit) != 0) {
        std::perror("setrlimit");
        std::_Exit(2);
    }
}

rlim_t softMemlock()
{
    rlimit limit{};
    getrlimit(RLIMIT_MEMLOCK, &limit);
    return limit.rlim_cur;
}

// Ends the child: 0 when every check held, else the first failed check on stderr.
#define CHILD_CHECK(condition)                                                                                     \
    if (!(condition)) {                                                                                            \
        std::fprintf(stderr, "failed: %s\n", #condition);                                                          \
        std::_Exit(1);                                                                                             \
    }

// AddressSanitizer turns mlock into a no-op: nothing shows as locked then.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool locksShow = false;
#else
constexpr bool locksShow = true;
#endif

constexpr std::uint32_t width = 256, height = 256;  // 64 KiB per 8-bit buffer

class SysBuffers : public GdtxTest {
protected:
    void SetUp() override
    {
        GTEST_FLAG_SET(death_test_style, "threadsafe");
        GdtxTest::SetUp();
    }
};

TEST_F(SysBuffers, RaiseTheSoftLimitAsFarAsTheLocksNeedAndNoFurther)
{
    EXPECT_EXIT(
        {
            dropLockPrivileges();
            setLimit(RLIMIT_MEMLOCK, 0, 3 * 65536);
            // Set up and torn down again and again, as sessions are: never beyond the hard limit.
            for (int session = 0; session < 3; ++session) {
                void* sys[3] = {};
                CHILD_CHECK(GDTXSysBuffersAlloc(sys, width, height, 8, 3, nullptr) == 0);
                CHILD_CHECK(!locksShow || lockedBytes() == 3 * 65536);
                CHILD_CHECK(softMemlock() == 3 * 65536);
                static_cast<unsigned char*>(sys[2])[65535] = 1;  // whole buffers, writable
                CHILD_CHECK(GDTXSysBuffersFree(sys, 3) == 0);
                CHILD_CHECK(lockedBytes() == 0);
            }
            CHILD_CHECK(reports().empty());
            std::_Exit(0);
        },
        ::testing::ExitedWithCode(0), "");
}

TEST_F(SysBuffers, ALimitThatCannotBeRaisedFailsBeforeAnythingIsAllocated)
{
    EXPECT_EXIT(
        {
            dropLockPrivileges();
            setLimit(RLIMIT_MEMLOCK, 0, 65536);
            void* sys[2] = {};
            CHILD_CHECK(GDTXSysBuffersAlloc(sys, width, height, 8, 2, nullptr) == GDTX_SYSTEM_ERROR);
            CHILD_CHECK(reports() == std::vector<std::string>{"GDTX_SYSTEM_ERROR @ GDTX::GDTXSysBuffersAlloc[n] : "
                                                              "Failed to set an expanded process working set "
                                                              "size.\n"});
            CHILD_CHECK(sys[0] == nullptr && sys[1] == nullptr);
            CHILD_CHECK(lockedBytes() == 0);
            std::_Exit(0);
        },
        ::testing::ExitedWithCode(0), "");
}

TEST_F(SysBuffers, AFailedMappingReleasesTheBuffersMappedBeforeIt)
{
    EXPECT_EXIT(
        {
            // Address space for two more buffers and a half, no more.
            std::FILE* status = std::fopen("/proc/self/status", "r");
            char line[256];
            unsigned long vmKib = 0;
            while (status && std::fgets(line, sizeof line, status) && std::sscanf(line, "VmSize: %lu kB", &vmKib) != 1) {
            }
            std::fclose(status);
            setLimit(RLIMIT_AS, vmKib * 1024 + 5 * 65536 / 2, RLIM_INFINITY);
            void* sys[4] = {};
            CHILD_CHECK(GDTXSysBuffersAlloc(sys, width, height, 8, 4, nullptr) == GDTX_SYSTEM_ERROR);
            CHILD_CHECK(reports() == std::vector<std::string>{"GDTX_SYSTEM_ERROR @ GDTX::GDTXSysBuffersAlloc[n] : "
                                                              "Failed to allocate and lock an acquisition buffer.\n"});
            CHILD_CHECK(sys[0] == nullptr && sys[1] == nullptr && sys[2] == nullptr && sys[3] == nullptr);
            CHILD_CHECK(lockedBytes() == 0);
            std::_Exit(0);
        },
        ::testing::ExitedWithCode(0), "");
}

} // namespace
