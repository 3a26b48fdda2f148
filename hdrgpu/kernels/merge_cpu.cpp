// The merge's CPU backend: mergePixel (merge_pixel.h) over runs of pixels in float
// lanes, for each x86-64 target Highway dispatches to at run time. Every operation is
// the reference's, in its order and with its rounding: the same divisions (by three,
// on targets with FMA, as FMAs that round as the division does), fused multiply-adds
// that are fused on every target (per lane through libm where a target has no FMA),
// and glibc's expf reproduced bit for bit (per lane through libm where the running
// glibc disagrees). The per-exposure responses, weights and weight sums are
// scratch that no caller reads: they are kept in registers, not written.
#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "merge_cpu.cpp"
#include <hwy/foreach_target.h>  // IWYU pragma: keep
#include <hwy/highway.h>

#include <math.h>

#include <algorithm>
#include <cstring>

#include "exact_third-inl.h"
#include "glibc_expf-inl.h"
#include "merge_kernel.h"
#include "merge_pixel.h"
#include "simd_caps.h"

HWY_BEFORE_NAMESPACE();
namespace hdrgpu::hdr::HWY_NAMESPACE {
namespace hn = hwy::HWY_NAMESPACE;

using DF = hn::ScalableTag<float>;
using VF = hn::Vec<DF>;

// fmaf(a, b, c) per lane.
HWY_INLINE VF fusedMulAdd(VF a, VF b, VF c)
{
#if KELMORA_SIMD_FUSED_MULADD
    return hn::MulAdd(a, b, c);
#else
    const DF d;
    HWY_ALIGN float la[hn::MaxLanes(d)], lb[hn::MaxLanes(d)], lc[hn::MaxLanes(d)];
    hn::Store(a, d, la);
    hn::Store(b, d, lb);
    hn::Store(c, d, lc);
    for (size_t j = 0; j < hn::Lanes(d); ++j)
        la[j] = fmaf(la[j], lb[j], lc[j]);
    return hn::Load(d, la);
#endif
}

// expf per lane, as the reference calls it: vectorised where it agrees with the
// running glibc's, which is checked once (see MergePixels).
template <bool Vectorised>
HWY_INLINE VF expLanes(VF x)
{
    const DF d;
    if constexpr (Vectorised)
        return hdrgpu::HWY_NAMESPACE::GlibcExpf(d, x);
    HWY_ALIGN float lanes[hn::MaxLanes(d)];
    hn::Store(x, d, lanes);
    for (size_t j = 0; j < hn::Lanes(d); ++j)
        lanes[j] = expf(lanes[j]);
    return hn::Load(d, lanes);
}

// The (log response, weight) pair of each channel value: pair 256k + z holds
// logResponse[3z + k] and weights[z], so that one 64-bit load fetches both.
struct PairTable {
    alignas(64) float pairs[3 * 256][2];
};

HWY_INLINE void buildPairs(const MergeArgs& args, PairTable& pairs)
{
    for (int k = 0; k < 3; ++k)
        for (int z = 0; z < 256; ++z) {
            pairs.pairs[256 * k + z][0] = args.logResponse[3 * z + k];
            pairs.pairs[256 * k + z][1] = args.weights[z];
        }
}

// logResponse[3z + k] and weights[z] for the values z of channel k of the lanes'
// pixels at `pixels`.
// - AVX2: the pairs are loaded one by one: pixels 4b and 4b + 1 of each 128-bit block
//   b go to one vector and 4b + 2, 4b + 3 to the other, so that one shuffle per table
//   leaves the lanes in pixel order (its gathers are slower).
// - AVX-512: each pixel's pair is one element of a 64-bit gather, half the lanes per
//   gather, and one two-register permute per table puts the lanes in pixel order: the
//   loads and inserts took the port the permutes need.
// - Other targets gather each table.
HWY_INLINE void lookUp(const PairTable& pairs, int k, const uint8_t* pixels, VF& logResponse, VF& weight)
{
    const float(*table)[2] = pairs.pairs + 256 * k;
#if KELMORA_SIMD_VECTORS_M256
    const auto pair = [&](int j) {
        long long bits;
        std::memcpy(&bits, table[pixels[3 * j + k]], sizeof bits);
        return bits;
    };
    const __m256 a = _mm256_castsi256_ps(_mm256_set_epi64x(pair(5), pair(4), pair(1), pair(0)));
    const __m256 b = _mm256_castsi256_ps(_mm256_set_epi64x(pair(7), pair(6), pair(3), pair(2)));
    logResponse = VF{_mm256_shuffle_ps(a, b, 0x88)};
    weight = VF{_mm256_shuffle_ps(a, b, 0xDD)};
#else
    const DF d;
    const hn::Rebind<uint8_t, DF> d8;
    hn::Vec<decltype(d8)> values[3];  // loaded once for the three channels: the calls are inlined
    hn::LoadInterleaved3(d8, pixels, values[0], values[1], values[2]);
    const auto index = hn::PromoteTo(hn::RebindToSigned<DF>(), values[k]);
#if KELMORA_SIMD_VECTORS_M512
    const auto* base = reinterpret_cast<const long long*>(table);
    const VF low{_mm512_castsi512_ps(_mm512_i32gather_epi64(_mm512_castsi512_si256(index.raw), base, 8))};
    const VF high{_mm512_castsi512_ps(_mm512_i32gather_epi64(_mm512_extracti64x4_epi64(index.raw, 1), base, 8))};
    logResponse = hn::ConcatEven(d, high, low);
    weight = hn::ConcatOdd(d, high, low);
#else
    const auto twice = hn::Add(index, index);
    logResponse = hn::GatherIndex(d, table[0], twice);
    weight = hn::GatherIndex(d, table[0] + 1, twice);
#endif
#endif
}

// Pixels p .. p + lanes - 1 of images laid out as the station lays them out (channel
// pointers at image + k, HDR channels at hdr + k).
template <bool VectorisedExp>
HWY_INLINE void mergeRun(const MergeArgs& args, const PairTable& pairs, int p)
{
    const DF d;
    const std::ptrdiff_t element = 3 * static_cast<std::ptrdiff_t>(p);
    const VF zero = hn::Zero(d), channels = hn::Set(d, 3.0f);
    VF hdr[3] = {zero, zero, zero};
    VF weightSum = zero;  // what mergePixel reads from its cleared buffer
    for (int i = 0; i < args.exposureCount; ++i) {
        // Each exposure is a stream of its own: reading ahead saves about a tenth at twenty.
        __builtin_prefetch(args.imagePtrs[i] + element + 512);
        VF logResponse[3];
        VF weight = zero;  // the buffer's zero on entry
        #pragma GCC unroll 3
        for (int k = 0; k < 3; ++k) {
            VF channelWeight;
            lookUp(pairs, k, args.imagePtrs[i] + element, logResponse[k], channelWeight);
            weight = hn::Add(weight, channelWeight);
        }
        // Without the divider a set is about 2 % faster on AVX-512. An infinite weight
        // (NaN this way) leaves the pixel NaN either way.
        weight = KELMORA_SIMD_FUSED_MULADD ? hdrgpu::HWY_NAMESPACE::ExactThird(d, weight)
                                           : hn::Div(weight, channels);
        weightSum = hn::Add(weightSum, weight);
        const VF logTime = hn::Set(d, args.logExposureTimes[i]);
        #pragma GCC unroll 3
        for (int k = 0; k < 3; ++k)
            hdr[k] = fusedMulAdd(hn::Sub(logResponse[k], logTime), weight, hdr[k]);
    }
    weightSum = hn::Div(hn::Set(d, 1.0f), weightSum);
    hn::StoreInterleaved3(expLanes<VectorisedExp>(hn::Mul(hdr[0], weightSum)),
                          expLanes<VectorisedExp>(hn::Mul(hdr[1], weightSum)),
                          expLanes<VectorisedExp>(hn::Mul(hdr[2], weightSum)), d, args.hdrChannelPtrs[0] + element);
}

// True when the pointer tables describe packed BGR images and a packed BGR output, so
// that whole runs of pixels can be loaded and stored at once.
HWY_INLINE bool packedLayout(const MergeArgs& args)
{
    for (int k = 0; k < 3; ++k) {
        if (args.hdrChannelPtrs[k] != args.hdrChannelPtrs[0] + k)
            return false;
        for (int i = 0; i < args.exposureCount; ++i)
            if (args.channelPtrs[3 * i + k] != args.imagePtrs[i] + k)
                return false;
    }
    return true;
}

// Pixels [first, end).
void MergePixels(const MergeArgs& args, int first, int end)
{
    int p = first;
    const int lanes = static_cast<int>(hn::Lanes(DF()));
    if (packedLayout(args)) {
        PairTable pairs;  // a few thousand stores: nothing beside the chunk's pixels
        buildPairs(args, pairs);
        // Checked once, outside the loop: a call inside it would keep the sums in memory.
        static const bool vectorisedExp = hdrgpu::HWY_NAMESPACE::GlibcExpfAgreesWithLibm();
        if (vectorisedExp)
            for (; p + lanes <= end; p += lanes)
                mergeRun<true>(args, pairs, p);
        else
            for (; p + lanes <= end; p += lanes)
                mergeRun<false>(args, pairs, p);
    }
    for (; p < end; ++p) {  // the tail, and tables of any other layout
        // mergePixel sums into the scratch, which the cpu flavour's mergeImages does not
        // clear: these pixels' own, cleared here.
        args.weightSum[p] = 0.0f;
        for (int i = 0; i < args.exposureCount; ++i)
            args.exposureWeightPtrs[i][p] = 0.0f;
        mergePixel<3>(args, p);
    }
}

} // namespace hdrgpu::hdr::HWY_NAMESPACE
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
#include "kelmora_launch.h"

namespace hdrgpu::hdr {

HWY_EXPORT(MergePixels);

void launchMerge(dim3 grid, dim3 block, cudaStream_t stream, const MergeArgs& args)
{
    // The kernel's flat thread indices cover pixels [0, threads): no more are merged.
    const unsigned long long threads =
        static_cast<unsigned long long>(grid.x) * block.x * grid.y * block.y;
    const unsigned long long pixels =
        std::min(threads, static_cast<unsigned long long>(std::max(0, args.pixelCount)));
    // 64 pixels: chunk edges on cache lines of the images and of the HDR output.
    kelmora::launchRanges(grid, block, stream, pixels, 64, [&args](unsigned long long first, unsigned long long end) {
        HWY_DYNAMIC_DISPATCH(MergePixels)(args, static_cast<int>(first), static_cast<int>(end));
    });
}

} // namespace hdrgpu::hdr
#endif
