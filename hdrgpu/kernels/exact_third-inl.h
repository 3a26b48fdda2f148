// s / 3 in float lanes, rounded as the division rounds it, without the divider.
//
// q = s * RN(1/3) is off by at most an ulp; the FMA leaves its error exact in
// e = 3q - s, and q - e * RN(1/3) rounded once is the correctly rounded quotient for
// every finite s, subnormals and both zeros included (taking e this way round keeps
// -0's sign). All 2^32 inputs were checked once; tests/hdrgpu checks one in 64 on every
// target. Exact only where the target's FMA is fused (KELMORA_SIMD_FUSED_MULADD). An
// infinite s gives NaN instead of infinity.
//
// Include after hwy/highway.h in a file compiled per target through foreach_target.h;
// then hdrgpu::HWY_NAMESPACE::ExactThird(df, s) for any float tag df of the target.

#if defined(HDRGPU_KERNELS_EXACT_THIRD_INL_H_) == defined(HWY_TARGET_TOGGLE)
#ifdef HDRGPU_KERNELS_EXACT_THIRD_INL_H_
#undef HDRGPU_KERNELS_EXACT_THIRD_INL_H_
#else
#define HDRGPU_KERNELS_EXACT_THIRD_INL_H_
#endif

#include <hwy/highway.h>

HWY_BEFORE_NAMESPACE();
namespace hdrgpu::HWY_NAMESPACE {

template <class DF>
HWY_INLINE hwy::HWY_NAMESPACE::Vec<DF> ExactThird(DF df, hwy::HWY_NAMESPACE::Vec<DF> s)
{
    namespace hn = hwy::HWY_NAMESPACE;
    const auto third = hn::Set(df, 1.0f / 3.0f);
    const auto q = hn::Mul(s, third);
    const auto e = hn::MulSub(q, hn::Set(df, 3.0f), s);
    return hn::NegMulAdd(e, third, q);
}

} // namespace hdrgpu::HWY_NAMESPACE
HWY_AFTER_NAMESPACE();

#endif
