// The demosaic's CPU backend: the per-pixel filter of demosaic_pixel.h over whole rows
// in 16-bit integer lanes, for each x86-64 target Highway dispatches to at run time.
// Every filter value is a multiple of 1/16 (see demosaicPixel), so sixteenths in
// integers give the reference's values exactly, and its rounding (half to even, then
// 0..255) is reproduced on them.
#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "demosaic_cpu.cpp"
#include <hwy/foreach_target.h>  // IWYU pragma: keep
#include <hwy/highway.h>

#include <algorithm>

#include "demosaic_kernel.h"
#include "demosaic_pixel.h"

HWY_BEFORE_NAMESPACE();
namespace hdrgpu::bayer::HWY_NAMESPACE {
namespace hn = hwy::HWY_NAMESPACE;

using D16 = hn::ScalableTag<int16_t>;
using D8 = hn::Rebind<uint8_t, D16>;
using V16 = hn::Vec<D16>;

// S / 16 rounded half to even: floor((S + 7 + odd) / 16), odd the parity of floor(S / 16).
HWY_INLINE V16 roundSixteenths(V16 s)
{
    const D16 d;
    const V16 odd = hn::And(hn::ShiftRight<4>(s), hn::Set(d, 1));
    return hn::ShiftRight<4>(hn::Add(s, hn::Add(hn::Set(d, 7), odd)));
}

// Output pixels x .. x + lanes - 1 of the row whose window rows start at `rows[0..4]`
// (rows[2] the centre row, each already offset to the window's centre column 0).
HWY_INLINE void demosaicRun(const uint8_t* const rows[5], int x, bool aOddLanes, bool oddRow, uint8_t* out)
{
    const D16 d;
    const D8 d8;
    const auto at = [&](int dy, int dx) { return hn::PromoteTo(d, hn::LoadU(d8, rows[2 + dy] + x + dx)); };
    const V16 centre = at(0, 0);
    const V16 diagonal = hn::Add(hn::Add(at(-1, -1), at(-1, 1)), hn::Add(at(1, -1), at(1, 1)));
    const V16 vertical2 = hn::Add(at(-2, 0), at(2, 0));
    const V16 vertical1 = hn::Add(at(-1, 0), at(1, 0));
    const V16 horizontal2 = hn::Add(at(0, -2), at(0, 2));
    const V16 horizontal1 = hn::Add(at(0, -1), at(0, 1));
    const V16 straight2 = hn::Add(vertical2, horizontal2);

    // The four filters in sixteenths (|value| <= 7140, within int16).
    const auto times = [&](int k, V16 v) { return hn::Mul(hn::Set(d, static_cast<int16_t>(k)), v); };
    const V16 cross = hn::Sub(hn::Add(times(8, centre), times(4, hn::Add(vertical1, horizontal1))), times(2, straight2));
    const V16 checker = hn::Sub(hn::Add(times(12, centre), times(4, diagonal)), times(3, straight2));
    const V16 alongRow = hn::Add(hn::Add(times(10, centre), times(8, horizontal1)),
                                 hn::Sub(vertical2, times(2, hn::Add(diagonal, horizontal2))));
    const V16 alongColumn = hn::Add(hn::Add(times(10, centre), times(8, vertical1)),
                                    hn::Sub(horizontal2, times(2, hn::Add(diagonal, vertical2))));

    // DemoteTo saturates to 0..255, as the reference clamps.
    const auto byte = [&](V16 sixteenths) { return hn::DemoteTo(d8, roundSixteenths(sixteenths)); };
    const auto c = hn::DemoteTo(d8, centre), cr = byte(cross), ch = byte(checker), ar = byte(alongRow),
               ac = byte(alongColumn);

    // The site parities of demosaicPixel: m holds the lanes where a = (x + lane +
    // firstRed.x) & 1 is 1; b = (y + firstRed.y) & 1 is the row's.
    const auto laneIndex = hn::Iota(d8, 0);
    const auto oddLane = hn::Eq(hn::And(laneIndex, hn::Set(d8, 1)), hn::Set(d8, 1));
    const auto m = aOddLanes ? oddLane : hn::Not(oddLane);
    if (!oddRow) {  // b = 0: red sites where a = 0, greens with red to the sides where a = 1
        hn::StoreInterleaved3(hn::IfThenElse(m, ac, ch), hn::IfThenElse(m, c, cr), hn::IfThenElse(m, ar, c), d8, out);
    } else {  // b = 1: blue sites where a = 1, greens with red above and below where a = 0
        hn::StoreInterleaved3(hn::IfThenElse(m, c, ar), hn::IfThenElse(m, cr, c), hn::IfThenElse(m, ch, ac), d8, out);
    }
}

// Rows [firstRow, endRow) of the output, pixels with x < xEnd (the launch's coverage).
void DemosaicRows(const DemosaicArgs& args, int xEnd, int firstRow, int endRow)
{
    const int lanes = static_cast<int>(hn::Lanes(D16()));
    const int w = args.width;
    const int xLast = std::min(xEnd, w - 2);  // one past the last pixel written
    for (int y = std::max(firstRow, 2); y < std::min(endRow, args.height - 2); ++y) {
        // Narrow rows, and pixels wider than 3 bytes, take the reference per pixel.
        if (args.bytesPerPixel != 1 || xLast - 2 < lanes) {
            for (int x = 2; x < xLast; ++x)
                demosaicPixel<3>(args, x, y);
            continue;
        }
        const uint8_t* rows[5];
        for (int dy = -2; dy <= 2; ++dy)
            rows[dy + 2] = args.src + static_cast<std::ptrdiff_t>(y + args.sourceOffset.y + dy) * w + args.sourceOffset.x;
        const bool oddRow = ((y + args.firstRed.y) & 1) != 0;
        uint8_t* outRow = args.dst + 3 * static_cast<std::ptrdiff_t>(y) * w;
        // The last run is moved back to end at xLast: it rewrites a few pixels with the
        // same bytes instead of writing past the row.
        for (int x = 2;; x += lanes) {
            x = std::min(x, xLast - lanes);
            demosaicRun(rows, x, ((x + args.firstRed.x) & 1) == 0, oddRow, outRow + 3 * x);
            if (x + lanes >= xLast)
                break;
        }
    }
}

} // namespace hdrgpu::bayer::HWY_NAMESPACE
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
#include "kelmora_launch.h"

namespace hdrgpu::bayer {

HWY_EXPORT(DemosaicRows);

void launchMHCdemosaic(dim3 grid, dim3 block, cudaStream_t stream, const DemosaicArgs& args)
{
    // Only the pixels the grid covers, as the kernel; threads along z would only repeat them.
    const long long coveredX = static_cast<long long>(grid.x) * block.x;
    const long long coveredY = static_cast<long long>(grid.y) * block.y;
    const int xEnd = static_cast<int>(std::min<long long>(args.width, coveredX));
    const int rows = static_cast<int>(std::max(0LL, std::min<long long>(args.height, coveredY)));
    kelmora::launchRanges(grid, block, stream, static_cast<unsigned long long>(rows), 1,
                          [&args, xEnd](unsigned long long first, unsigned long long end) {
                              HWY_DYNAMIC_DISPATCH(DemosaicRows)(args, xEnd, static_cast<int>(first),
                                                                 static_cast<int>(end));
                          });
}

} // namespace hdrgpu::bayer
#endif
