// glibc's expf in float lanes, bit for bit, for each target Highway compiles.
//
// glibc's expf algorithm evaluates in double: k = round(x * 32/ln2) by adding
// 0x1.8p52, r = x * 32/ln2 - k, 2^(k/32) from a 32-entry table plus k's bits in
// the exponent, a degree-3 polynomial in r, then one rounding to float. On x86-64
// libm carries two builds of it and picks one at load time: an FMA build (CPUs with
// FMA and AVX2) and a plain SSE2 build. Over all 2^32 inputs, the FMA build's bits
// are those of r computed with one fused multiply-subtract; whether k and the
// polynomial are fused changes no result, so we fuse them too (fewer operations).
// The SSE2 build's bits are those of every product rounded on its own. The two
// builds differ at exactly two inputs (0x4202422f and 0xc27c65d9).
//
// So targets with native FMA (AVX2, AVX3) reproduce the FMA build and the others
// (SSE4, SSSE3, and EMU128, or SCALAR where g++ < 12.3 makes Highway use it) the SSE2
// build. A non-FMA target on an FMA machine thus disagrees with the running libm at
// those two inputs: callers ask GlibcExpfAgreesWithLibm() once per target and call
// libm per lane when it says no.
//
// Include after hwy/highway.h in a file compiled per target through foreach_target.h;
// then hdrgpu::HWY_NAMESPACE::GlibcExpf(df, x) for any float tag df of the target.

#if defined(HDRGPU_KERNELS_GLIBC_EXPF_INL_H_) == defined(HWY_TARGET_TOGGLE)
#ifdef HDRGPU_KERNELS_GLIBC_EXPF_INL_H_
#undef HDRGPU_KERNELS_GLIBC_EXPF_INL_H_
#else
#define HDRGPU_KERNELS_GLIBC_EXPF_INL_H_
#endif

#include <math.h>
#include <stddef.h>
#include <stdint.h>

#include <hwy/highway.h>

#include "simd_caps.h"

HWY_BEFORE_NAMESPACE();
namespace hdrgpu::HWY_NAMESPACE {
namespace hn = hwy::HWY_NAMESPACE;

namespace glibc_expf_detail {

// The bits of 2^(i/32), correctly rounded, minus i << 47, so that adding k << 47
// for k = i (mod 32) yields 2^(k/32).
alignas(64) inline constexpr uint64_t kTable[32] = {
    0x3ff0000000000000, 0x3fefd9b0d3158574, 0x3fefb5586cf9890f, 0x3fef9301d0125b51,
    0x3fef72b83c7d517b, 0x3fef54873168b9aa, 0x3fef387a6e756238, 0x3fef1e9df51fdee1,
    0x3fef06fe0a31b715, 0x3feef1a7373aa9cb, 0x3feedea64c123422, 0x3feece086061892d,
    0x3feebfdad5362a27, 0x3feeb42b569d4f82, 0x3feeab07dd485429, 0x3feea47eb03a5585,
    0x3feea09e667f3bcd, 0x3fee9f75e8ec5f74, 0x3feea11473eb0187, 0x3feea589994cce13,
    0x3feeace5422aa0db, 0x3feeb737b0cdc5e5, 0x3feec49182a3f090, 0x3feed503b23e255d,
    0x3feee89f995ad3ad, 0x3feeff76f2fb5e47, 0x3fef199bdd85529c, 0x3fef3720dcef9069,
    0x3fef5818dcfba487, 0x3fef7c97337b9b5f, 0x3fefa4afa2a490da, 0x3fefd0765b6e4540,
};

inline constexpr double kInvLn2N = 0x1.71547652b82fep+0 * 32;
inline constexpr double kShift = 0x1.8p+52;  // adding it rounds to an integer
inline constexpr double kC0 = 0x1.c6af84b912394p-5 / 32 / 32 / 32;
inline constexpr double kC1 = 0x1.ebfce50fac4f3p-3 / 32 / 32;
inline constexpr double kC2 = 0x1.62e42ff0c52d6p-1 / 32;

// The upper and lower 32 bits of each entry, for lookups by 32-bit permutes.
struct Halves {
    alignas(64) uint32_t high[32];
    alignas(64) uint32_t low[32];
};
inline constexpr Halves kHalves = [] {
    Halves h{};
    for (int i = 0; i < 32; ++i) {
        h.high[i] = static_cast<uint32_t>(kTable[i] >> 32);
        h.low[i] = static_cast<uint32_t>(kTable[i]);
    }
    return h;
}();

// The lookups take k as kd + 0x1.8p52's bits, of which only the low five matter.

// kTable[k % 32] per lane.
template <class DU>
HWY_INLINE hn::VFromD<DU> Lookup(DU du, hn::VFromD<DU> k)
{
    const hn::RebindToSigned<DU> di;
    return hn::GatherIndex(du, kTable, hn::BitCast(di, hn::And(k, hn::Set(du, 31))));
}

#if KELMORA_SIMD_VECTORS_M512
// The table fits in four registers: two two-register permutes and a blend beat a
// gather.
HWY_INLINE hn::Vec512<uint64_t> Lookup(hn::Full512<uint64_t> du, hn::Vec512<uint64_t> k)
{
    const __m512i low = _mm512_permutex2var_epi64(hn::Load(du, kTable).raw, k.raw,
                                                  hn::Load(du, kTable + 8).raw);
    const __m512i high = _mm512_permutex2var_epi64(hn::Load(du, kTable + 16).raw, k.raw,
                                                   hn::Load(du, kTable + 24).raw);
    const __mmask8 upper = _mm512_test_epi64_mask(k.raw, _mm512_set1_epi64(16));
    return hn::Vec512<uint64_t>{_mm512_mask_blend_epi64(upper, low, high)};
}
#endif

// The same for two vectors.
template <class DU>
HWY_INLINE void Lookup2(DU du, hn::VFromD<DU> k0, hn::VFromD<DU> k1, hn::VFromD<DU>& t0,
                        hn::VFromD<DU>& t1)
{
    t0 = Lookup(du, k0);
    t1 = Lookup(du, k1);
}

// With both vectors' k in the 32-bit lanes of one register, one permute per table
// half serves twice as many lanes, and interleaving the halves' results gives the
// entries back in lane order: shuffling k0 and k1 that way round is what makes it so.
#if KELMORA_SIMD_VECTORS_M256
// table[k % 32] per 32-bit lane: eight entries per register, picked by bits 3 and 4.
HWY_INLINE __m256i Lookup32(const uint32_t* table, __m256i k)
{
    __m256 e[4];
    for (int j = 0; j < 4; ++j) {
        const __m256i entries = _mm256_load_si256(reinterpret_cast<const __m256i*>(table + 8 * j));
        e[j] = _mm256_castsi256_ps(_mm256_permutevar8x32_epi32(entries, k));
    }
    const __m256 bit3 = _mm256_castsi256_ps(_mm256_slli_epi32(k, 28));  // blendv reads the sign
    const __m256 bit4 = _mm256_castsi256_ps(_mm256_slli_epi32(k, 27));
    return _mm256_castps_si256(_mm256_blendv_ps(_mm256_blendv_ps(e[0], e[1], bit3),
                                                _mm256_blendv_ps(e[2], e[3], bit3), bit4));
}

HWY_INLINE void Lookup2(hn::Full256<uint64_t>, hn::Vec256<uint64_t> k0, hn::Vec256<uint64_t> k1,
                        hn::Vec256<uint64_t>& t0, hn::Vec256<uint64_t>& t1)
{
    const __m256i k = _mm256_castps_si256(_mm256_shuffle_ps(
        _mm256_castsi256_ps(k0.raw), _mm256_castsi256_ps(k1.raw), _MM_SHUFFLE(2, 0, 2, 0)));
    const __m256i low = Lookup32(kHalves.low, k), high = Lookup32(kHalves.high, k);
    t0.raw = _mm256_unpacklo_epi32(low, high);
    t1.raw = _mm256_unpackhi_epi32(low, high);
}
#elif KELMORA_SIMD_VECTORS_M512
HWY_INLINE void Lookup2(hn::Full512<uint64_t>, hn::Vec512<uint64_t> k0, hn::Vec512<uint64_t> k1,
                        hn::Vec512<uint64_t>& t0, hn::Vec512<uint64_t>& t1)
{
    const __m512i k = _mm512_castps_si512(_mm512_shuffle_ps(
        _mm512_castsi512_ps(k0.raw), _mm512_castsi512_ps(k1.raw), _MM_SHUFFLE(2, 0, 2, 0)));
    // Each permute reads 32 entries from two registers, by k's low five bits.
    const __m512i low = _mm512_permutex2var_epi32(_mm512_load_si512(kHalves.low), k,
                                                  _mm512_load_si512(kHalves.low + 16));
    const __m512i high = _mm512_permutex2var_epi32(_mm512_load_si512(kHalves.high), k,
                                                   _mm512_load_si512(kHalves.high + 16));
    t0.raw = _mm512_unpacklo_epi32(low, high);
    t1.raw = _mm512_unpackhi_epi32(low, high);
}
#endif

// x * 32/ln2 = k + r, k an integer, in kd + 0x1.8p52's bits. Fused MulAdd and MulSub
// are what reproduce libm's FMA build.
template <class DD>
HWY_INLINE void Reduce(DD dd, hn::VFromD<DD> xd, hn::VFromD<hn::RebindToUnsigned<DD>>& k,
                       hn::VFromD<DD>& r)
{
    const auto invLn2N = hn::Set(dd, kInvLn2N);
    const auto shift = hn::Set(dd, kShift);
#if KELMORA_SIMD_FUSED_MULADD
    const auto kd = hn::MulAdd(invLn2N, xd, shift);
    r = hn::MulSub(invLn2N, xd, hn::Sub(kd, shift));
#else
    const auto z = hn::Mul(invLn2N, xd);
    const auto kd = hn::Add(z, shift);
    r = hn::Sub(z, hn::Sub(kd, shift));
#endif
    k = hn::BitCast(hn::RebindToUnsigned<DD>(), kd);
}

// 2^(k/32) * (C0 r^3 + C1 r^2 + C2 r + 1), with t = kTable[k % 32].
template <class DD, class VU>
HWY_INLINE hn::VFromD<DD> Finish(DD dd, hn::VFromD<DD> r, VU k, VU t)
{
    const auto s = hn::BitCast(dd, hn::Add(t, hn::ShiftLeft<47>(k)));
    const auto p = hn::MulAdd(hn::Set(dd, kC0), r, hn::Set(dd, kC1));
    const auto q = hn::MulAdd(hn::Set(dd, kC2), r, hn::Set(dd, 1.0));
    return hn::Mul(hn::MulAdd(p, hn::Mul(r, r), q), s);
}

// The finite-input path for one vector of double lanes.
template <class DD>
HWY_INLINE hn::VFromD<DD> Core(DD dd, hn::VFromD<DD> xd)
{
    const hn::RebindToUnsigned<DD> du;
    hn::VFromD<decltype(du)> k;
    hn::VFromD<DD> r;
    Reduce(dd, xd, k, r);
    return Finish(dd, r, k, Lookup(du, k));
}

} // namespace glibc_expf_detail

// expf(x) per lane, with glibc's bits.
template <class DF>
HWY_INLINE hn::VFromD<DF> GlibcExpf(DF df, hn::VFromD<DF> x)
{
    static_assert(hwy::IsSame<hn::TFromD<DF>, float>(), "float lanes only");
    namespace detail = glibc_expf_detail;
    hn::VFromD<DF> y;
#if !KELMORA_SIMD_HAS_HALVES
    const hn::Rebind<double, DF> dd;
    y = hn::DemoteTo(df, detail::Core(dd, hn::PromoteTo(dd, x)));
#else
    if constexpr (hn::MaxLanes(DF()) * sizeof(double) <= HWY_MAX_BYTES) {
        const hn::Rebind<double, DF> dd;
        y = hn::DemoteTo(df, detail::Core(dd, hn::PromoteTo(dd, x)));
    } else {  // twice as many bytes as a vector holds: a half at a time
        const hn::Half<DF> dh;
        const hn::Rebind<double, decltype(dh)> dd;
        const hn::RebindToUnsigned<decltype(dd)> du;
        hn::VFromD<decltype(du)> k0, k1, t0, t1;
        hn::VFromD<decltype(dd)> r0, r1;
        detail::Reduce(dd, hn::PromoteTo(dd, hn::LowerHalf(dh, x)), k0, r0);
        detail::Reduce(dd, hn::PromoteTo(dd, hn::UpperHalf(dh, x)), k1, r1);
        detail::Lookup2(du, k0, k1, t0, t1);
        y = hn::Combine(df, hn::DemoteTo(dh, detail::Finish(dd, r1, k1, t1)),
                        hn::DemoteTo(dh, detail::Finish(dd, r0, k0, t0)));
    }
#endif
    // glibc only looks at |x| >= 88 or NaN, which HDR data never reaches.
    if (HWY_LIKELY(hn::AllTrue(df, hn::Lt(hn::Abs(x), hn::Set(df, 88.0f)))))
        return y;
    y = hn::IfThenElse(hn::Gt(x, hn::Set(df, 0x1.62e42ep6f)), hn::Set(df, HUGE_VALF), y);
    y = hn::IfThenZeroElse(hn::Lt(x, hn::Set(df, -0x1.9fe368p6f)), y);  // and -inf
    return hn::IfThenElse(hn::IsNaN(x), hn::Add(x, x), y);  // quiets, keeps the payload
}

// True when GlibcExpf(df, .) gives the running libm's expf bits over a fixed sample:
// every 65536th bit pattern, the two inputs that tell libm's builds apart, the
// neighbourhoods of the thresholds, and a sweep of the subnormal results.
template <class DF>
HWY_NOINLINE bool GlibcExpfAgreesWithLibm(DF df)
{
    // Called through a volatile pointer so that the compiler cannot fold expf of a
    // constant itself (it would round correctly, unlike libm).
    static float (*volatile const libmExpf)(float) = ::expf;
    constexpr size_t kChunk = 256;
    static_assert(kChunk % hn::MaxLanes(DF()) == 0, "whole vectors per chunk");
    HWY_ALIGN uint32_t in[kChunk];
    HWY_ALIGN float out[kChunk];
    size_t count = 0;
    bool agrees = true;
    const auto flush = [&] {
        const hn::RebindToUnsigned<DF> du;
        for (size_t i = 0; i < count; i += hn::Lanes(df)) {
            const auto x = hn::BitCast(df, hn::Load(du, in + i));
            hn::Store(GlibcExpf(df, x), df, out + i);
        }
        for (size_t i = 0; i < count; ++i) {
            float x;
            uint32_t want, got;
            hwy::CopySameSize(&in[i], &x);
            const float e = libmExpf(x);
            hwy::CopySameSize(&e, &want);
            hwy::CopySameSize(&out[i], &got);
            agrees &= want == got;
        }
        count = 0;
    };
    const auto add = [&](uint32_t bits) {
        in[count++] = bits;
        if (count == kChunk)
            flush();
    };
    for (uint32_t high = 0; high < 0x10000; ++high)
        add(high << 16 | (high * 0x9e37u & 0xffffu));  // varied low bits
    add(0x4202422f);
    add(0xc27c65d9);
    // +-88, the overflow and underflow thresholds, the normal/subnormal boundary, and
    // the neighbours of zero and of the infinities.
    for (const uint32_t edge : {0x42b00000u, 0x42b17217u, 0xc2b00000u, 0xc2cff1b4u, 0xc2ce8ecfu,
                                0xc2aeac50u, 0x00000000u, 0x80000000u, 0x7f800000u, 0xff800000u})
        for (uint32_t d = 0; d < 64; ++d)
            add(edge - 32 + d);
    for (uint32_t bits = 0xc2aeac50u; bits <= 0xc2cff1b4u; bits += 997)  // subnormal results
        add(bits);
    for (const uint32_t special : {0x7f800001u, 0x7fa00000u, 0x7fc00001u, 0xffffffffu, 0x00000001u,
                                   0x807fffffu, 0x7f7fffffu, 0xff7fffffu})
        add(special);
    while (count % hn::Lanes(df) != 0)
        add(0);
    flush();
    return agrees;
}

// The same for the full vectors the merge uses.
HWY_NOINLINE inline bool GlibcExpfAgreesWithLibm()
{
    return GlibcExpfAgreesWithLibm(hn::ScalableTag<float>());
}

} // namespace hdrgpu::HWY_NAMESPACE
HWY_AFTER_NAMESPACE();

#endif // HDRGPU_KERNELS_GLIBC_EXPF_INL_H_
