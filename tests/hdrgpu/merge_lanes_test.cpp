// The merge's lane arithmetic that must equal the scalar reference bit for bit, on every
// SIMD target this CPU runs: GlibcExpf against the running libm's expf, one input in 64
// of all 2^32 (expf_exhaustive checks them all), and ExactThird against the division by
// three, one finite input in 64.
#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "merge_lanes_test.cpp"
#include <hwy/foreach_target.h>  // IWYU pragma: keep
#include <hwy/highway.h>

#include <math.h>
#include <stdint.h>
#include <stdio.h>

#include <cmath>
#include <string>

#include <gtest/gtest.h>

#include "dispatch_targets.h"
#include "exact_third-inl.h"
#include "glibc_expf-inl.h"

#ifndef HDRGPU_MERGE_LANES_TEST_ONCE  // the shared part, once
#define HDRGPU_MERGE_LANES_TEST_ONCE
namespace hdrgpu::merge_lanes_test {

// What a sampled comparison found.
struct Sweep {
    uint64_t mismatches = 0;
    uint32_t first = 0, want = 0, got = 0;  // the first input that disagreed
};

} // namespace hdrgpu::merge_lanes_test
#endif

HWY_BEFORE_NAMESPACE();
namespace hdrgpu::merge_lanes_test::HWY_NAMESPACE {
namespace hn = hwy::HWY_NAMESPACE;

// Called through volatile pointers so that the compiler cannot fold the references of
// constants itself (it would round expf correctly, unlike libm).
static float (*volatile const libmExpf)(float) = ::expf;
static volatile float three = 3.0f;

// `lanes` over inputs i * stride + i % stride for every i (one per stride, all low bits
// in turn, and among them zero, -0, the infinities and the default NaN; with
// `finiteOnly` the non-finite ones replaced by zero), against `reference` per input.
template <class DF, class Lanes, class Reference>
Sweep compareSampled(DF df, uint32_t stride, bool finiteOnly, Lanes lanes, Reference reference)
{
    constexpr size_t kChunk = 4096;
    static_assert(kChunk % hn::MaxLanes(DF()) == 0, "whole vectors per chunk");
    HWY_ALIGN float in[kChunk];
    HWY_ALIGN float out[kChunk];
    Sweep sweep;
    const uint64_t count = (uint64_t{1} << 32) / stride;
    for (uint64_t base = 0; base < count; base += kChunk) {
        for (size_t j = 0; j < kChunk; ++j) {
            const uint64_t i = base + j;
            const uint32_t bits = static_cast<uint32_t>(i * stride + i % stride);
            hwy::CopySameSize(&bits, &in[j]);
            if (finiteOnly && !std::isfinite(in[j]))
                in[j] = 0.0f;
        }
        for (size_t j = 0; j < kChunk; j += hn::Lanes(df))
            hn::Store(lanes(hn::Load(df, in + j)), df, out + j);
        for (size_t j = 0; j < kChunk; ++j) {
            const float expected = reference(in[j]);
            uint32_t x, want, got;
            hwy::CopySameSize(&in[j], &x);
            hwy::CopySameSize(&expected, &want);
            hwy::CopySameSize(&out[j], &got);
            if (want != got && sweep.mismatches++ == 0)
                sweep = {1, x, want, got};
        }
    }
    return sweep;
}

template <class DF>
Sweep compareExpf(DF df, uint32_t stride)
{
    return compareSampled(
        df, stride, false, [df](auto x) { return hdrgpu::HWY_NAMESPACE::GlibcExpf(df, x); },
        [](float x) { return libmExpf(x); });
}

// GlibcExpf; lanes 0: the full vectors the merge uses, otherwise at most that many lanes.
Sweep CompareSampled(size_t lanes, uint32_t stride)
{
    switch (lanes) {
    case 0:
        return compareExpf(hn::ScalableTag<float>(), stride);
    case 1:
        return compareExpf(hn::CappedTag<float, 1>(), stride);
    case 4:
        return compareExpf(hn::CappedTag<float, 4>(), stride);
    default:
        return compareExpf(hn::CappedTag<float, 8>(), stride);
    }
}

// ExactThird over one finite input in 64, against the division.
Sweep CompareThirdSampled()
{
    const hn::ScalableTag<float> df;
    return compareSampled(
        df, 64, true, [df](auto s) { return hdrgpu::HWY_NAMESPACE::ExactThird(df, s); },
        [](float s) { return s / three; });
}

bool AgreesWithLibm() { return hdrgpu::HWY_NAMESPACE::GlibcExpfAgreesWithLibm(); }

bool NativeFma() { return HWY_NATIVE_FMA != 0; }

} // namespace hdrgpu::merge_lanes_test::HWY_NAMESPACE
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
namespace hdrgpu::merge_lanes_test {
namespace {

HWY_EXPORT(CompareSampled);
HWY_EXPORT(AgreesWithLibm);
HWY_EXPORT(NativeFma);
HWY_EXPORT(CompareThirdSampled);

class GlibcExpfTest : public testing::TestWithParam<int64_t> {
protected:
    void SetUp() override { hwy::SetSupportedTargetsForTest(GetParam()); }
    void TearDown() override { hwy::SetSupportedTargetsForTest(0); }
};

TEST_P(GlibcExpfTest, MatchesLibmBitForBit)
{
    if (!HWY_DYNAMIC_DISPATCH(AgreesWithLibm)()) {
        // Only expected where libm runs its FMA build (glibc picks it on CPUs with FMA and
        // AVX2) and this target evaluates unfused: the merge then calls libm per lane.
        const bool fused = HWY_DYNAMIC_DISPATCH(NativeFma)();
        const bool fmaCpu = __builtin_cpu_supports("fma") && __builtin_cpu_supports("avx2");
        EXPECT_FALSE(fused) << "a fused target disagrees with libm";
        EXPECT_TRUE(fmaCpu) << "an unfused target disagrees with libm's non-FMA build";
        if (!fused && fmaCpu)
            printf("[   INFO   ] %s evaluates unfused, libm runs its FMA build: the merge calls "
                   "libm per lane\n",
                   hwy::TargetName(GetParam()));
        return;
    }
    const struct {
        size_t lanes;  // 0: full vectors
        uint32_t stride;
    } cases[] = {{0, 64}, {1, 4096}, {4, 4096}, {8, 4096}};
    for (const auto& c : cases) {
        const Sweep sweep = HWY_DYNAMIC_DISPATCH(CompareSampled)(c.lanes, c.stride);
        EXPECT_EQ(sweep.mismatches, 0u)
            << "lanes " << c.lanes << ", stride " << c.stride << ": first x 0x" << std::hex
            << sweep.first << ", libm 0x" << sweep.want << ", vector 0x" << sweep.got;
    }
}

TEST(ExactThird, RoundsAsTheDivisionByThreeOnEveryTargetWithFma)
{
    hdrgpu_test::forEachTarget([] {
        if (!HWY_DYNAMIC_DISPATCH(NativeFma)())
            return;  // the merge divides there
        const Sweep sweep = HWY_DYNAMIC_DISPATCH(CompareThirdSampled)();
        EXPECT_EQ(sweep.mismatches, 0u) << "first s 0x" << std::hex << sweep.first << ", division 0x"
                                        << sweep.want << ", ExactThird 0x" << sweep.got;
    });
}

INSTANTIATE_TEST_SUITE_P(Targets, GlibcExpfTest,
                         testing::ValuesIn(hwy::SupportedAndGeneratedTargets()),
                         [](const testing::TestParamInfo<int64_t>& info) {
                             return std::string(hwy::TargetName(info.param));
                         });

} // namespace
} // namespace hdrgpu::merge_lanes_test
#endif // HWY_ONCE
