// x / 3 in float lanes, rounded exactly as the division rounds, for each target
// Highway compiles. A vector division is the merge's slowest instruction (on AVX-512
// one issues every 16 cycles or so) and the merge divides each exposure's weight by
// three. With fused multiply-adds the quotient costs a product and two of them:
// q = x * RN(1/3), its remainder x - 3q exactly, and q corrected once by that
// remainder times RN(1/3). Over all 2^32 inputs this equals x / 3 for every finite x
// but -0, whose sign the correction loses and is copied back; for infinities and NaNs
// the remainder is NaN and the product q is the quotient. Targets without native FMA
// divide.
//
// Include after hwy/highway.h in a file compiled per target through foreach_target.h;
// then hdrgpu::HWY_NAMESPACE::DivideByThree(df, x) for any float tag df of the target.

#if defined(HDRGPU_KERNELS_DIVIDE_BY_THREE_INL_H_) == defined(HWY_TARGET_TOGGLE)
#ifdef HDRGPU_KERNELS_DIVIDE_BY_THREE_INL_H_
#undef HDRGPU_KERNELS_DIVIDE_BY_THREE_INL_H_
#else
#define HDRGPU_KERNELS_DIVIDE_BY_THREE_INL_H_
#endif

#include <hwy/highway.h>

#include "simd_caps.h"

HWY_BEFORE_NAMESPACE();
namespace hdrgpu::HWY_NAMESPACE {
namespace hn = hwy::HWY_NAMESPACE;

template <class DF>
HWY_INLINE hn::Vec<DF> DivideByThree(DF df, hn::Vec<DF> x)
{
    const auto three = hn::Set(df, 3.0f);
#if KELMORA_SIMD_FUSED_MULADD
    const auto third = hn::Set(df, 1.0f / 3.0f);
    const auto q = hn::Mul(x, third);
    const auto remainder = hn::NegMulAdd(q, three, x);
    return hn::IfThenElse(hn::IsNaN(remainder), q, hn::CopySign(hn::MulAdd(remainder, third, q), x));
#else
    return hn::Div(x, three);
#endif
}

} // namespace hdrgpu::HWY_NAMESPACE
HWY_AFTER_NAMESPACE();

#endif // include guard
