// The merge's CPU backend: mergePixel (merge_pixel.h) over runs of pixels in float
// lanes, for each x86-64 target Highway dispatches to at run time. Every operation is
// the reference's, in its order and with its rounding: the same divisions, fused
// multiply-adds that are fused on every target (per lane through libm where a target
// has no FMA), and glibc's expf reproduced bit for bit (per lane through libm where the
// running glibc disagrees). The tables are read by gathers, or by byte permutes where
// the processor has VBMI. The per-exposure responses, weights and weight sums are
// scratch that no caller reads: they are kept in registers, not written.
#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "merge_cpu.cpp"
#include <hwy/foreach_target.h>  // IWYU pragma: keep
#include <hwy/highway.h>

#include <math.h>

#include <algorithm>
#include <cstring>

#include "glibc_expf-inl.h"
#include "merge_kernel.h"
#include "merge_pixel.h"

namespace hdrgpu::hdr {
// The (log response, weight) pair of each channel value: entry 256k + z holds
// logResponse[3z + k] in its low half and weights[z] in its high half, so that one
// 64-bit gather fetches both.
using PairTable = uint64_t[3 * 256];
} // namespace hdrgpu::hdr

HWY_BEFORE_NAMESPACE();
namespace hdrgpu::hdr::HWY_NAMESPACE {
namespace hn = hwy::HWY_NAMESPACE;

using DF = hn::ScalableTag<float>;
using DI = hn::RebindToSigned<DF>;
using D8 = hn::Rebind<uint8_t, DF>;
using VF = hn::Vec<DF>;

// fmaf(a, b, c) per lane.
HWY_INLINE VF fusedMulAdd(VF a, VF b, VF c)
{
#if HWY_TARGET == HWY_AVX2 || HWY_TARGET == HWY_AVX3 || HWY_TARGET == HWY_AVX3_DL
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

// expf per lane, as the reference calls it.
HWY_INLINE VF expLanes(VF x)
{
    const DF d;
    static const bool vectorAgrees = hdrgpu::HWY_NAMESPACE::GlibcExpfAgreesWithLibm();
    if (vectorAgrees)
        return hdrgpu::HWY_NAMESPACE::GlibcExpf(d, x);
    HWY_ALIGN float lanes[hn::MaxLanes(d)];
    hn::Store(x, d, lanes);
    for (size_t j = 0; j < hn::Lanes(d); ++j)
        lanes[j] = expf(lanes[j]);
    return hn::Load(d, lanes);
}

HWY_INLINE void buildPairs(const MergeArgs& args, PairTable& pairs)
{
    for (int k = 0; k < 3; ++k)
        for (int z = 0; z < 256; ++z) {
            const float pair[2] = {args.logResponse[3 * z + k], args.weights[z]};
            std::memcpy(&pairs[256 * k + z], pair, sizeof pair);
        }
}

// logResponse[3z + k] and weights[z] for the lanes' values z.
HWY_INLINE void lookUp(const MergeArgs& args, const PairTable& pairs, int k, hn::Vec<DI> z, VF& logResponse,
                       VF& weight)
{
    const DF d;
#if HWY_TARGET <= HWY_AVX2  // gathers in hardware: half the elements loaded
    const hn::Half<DI> dh;
    const hn::Repartition<int64_t, DF> d64;
    const auto* table = reinterpret_cast<const int64_t*>(pairs + 256 * k);
    const VF low = hn::BitCast(d, hn::GatherIndex(d64, table, hn::PromoteTo(d64, hn::LowerHalf(dh, z))));
    const VF high = hn::BitCast(d, hn::GatherIndex(d64, table, hn::PromoteTo(d64, hn::UpperHalf(dh, z))));
    logResponse = hn::ConcatEven(d, high, low);
    weight = hn::ConcatOdd(d, high, low);
#else
    (void)pairs;
    logResponse = hn::GatherIndex(d, args.logResponse + k, hn::Mul(z, hn::Set(DI(), 3)));
    weight = hn::GatherIndex(d, args.weights, z);
#endif
}

#if HWY_TARGET == HWY_AVX2 || HWY_TARGET == HWY_AVX3
// lookUp for the lanes' pixels at `pixels`, by scalar loads: gathers are slower here
// than loading the pairs one by one. In each 128-bit block b, pixels 4b and 4b + 1 go
// to one vector and 4b + 2, 4b + 3 to the other, so that one shuffle per table leaves
// the lanes in pixel order.
HWY_INLINE void lookUpLoaded(const PairTable& pairs, int k, const uint8_t* pixels, VF& logResponse, VF& weight)
{
    const uint64_t* table = pairs + 256 * k;
    const auto pair = [&](int j) { return static_cast<long long>(table[pixels[3 * j + k]]); };
#if HWY_TARGET == HWY_AVX2
    const __m256 a = _mm256_castsi256_ps(_mm256_set_epi64x(pair(5), pair(4), pair(1), pair(0)));
    const __m256 b = _mm256_castsi256_ps(_mm256_set_epi64x(pair(7), pair(6), pair(3), pair(2)));
    logResponse = VF{_mm256_shuffle_ps(a, b, 0x88)};
    weight = VF{_mm256_shuffle_ps(a, b, 0xDD)};
#else
    const __m512 a = _mm512_castsi512_ps(
        _mm512_set_epi64(pair(13), pair(12), pair(9), pair(8), pair(5), pair(4), pair(1), pair(0)));
    const __m512 b = _mm512_castsi512_ps(
        _mm512_set_epi64(pair(15), pair(14), pair(11), pair(10), pair(7), pair(6), pair(3), pair(2)));
    logResponse = VF{_mm512_shuffle_ps(a, b, 0x88)};
    weight = VF{_mm512_shuffle_ps(a, b, 0xDD)};
#endif
}
#endif

// Pixels p .. p + lanes - 1 of images laid out as the station lays them out (channel
// pointers at image + k, HDR channels at hdr + k).
HWY_INLINE void mergeRun(const MergeArgs& args, const PairTable& pairs, int p)
{
    const DF d;
    const DI di;
    const D8 d8;
    const std::ptrdiff_t element = 3 * static_cast<std::ptrdiff_t>(p);
    const VF zero = hn::Zero(d), channels = hn::Set(d, 3.0f);
    VF hdr[3] = {zero, zero, zero};
    VF weightSum = zero;  // the buffer's zero on entry
    for (int i = 0; i < args.exposureCount; ++i) {
        VF logResponse[3];
        VF weight = zero;  // the buffer's zero on entry
#if HWY_TARGET == HWY_AVX2 || HWY_TARGET == HWY_AVX3
        (void)di;
        (void)d8;
        #pragma GCC unroll 3
        for (int k = 0; k < 3; ++k) {
            VF channelWeight;
            lookUpLoaded(pairs, k, args.imagePtrs[i] + element, logResponse[k], channelWeight);
            weight = hn::Add(weight, channelWeight);
        }
#else
        hn::Vec<D8> bytes[3];
        hn::LoadInterleaved3(d8, args.imagePtrs[i] + element, bytes[0], bytes[1], bytes[2]);
        for (int k = 0; k < 3; ++k) {
            VF channelWeight;
            lookUp(args, pairs, k, hn::PromoteTo(di, bytes[k]), logResponse[k], channelWeight);
            weight = hn::Add(weight, channelWeight);
        }
#endif
        weight = hn::Div(weight, channels);
        weightSum = hn::Add(weightSum, weight);
        const VF logTime = hn::Set(d, args.logExposureTimes[i]);
        #pragma GCC unroll 3
        for (int k = 0; k < 3; ++k)
            hdr[k] = fusedMulAdd(hn::Sub(logResponse[k], logTime), weight, hdr[k]);
    }
    weightSum = hn::Div(hn::Set(d, 1.0f), weightSum);
    hn::StoreInterleaved3(expLanes(hn::Mul(hdr[0], weightSum)), expLanes(hn::Mul(hdr[1], weightSum)),
                          expLanes(hn::Mul(hdr[2], weightSum)), d, args.hdrChannelPtrs[0] + element);
}

#if HWY_TARGET == HWY_AVX3_DL
// With VBMI the tables are looked up by byte permutes instead of gathers (several times
// cheaper): plane 4t + b holds byte b of the 256 entries of table t (logResponse of
// channel t for t < 3, weights for t = 3), and a permute of two registers looks up 128
// entries for 64 lanes at once.
struct BytePlanes {
    alignas(64) uint8_t bytes[16][256];
};

HWY_INLINE void buildPlanes(const MergeArgs& args, BytePlanes& planes)
{
    for (int z = 0; z < 256; ++z)
        for (int t = 0; t < 4; ++t) {
            const float value = t < 3 ? args.logResponse[3 * z + t] : args.weights[z];
            uint32_t bits;
            std::memcpy(&bits, &value, sizeof bits);
            for (int b = 0; b < 4; ++b)
                planes.bytes[4 * t + b][z] = static_cast<uint8_t>(bits >> (8 * b));
        }
}

// Byte z of a plane for each of the 64 lanes; `high` marks the lanes with z >= 128.
HWY_INLINE __m512i lookUpBytes(const uint8_t* plane, __m512i z, __mmask64 high)
{
    const __m512i low = _mm512_permutex2var_epi8(_mm512_load_si512(plane), z, _mm512_load_si512(plane + 64));
    const __m512i upper =
        _mm512_permutex2var_epi8(_mm512_load_si512(plane + 128), z, _mm512_load_si512(plane + 192));
    return _mm512_mask_blend_epi8(high, low, upper);
}

// Table t at the 64 lanes' values, as four float vectors in the order byte unpacking
// leaves them: vector j holds lanes 16c + 4j + q of blocks c = 0..3, q = 0..3.
HWY_INLINE void lookUpFloats(const BytePlanes& planes, int t, __m512i z, __mmask64 high, VF out[4])
{
    __m512i b[4];
    #pragma GCC unroll 4
    for (int i = 0; i < 4; ++i)
        b[i] = lookUpBytes(planes.bytes[4 * t + i], z, high);
    const __m512i low01 = _mm512_unpacklo_epi8(b[0], b[1]), high01 = _mm512_unpackhi_epi8(b[0], b[1]);
    const __m512i low23 = _mm512_unpacklo_epi8(b[2], b[3]), high23 = _mm512_unpackhi_epi8(b[2], b[3]);
    out[0] = VF{_mm512_castsi512_ps(_mm512_unpacklo_epi16(low01, low23))};
    out[1] = VF{_mm512_castsi512_ps(_mm512_unpackhi_epi16(low01, low23))};
    out[2] = VF{_mm512_castsi512_ps(_mm512_unpacklo_epi16(high01, high23))};
    out[3] = VF{_mm512_castsi512_ps(_mm512_unpackhi_epi16(high01, high23))};
}

// Undoes lookUpFloats' order, a transpose of 16-byte blocks: v[i] gets lanes 16i .. 16i + 15.
HWY_INLINE void toLaneOrder(VF v[4])
{
    const __m512 t0 = _mm512_shuffle_f32x4(v[0].raw, v[1].raw, 0x44), t1 = _mm512_shuffle_f32x4(v[0].raw, v[1].raw, 0xEE);
    const __m512 t2 = _mm512_shuffle_f32x4(v[2].raw, v[3].raw, 0x44), t3 = _mm512_shuffle_f32x4(v[2].raw, v[3].raw, 0xEE);
    v[0] = VF{_mm512_shuffle_f32x4(t0, t2, 0x88)};
    v[1] = VF{_mm512_shuffle_f32x4(t0, t2, 0xDD)};
    v[2] = VF{_mm512_shuffle_f32x4(t1, t3, 0x88)};
    v[3] = VF{_mm512_shuffle_f32x4(t1, t3, 0xDD)};
}

// Pixels p .. p + 63, laid out as mergeRun's; the arithmetic is mergeRun's, per lane.
HWY_INLINE void mergeRun64(const MergeArgs& args, const BytePlanes& planes, int p)
{
    const DF d;
    const hn::Full512<uint8_t> d8;
    const std::ptrdiff_t element = 3 * static_cast<std::ptrdiff_t>(p);
    const VF zero = hn::Zero(d), channels = hn::Set(d, 3.0f);
    VF hdr[3][4], weightSum[4];
    #pragma GCC unroll 4
    for (int j = 0; j < 4; ++j) {
        hdr[0][j] = hdr[1][j] = hdr[2][j] = zero;
        weightSum[j] = zero;  // the buffer's zero on entry
    }
    for (int i = 0; i < args.exposureCount; ++i) {
        hn::Vec<hn::Full512<uint8_t>> bytes[3];
        hn::LoadInterleaved3(d8, args.imagePtrs[i] + element, bytes[0], bytes[1], bytes[2]);
        VF logResponse[3][4], weight[4] = {zero, zero, zero, zero};  // the buffer's zero on entry
        #pragma GCC unroll 4
        for (int k = 0; k < 3; ++k) {
            const __mmask64 high = _mm512_movepi8_mask(bytes[k].raw);
            VF channelWeight[4];
            lookUpFloats(planes, k, bytes[k].raw, high, logResponse[k]);
            lookUpFloats(planes, 3, bytes[k].raw, high, channelWeight);
            #pragma GCC unroll 4
            for (int j = 0; j < 4; ++j)
                weight[j] = hn::Add(weight[j], channelWeight[j]);
        }
        const VF logTime = hn::Set(d, args.logExposureTimes[i]);
        #pragma GCC unroll 4
        for (int j = 0; j < 4; ++j) {
            weight[j] = hn::Div(weight[j], channels);
            weightSum[j] = hn::Add(weightSum[j], weight[j]);
            #pragma GCC unroll 4
            for (int k = 0; k < 3; ++k)
                hdr[k][j] = fusedMulAdd(hn::Sub(logResponse[k][j], logTime), weight[j], hdr[k][j]);
        }
    }
    #pragma GCC unroll 4
    for (int j = 0; j < 4; ++j) {
        weightSum[j] = hn::Div(hn::Set(d, 1.0f), weightSum[j]);
        #pragma GCC unroll 4
        for (int k = 0; k < 3; ++k)
            hdr[k][j] = expLanes(hn::Mul(hdr[k][j], weightSum[j]));
    }
    #pragma GCC unroll 4
    for (int k = 0; k < 3; ++k)
        toLaneOrder(hdr[k]);
    #pragma GCC unroll 4
    for (int j = 0; j < 4; ++j)
        hn::StoreInterleaved3(hdr[0][j], hdr[1][j], hdr[2][j], d, args.hdrChannelPtrs[0] + element + 48 * j);
}
#endif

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
#if HWY_TARGET == HWY_AVX3_DL
    if (packedLayout(args)) {
        BytePlanes planes;  // a few thousand stores: nothing beside the chunk's pixels
        buildPlanes(args, planes);
        for (; p + 64 <= end; p += 64)
            mergeRun64(args, planes, p);
    }
#else
    const int lanes = static_cast<int>(hn::Lanes(DF()));
    if (packedLayout(args)) {
        PairTable pairs;  // a few thousand stores: nothing beside the chunk's pixels
        buildPairs(args, pairs);
        for (; p + lanes <= end; p += lanes)
            mergeRun(args, pairs, p);
    }
#endif
    for (; p < end; ++p)  // the tail, and tables of any other layout
        mergePixel<3>(args, p);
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
