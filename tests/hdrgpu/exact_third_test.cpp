// ExactThird against the division, bit for bit, on every SIMD target with a fused
// multiply-add: one finite float in 64 of all 2^32, every low bit pattern in turn.
#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "exact_third_test.cpp"
#include <hwy/foreach_target.h>  // IWYU pragma: keep
#include <hwy/highway.h>

#include <stdint.h>

#include <cmath>

#include <gtest/gtest.h>

#include "dispatch_targets.h"
#include "exact_third-inl.h"
#include "simd_caps.h"

#ifndef HDRGPU_EXACT_THIRD_TEST_ONCE  // the shared part, once
#define HDRGPU_EXACT_THIRD_TEST_ONCE
namespace hdrgpu::exact_third_test {

struct Sweep {
    uint64_t mismatches = 0;
    uint32_t first = 0;  // the first input that disagreed
};

} // namespace hdrgpu::exact_third_test
#endif

HWY_BEFORE_NAMESPACE();
namespace hdrgpu::exact_third_test::HWY_NAMESPACE {
namespace hn = hwy::HWY_NAMESPACE;

Sweep CompareSampled()
{
    static volatile float three = 3.0f;  // never folded at compile time
    const hn::ScalableTag<float> df;
    constexpr uint32_t stride = 64;
    constexpr size_t kChunk = 4096;
    HWY_ALIGN float in[kChunk];
    HWY_ALIGN float out[kChunk];
    Sweep sweep;
    const uint64_t count = (uint64_t{1} << 32) / stride;
    for (uint64_t base = 0; base < count; base += kChunk) {
        for (size_t j = 0; j < kChunk; ++j) {
            const uint64_t i = base + j;
            const uint32_t bits = static_cast<uint32_t>(i * stride + i % stride);
            hwy::CopySameSize(&bits, &in[j]);
            if (!std::isfinite(in[j]))
                in[j] = 0.0f;
        }
        for (size_t j = 0; j < kChunk; j += hn::Lanes(df))
            hn::Store(hdrgpu::HWY_NAMESPACE::ExactThird(df, hn::Load(df, in + j)), df, out + j);
        for (size_t j = 0; j < kChunk; ++j) {
            const float want = in[j] / three;
            uint32_t wantBits, gotBits;
            hwy::CopySameSize(&want, &wantBits);
            hwy::CopySameSize(&out[j], &gotBits);
            if (wantBits != gotBits && sweep.mismatches++ == 0)
                hwy::CopySameSize(&in[j], &sweep.first);
        }
    }
    return sweep;
}

bool FusedMulAdd() { return KELMORA_SIMD_FUSED_MULADD != 0; }

} // namespace hdrgpu::exact_third_test::HWY_NAMESPACE
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
namespace hdrgpu::exact_third_test {
namespace {

HWY_EXPORT(CompareSampled);
HWY_EXPORT(FusedMulAdd);

TEST(ExactThird, RoundsAsTheDivisionByThreeOnEveryTargetWithFma)
{
    hdrgpu_test::forEachTarget([] {
        if (!HWY_DYNAMIC_DISPATCH(FusedMulAdd)())
            return;  // the merge divides there
        const Sweep sweep = HWY_DYNAMIC_DISPATCH(CompareSampled)();
        EXPECT_EQ(sweep.mismatches, 0u) << "first s 0x" << std::hex << sweep.first;
    });
}

} // namespace
} // namespace hdrgpu::exact_third_test
#endif
