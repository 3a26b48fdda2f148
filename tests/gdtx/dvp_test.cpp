// The DVP layer on its own: contexts, buffer kinds and registration, sync objects,
// and copies framed per thread.
#include <algorithm>
#include <memory>
#include <thread>
#include <vector>

#include "gdtx_fixture.h"

namespace {

// Size of every fixture buffer: both host vectors, the device allocation and each system buffer
// descriptor use it, so any copy of up to this many bytes at offset 0 stays in range.
constexpr std::uint32_t bufferBytes = 4096;

struct alignas(4096) Semaphore {
    std::uint32_t word = 0;
};

// Runs f on a new thread and joins it before returning, so the reference-captured result is
// written before it is read; the tests rely on that thread having no current context and no open
// copy frame.
template <class F>
auto onThreadWithoutContext(F f)
{
    decltype(f()) result{};
    std::thread([&] { result = f(); }).join();
    return result;
}

// Describes p as one row of `bytes` unsigned bytes with stride and size equal to `bytes`; a
// refused create is recorded by EXPECT_EQ and yields handle 0.
DVPBufferHandle createSystemBuffer(void* p, std::uint32_t bytes = bufferBytes)
{
    const DVPSysmemBufferDesc desc{bytes, 1, bytes, bytes, DVP_BUFFER, DVP_UNSIGNED_BYTE, p};
    DVPBufferHandle handle = 0;
    EXPECT_EQ(dvpCreateBuffer(&desc, &handle), DVP_STATUS_OK);
    return handle;
}

// Two system buffers (bound), one device buffer and a sync object for each.
class Dvp : public GdtxTest {
protected:
    // The base SetUp runs first so the device and DVP layer are up before anything is allocated;
    // an ASSERT failure here returns early but TearDown still runs.
    void SetUp() override
    {
        GdtxTest::SetUp();
        // Pattern i * 13 + 1 modulo 256 (byte 0 is 1, byte 1 is 14) makes neighbouring bytes
        // differ, so a copy from the wrong offset shows up in the comparisons.
        for (std::uint32_t i = 0; i < bufferBytes; ++i)
            host_[i] = static_cast<unsigned char>(i * 13 + 1);
        ASSERT_EQ(cuMemAlloc(&device_, bufferBytes), CUDA_SUCCESS);
        sys_ = createSystemBuffer(host_.data());
        sys2_ = createSystemBuffer(host2_.data());
        ASSERT_EQ(dvpBindToCUDACtx(sys_), DVP_STATUS_OK);
        ASSERT_EQ(dvpBindToCUDACtx(sys2_), DVP_STATUS_OK);
        ASSERT_EQ(dvpCreateGPUCUDADevicePtr(device_, &gpu_), DVP_STATUS_OK);
        // One sync object per buffer, each over its own semaphore word, so release values can be
        // read back per buffer.
        sysSync_ = importSync(*sysSem_);
        sys2Sync_ = importSync(*sys2Sem_);
        gpuSync_ = importSync(*gpuSem_);
    }
    // Everything SetUp obtained is released here, sync objects first, because the base TearDown
    // fails the test on any live DVP handle, device allocation or registered range.
    void TearDown() override
    {
        for (DVPSyncObjectHandle s : {sysSync_, sys2Sync_, gpuSync_}) {
            if (s) {
                EXPECT_EQ(dvpFreeSyncObject(s), DVP_STATUS_OK);
            }
        }
        EXPECT_EQ(dvpFreeBuffer(gpu_), DVP_STATUS_OK);
        EXPECT_EQ(dvpDestroyBuffer(sys_), DVP_STATUS_OK);
        EXPECT_EQ(dvpDestroyBuffer(sys2_), DVP_STATUS_OK);
        EXPECT_EQ(cuMemFree(device_), CUDA_SUCCESS);
        GdtxTest::TearDown();
    }
    static DVPSyncObjectHandle importSync(Semaphore& s)
    {
        const DVPSyncObjectDesc desc{&s.word, 0, nullptr};
        DVPSyncObjectHandle handle = 0;
        EXPECT_EQ(dvpImportSyncObject(&desc, &handle), DVP_STATUS_OK);
        return handle;
    }
    std::vector<unsigned char> deviceBytes() const
    {
        std::vector<unsigned char> v(bufferBytes);
        // Reads the whole device allocation through the runtime so it can be compared with host_
        // byte for byte.
        EXPECT_EQ(cudaMemcpy(v.data(), reinterpret_cast<void*>(device_), bufferBytes, cudaMemcpyDeviceToHost),
                  cudaSuccess);
        return v;
    }
    // One framed copy with no wait and release value 1.
    static DVPStatus framedCopy(DVPBufferHandle src, DVPSyncObjectHandle srcSync, DVPBufferHandle dst,
                                DVPSyncObjectHandle dstSync, std::uint32_t srcOffset = 0, std::uint32_t count = 16)
    {
        // The frame is closed even when the copy is refused, so the base TearDown's check that no
        // frame is left open still holds.
        EXPECT_EQ(dvpBegin(), DVP_STATUS_OK);
        const DVPStatus s = dvpMemcpy(src, srcSync, 0, 0, dst, dstSync, 1, srcOffset, 0, count);
        EXPECT_EQ(dvpEnd(), DVP_STATUS_OK);
        return s;
    }

    std::vector<unsigned char> host_ = std::vector<unsigned char>(bufferBytes);
    std::vector<unsigned char> host2_ = std::vector<unsigned char>(bufferBytes);
    CUdeviceptr device_ = 0;
    DVPBufferHandle sys_ = 0, sys2_ = 0, gpu_ = 0;
    // Each semaphore is heap-allocated; C++17 aligned new keeps the 4096-byte alignment, and the
    // address stays fixed for the sync objects' lifetime.
    std::unique_ptr<Semaphore> sysSem_ = std::make_unique<Semaphore>(), sys2Sem_ = std::make_unique<Semaphore>(),
                               gpuSem_ = std::make_unique<Semaphore>();
    DVPSyncObjectHandle sysSync_ = 0, sys2Sync_ = 0, gpuSync_ = 0;
};

TEST_F(Dvp, ContextsNeedTheShareFlagAndACurrentContext)
{
    // Flag 0 lacks the share-app-context bit and is unsupported, while 0x3 adds an unknown bit and
    // is an invalid parameter.
    EXPECT_EQ(dvpInitCUDAContext(0), DVP_STATUS_UNSUPPORTED);
    EXPECT_EQ(dvpInitCUDAContext(0x3), DVP_STATUS_INVALID_PARAMETER);
    EXPECT_EQ(onThreadWithoutContext([] { return dvpInitCUDAContext(1); }), DVP_STATUS_INVALID_DEVICE);
    EXPECT_EQ(onThreadWithoutContext([] { return dvpCloseCUDAContext(); }), DVP_STATUS_INVALID_DEVICE);
    // The fixture registered the current context already, so this second registration must still
    // succeed.
    EXPECT_EQ(dvpInitCUDAContext(1), DVP_STATUS_OK) << "registering again is harmless";
}

TEST_F(Dvp, RequiredConstantsAreTheDevicesAndTheSemaphoreDefaults)
{
    std::uint32_t c[6] = {};
    ASSERT_EQ(dvpGetRequiredConstantsCUDACtx(&c[0], &c[1], &c[2], &c[3], &c[4], &c[5]), DVP_STATUS_OK);
    const std::uint32_t expected[6] = {512, 32, 4096, 4096, 0, 4};  // the stand-in device's texture alignments
    EXPECT_TRUE(std::equal(c, c + 6, expected));
    EXPECT_EQ(dvpGetRequiredConstantsCUDACtx(&c[0], &c[1], &c[2], nullptr, &c[4], &c[5]),
              DVP_STATUS_INVALID_PARAMETER);
    EXPECT_EQ(onThreadWithoutContext([&] { return dvpGetRequiredConstantsCUDACtx(&c[0], &c[1], &c[2], &c[3], &c[4],
                                                                                  &c[5]); }),
              DVP_STATUS_INVALID_DEVICE);
}

TEST_F(Dvp, BindingNeedsACurrentContextAndAcceptsARangeItsOwnerRegistered)
{
    std::vector<unsigned char> memory(bufferBytes);
    const DVPBufferHandle buffer = createSystemBuffer(memory.data());
    // Binding needs a current context even for a valid, unbound buffer.
    EXPECT_EQ(onThreadWithoutContext([&] { return dvpBindToCUDACtx(buffer); }), DVP_STATUS_INVALID_DEVICE);

    ASSERT_EQ(cuMemHostRegister(memory.data(), bufferBytes, CU_MEMHOSTREGISTER_PORTABLE), CUDA_SUCCESS);
    EXPECT_EQ(dvpBindToCUDACtx(buffer), DVP_STATUS_OK);
    EXPECT_EQ(dvpUnbindFromCUDACtx(buffer), DVP_STATUS_OK);
    EXPECT_TRUE(isRegistered(memory.data(), bufferBytes)) << "the owner's registration must stay";
    ASSERT_EQ(cuMemHostUnregister(memory.data()), CUDA_SUCCESS);

    // Destroying a buffer that is still bound unregisters what the layer registered.
    EXPECT_EQ(dvpBindToCUDACtx(buffer), DVP_STATUS_OK);
    // With the owner's registration gone, binding makes the layer register the range itself.
    EXPECT_TRUE(isRegistered(memory.data(), bufferBytes));
    EXPECT_EQ(dvpDestroyBuffer(buffer), DVP_STATUS_OK);
    EXPECT_FALSE(isRegistered(memory.data(), bufferBytes));
}

TEST_F(Dvp, WrongKindsUnknownHandlesAndBadDescriptorsAreRefused)
{
    EXPECT_EQ(dvpFreeBuffer(sys_), DVP_STATUS_INVALID_PARAMETER);
    EXPECT_EQ(dvpDestroyBuffer(gpu_), DVP_STATUS_INVALID_PARAMETER);
    EXPECT_EQ(dvpBindToCUDACtx(gpu_), DVP_STATUS_INVALID_PARAMETER);
    EXPECT_EQ(dvpFreeSyncObject(sys_), DVP_STATUS_INVALID_PARAMETER);
    // Handle 0 never names a buffer.
    EXPECT_EQ(dvpDestroyBuffer(0), DVP_STATUS_INVALID_PARAMETER);
    EXPECT_EQ(dvpCreateGPUCUDADevicePtr(0, &gpu_), DVP_STATUS_INVALID_PARAMETER);

    DVPBufferHandle h = 0;
    const DVPSysmemBufferDesc noAddress{16, 1, 16, 16, DVP_BUFFER, DVP_UNSIGNED_BYTE, nullptr};
    EXPECT_EQ(dvpCreateBuffer(&noAddress, &h), DVP_STATUS_INVALID_PARAMETER);
    // A format value the layer does not accept gets INVALID_FORMAT_OR_TYPE rather than
    // INVALID_PARAMETER.
    const DVPSysmemBufferDesc badFormat{16, 1, 16, 16, static_cast<DVPBufferFormats>(3), DVP_UNSIGNED_BYTE,
                                        host_.data()};
    EXPECT_EQ(dvpCreateBuffer(&badFormat, &h), DVP_STATUS_INVALID_FORMAT_OR_TYPE);

    DVPSyncObjectHandle s = 0;
    // One uint32_t past the word is 4 bytes off the 4096-byte boundary.
    const DVPSyncObjectDesc misaligned{&sysSem_->word + 1, 0, nullptr};
    EXPECT_EQ(dvpImportSyncObject(&misaligned, &s), DVP_STATUS_INVALID_PARAMETER);
    const DVPSyncObjectDesc clientWait{&sysSem_->word, 0, [](DVPSyncObjectHandle, std::uint32_t, bool, std::uint64_t) {
                                           return DVP_STATUS_OK;
                                       }};
    EXPECT_EQ(dvpImportSyncObject(&clientWait, &s), DVP_STATUS_UNSUPPORTED);

    EXPECT_EQ(framedCopy(sysSync_, sysSync_, gpu_, gpuSync_), DVP_STATUS_INVALID_PARAMETER) << "a sync as buffer";
    EXPECT_EQ(framedCopy(sys_, sys_, gpu_, gpuSync_), DVP_STATUS_INVALID_PARAMETER) << "a buffer as sync";
    // A copy must run between a system buffer and a device buffer; system-to-system and
    // device-to-device are both refused as a wrong type.
    EXPECT_EQ(framedCopy(sys_, sysSync_, sys2_, sys2Sync_), DVP_STATUS_INVALID_FORMAT_OR_TYPE);
    EXPECT_EQ(framedCopy(gpu_, gpuSync_, gpu_, gpuSync_), DVP_STATUS_INVALID_FORMAT_OR_TYPE);
    // Offset 4088 plus count 16 ends at 4104, 8 bytes past the 4096-byte buffer.
    EXPECT_EQ(framedCopy(sys_, sysSync_, gpu_, gpuSync_, bufferBytes - 8, 16), DVP_STATUS_INVALID_PARAMETER)
        << "past the end of the system buffer";
    // 0xFFFFFFF0 + 0x20 wraps to 0x10 in 32 bits, below bufferBytes, yet the copy is refused, so
    // the range check cannot rest on the wrapped sum.
    EXPECT_EQ(framedCopy(sys_, sysSync_, gpu_, gpuSync_, 0xFFFFFFF0u, 0x20), DVP_STATUS_INVALID_PARAMETER)
        << "offset and count wrapping around";
    ASSERT_EQ(dvpUnbindFromCUDACtx(sys_), DVP_STATUS_OK);
    // An unbound system buffer is a wrong state, not a wrong parameter; TearDown still destroys
    // it.
    EXPECT_EQ(framedCopy(sys_, sysSync_, gpu_, gpuSync_), DVP_STATUS_INVALID_OPERATION) << "an unbound buffer";
}

TEST_F(Dvp, CopyFramesPairUpPerThread)
{
    // Ending without a frame and copying outside a frame are both refused.
    EXPECT_EQ(dvpEnd(), DVP_STATUS_INVALID_OPERATION);
    EXPECT_EQ(dvpMemcpy(sys_, sysSync_, 0, 0, gpu_, gpuSync_, 0, 0, 0, 16), DVP_STATUS_INVALID_OPERATION);
    ASSERT_EQ(dvpBegin(), DVP_STATUS_OK);
    // Frames do not nest: a second begin on the same thread is refused.
    EXPECT_EQ(dvpBegin(), DVP_STATUS_INVALID_OPERATION);
    // Frames are per thread: another thread sees none of this one's frame, and can open and close
    // its own while this one is still open.
    EXPECT_EQ(onThreadWithoutContext([] { return dvpEnd(); }), DVP_STATUS_INVALID_OPERATION);
    EXPECT_EQ(onThreadWithoutContext([] { return dvpBegin() == DVP_STATUS_OK ? dvpEnd() : DVP_STATUS_ERROR; }),
              DVP_STATUS_OK);
    EXPECT_EQ(dvpEnd(), DVP_STATUS_OK);
    EXPECT_EQ(dvpEnd(), DVP_STATUS_INVALID_OPERATION);
}

// A copy that waits for a release still pending in its own frame must not wait for
// ever: the pending copy is completed first.
TEST_F(Dvp, CopiesReleaseWhenDoneAndTheNextOneAcquiresWithinTheFrame)
{
    ASSERT_EQ(dvpBegin(), DVP_STATUS_OK);
    // Copies 1000 bytes from host_ offset 16 to device offset 32, with no acquire, and releases
    // gpuSync_ with value 5.
    ASSERT_EQ(dvpMemcpy(sys_, sysSync_, 0, 0, gpu_, gpuSync_, 5, 16, 32, 1000), DVP_STATUS_OK);
    // Copies device offset 32 to host2_ offset 0 after acquiring gpuSync_ at 5, which is only
    // released by the copy above in the same frame, then releases sys2Sync_ with 9; so
    // host2_[0..999] equals host_[16..1015].
    ASSERT_EQ(dvpMemcpy(gpu_, gpuSync_, 5, 0, sys2_, sys2Sync_, 9, 32, 0, 1000), DVP_STATUS_OK);
    ASSERT_EQ(dvpEnd(), DVP_STATUS_OK);
    // After dvpEnd the semaphore words hold the release values.
    EXPECT_EQ(gpuSem_->word, 5u);
    EXPECT_EQ(sys2Sem_->word, 9u);
    EXPECT_TRUE(std::equal(host2_.begin(), host2_.begin() + 1000, host_.begin() + 16));
    EXPECT_EQ(host2_[1000], 0) << "nothing beyond count";

    // With timeout 0 the wait only tests the word: 5 has been reached, 6 has not.
    EXPECT_EQ(dvpSyncObjClientWaitPartial(gpuSync_, 5, 0), DVP_STATUS_OK);
    EXPECT_EQ(dvpSyncObjClientWaitPartial(gpuSync_, 6, 0), DVP_STATUS_TIMEOUT);
    // The comparison is modular: 0xFFFFFFF0 is 8 below 0xFFFFFFF8, so the wait times out, while 2
    // is 10 past it (0xFFFFFFF8 + 10 wraps to 2), so it succeeds.
    gpuSem_->word = 0xFFFFFFF0u;
    EXPECT_EQ(dvpSyncObjClientWaitPartial(gpuSync_, 0xFFFFFFF8u, 0), DVP_STATUS_TIMEOUT);
    gpuSem_->word = 2;  // wrapped past 0xFFFFFFFF
    EXPECT_EQ(dvpSyncObjClientWaitPartial(gpuSync_, 0xFFFFFFF8u, 0), DVP_STATUS_OK);
}

TEST_F(Dvp, FreeingASyncObjectStoresTheReleaseStillOnItsWay)
{
    ASSERT_EQ(dvpBegin(), DVP_STATUS_OK);
    // The whole buffer is copied, so deviceBytes() can be compared with all of host_ at the end.
    ASSERT_EQ(dvpMemcpy(sys_, sysSync_, 0, 0, gpu_, gpuSync_, 7, 0, 0, bufferBytes), DVP_STATUS_OK);
    // Freeing the destination sync object mid-frame writes its pending release value 7 into the
    // word at once.
    EXPECT_EQ(dvpFreeSyncObject(gpuSync_), DVP_STATUS_OK);
    gpuSync_ = 0;
    EXPECT_EQ(gpuSem_->word, 7u);
    gpuSem_->word = 0;  // the caller's memory now: the frame's end must not write it
    EXPECT_EQ(dvpEnd(), DVP_STATUS_OK);
    EXPECT_EQ(gpuSem_->word, 0u);
    // The copy itself still completes by the end of the frame even though its sync object is gone.
    EXPECT_EQ(deviceBytes(), host_);
}

TEST_F(Dvp, ACopyNeedsTheDeviceBuffersContextRegistered)
{
    // Closing deregisters the current context that the device buffer belongs to, so a later copy
    // into it fails as uninitialised, and a second close is still accepted.
    ASSERT_EQ(dvpCloseCUDAContext(), DVP_STATUS_OK);
    EXPECT_EQ(framedCopy(sys_, sysSync_, gpu_, gpuSync_), DVP_STATUS_DEVICE_UNINITIALIZED);
    EXPECT_EQ(dvpCloseCUDAContext(), DVP_STATUS_OK) << "nothing left to close";
}

TEST_F(Dvp, OtherFamiliesAreUnsupported)
{
    DVPBufferHandle h = 0;
    std::uint64_t stamp = 0;
    // The GL, D3D, CUDA-array, 2D-copy, map-buffer and completion calls are all refused as
    // unsupported, while the version query still works.
    EXPECT_EQ(dvpInitGLContext(1), DVP_STATUS_UNSUPPORTED);
    EXPECT_EQ(dvpCreateGPUBufferGL(1, &h), DVP_STATUS_UNSUPPORTED);
    EXPECT_EQ(dvpBindToD3D11Device(sys_, nullptr), DVP_STATUS_UNSUPPORTED);
    EXPECT_EQ(dvpCreateGPUCUDAArray(nullptr, &h), DVP_STATUS_UNSUPPORTED);
    EXPECT_EQ(dvpMemcpy2D(sys_, sysSync_, 0, 0, gpu_, gpuSync_, 0, 0, 1), DVP_STATUS_UNSUPPORTED);
    EXPECT_EQ(dvpMapBufferWaitDVP(gpu_), DVP_STATUS_UNSUPPORTED);
    EXPECT_EQ(dvpSyncObjCompletion(gpuSync_, &stamp), DVP_STATUS_UNSUPPORTED);
    std::uint32_t major = 0, minor = 0;
    EXPECT_EQ(dvpGetLibrayVersion(&major, &minor), DVP_STATUS_OK);
    EXPECT_EQ(major, DVP_MAJOR_VERSION);
}

} // namespace
