// The merge's CPU backend: mergePixel (merge_pixel.h) over runs of pixels in float
// lanes, for each x86-64 target Highway dispatches to at run time. Every operation is
// the reference's, in its order and with its rounding: the same divisions, fused
// multiply-adds that are fused on every target (per lane through libm where a target
// has no FMA), and glibc's expf reproduced bit for bit (per lane through libm where the
// running glibc disagrees). The per-exposure responses, weights and weight sums are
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
        hn::Vec<D8> bytes[3];
        hn::LoadInterleaved3(d8, args.imagePtrs[i] + element, bytes[0], bytes[1], bytes[2]);
        VF logResponse[3];
        VF weight = zero;  // the buffer's zero on entry
        for (int k = 0; k < 3; ++k) {
            VF channelWeight;
            lookUp(args, pairs, k, hn::PromoteTo(di, bytes[k]), logResponse[k], channelWeight);
            weight = hn::Add(weight, channelWeight);
        }
        weight = hn::Div(weight, channels);
        weightSum = hn::Add(weightSum, weight);
        const VF logTime = hn::Set(d, args.logExposureTimes[i]);
        for (int k = 0; k < 3; ++k)
            hdr[k] = fusedMulAdd(hn::Sub(logResponse[k], logTime), weight, hdr[k]);
    }
    weightSum = hn::Div(hn::Set(d, 1.0f), weightSum);
    hn::StoreInterleaved3(expLanes(hn::Mul(hdr[0], weightSum)), expLanes(hn::Mul(hdr[1], weightSum)),
                          expLanes(hn::Mul(hdr[2], weightSum)), d, args.hdrChannelPtrs[0] + element);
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
    const int lanes = static_cast<int>(hn::Lanes(DF()));
    int p = first;
    if (packedLayout(args)) {
        PairTable pairs;  // a few thousand loads: nothing beside the chunk's pixels
        for (int k = 0; k < 3; ++k)
            for (int z = 0; z < 256; ++z) {
                const float pair[2] = {args.logResponse[3 * z + k], args.weights[z]};
                std::memcpy(&pairs[256 * k + z], pair, sizeof pair);
            }
        for (; p + lanes <= end; p += lanes)
            mergeRun(args, pairs, p);
    }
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
