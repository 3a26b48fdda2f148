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

#if HWY_TARGET != HWY_SCALAR  // one-lane vectors cannot hold a pixel pair: per pixel there
using D16 = hn::ScalableTag<int16_t>;
using DU16 = hn::RebindToUnsigned<D16>;
using D8 = hn::Repartition<uint8_t, D16>;  // two pixels per 16-bit lane
using V16 = hn::Vec<D16>;

// S / 16 rounded half to even: floor((S + 7 + odd) / 16), odd the parity of floor(S / 16).
HWY_INLINE V16 roundSixteenths(V16 s)
{
    const D16 d;
    const V16 odd = hn::And(hn::ShiftRight<4>(s), hn::Set(d, 1));
    return hn::ShiftRight<4>(hn::Add(s, hn::Add(hn::Set(d, 7), odd)));
}

// A filter value in sixteenths as a byte value: rounded, then clamped to 0..255 as the
// reference clamps.
HWY_INLINE V16 toByte(V16 sixteenths)
{
    const D16 d;
    return hn::Min(hn::Max(roundSixteenths(sixteenths), hn::Zero(d)), hn::Set(d, 255));
}

// One output pixel per lane, as 0..255 values in 16-bit lanes.
struct Bgr {
    V16 blue, green, red;
};

// The pixels of the lanes, all at one Bayer site: window(dy, dx) gives the lanes'
// 5x5 neighbours, a and b are demosaicPixel's site parities. Only the two filters the
// site uses are computed.
template <class Window>
HWY_INLINE Bgr demosaicSite(const Window& window, bool a, bool b)
{
    const D16 d;
    const V16 centre = window(0, 0);
    const V16 diagonal = hn::Add(hn::Add(window(-1, -1), window(-1, 1)), hn::Add(window(1, -1), window(1, 1)));
    const V16 vertical2 = hn::Add(window(-2, 0), window(2, 0));
    const V16 vertical1 = hn::Add(window(-1, 0), window(1, 0));
    const V16 horizontal2 = hn::Add(window(0, -2), window(0, 2));
    const V16 horizontal1 = hn::Add(window(0, -1), window(0, 1));

    // The filters in sixteenths (|value| <= 7140, within int16).
    const auto times = [&](int k, V16 v) { return hn::Mul(hn::Set(d, static_cast<int16_t>(k)), v); };
    if (a == b) {  // red or blue site: green across, the other colour on the diagonals
        const V16 straight2 = hn::Add(vertical2, horizontal2);
        const V16 cross =
            toByte(hn::Sub(hn::Add(times(8, centre), times(4, hn::Add(vertical1, horizontal1))), times(2, straight2)));
        const V16 checker = toByte(hn::Sub(hn::Add(times(12, centre), times(4, diagonal)), times(3, straight2)));
        return a ? Bgr{centre, cross, checker} : Bgr{checker, cross, centre};
    }
    // green site: the colour of the row's neighbours along the row, the other along the column
    const V16 common = hn::Sub(times(10, centre), times(2, diagonal));
    const V16 alongRow =
        toByte(hn::Add(hn::Add(common, times(8, horizontal1)), hn::Sub(vertical2, times(2, horizontal2))));
    const V16 alongColumn =
        toByte(hn::Add(hn::Add(common, times(8, vertical1)), hn::Sub(horizontal2, times(2, vertical2))));
    return a ? Bgr{alongColumn, centre, alongRow} : Bgr{alongRow, centre, alongColumn};
}

// Output pixels x .. x + 2 * lanes - 1 of the row whose window rows start at
// `rows[0..4]` (rows[2] the centre row, each already offset to the window's centre
// column 0). Lane j holds pixels x + 2j and x + 2j + 1, which sit on two different
// Bayer sites: the even pixels are worked out in one set of lanes and the odd ones in
// another, so that each computes only its site's filters. A row's bytes split into
// even and odd pixels by masking and shifting its 16-bit lanes: no shuffles.
HWY_INLINE void demosaicRun(const uint8_t* const rows[5], int x, bool aEven, bool oddRow, uint8_t* out)
{
    const DU16 du;
    const D16 d;
    const D8 d8;
    // Pixel x + 2j + dx of window row dy + 2 (the same load serves both parities).
    const auto pixel = [&](int dy, int dx) {
        const auto pair = hn::BitCast(du, hn::LoadU(d8, rows[dy + 2] + x + (dx & ~1)));
        return hn::BitCast(d, (dx & 1) ? hn::ShiftRight<8>(pair) : hn::And(pair, hn::Set(du, 0xFF)));
    };
    const Bgr even = demosaicSite(pixel, aEven, oddRow);
    const Bgr odd = demosaicSite([&](int dy, int dx) { return pixel(dy, dx + 1); }, !aEven, oddRow);
    const auto bytes = [&](V16 evenPixels, V16 oddPixels) {
        return hn::BitCast(d8, hn::Or(hn::BitCast(du, evenPixels), hn::ShiftLeft<8>(hn::BitCast(du, oddPixels))));
    };
    hn::StoreInterleaved3(bytes(even.blue, odd.blue), bytes(even.green, odd.green), bytes(even.red, odd.red), d8, out);
}

// Row y's pixels from 2 to xLast in runs; false, writing nothing, for rows narrower
// than a run and for pixels wider than 3 bytes.
HWY_INLINE bool demosaicRowInRuns(const DemosaicArgs& args, int y, int xLast)
{
    const int run = static_cast<int>(hn::Lanes(D8()));
    if (args.bytesPerPixel != 1 || xLast - 2 < run)
        return false;
    const int w = args.width;
    const uint8_t* rows[5];
    for (int dy = -2; dy <= 2; ++dy)
        rows[dy + 2] = args.src + static_cast<std::ptrdiff_t>(y + args.sourceOffset.y + dy) * w + args.sourceOffset.x;
    const bool oddRow = ((y + args.firstRed.y) & 1) != 0;
    uint8_t* outRow = args.dst + 3 * static_cast<std::ptrdiff_t>(y) * w;
    // The last run is moved back to end at xLast: it rewrites a few pixels with the
    // same bytes instead of writing past the row.
    for (int x = 2;; x += run) {
        x = std::min(x, xLast - run);
        demosaicRun(rows, x, ((x + args.firstRed.x) & 1) != 0, oddRow, outRow + 3 * x);
        if (x + run >= xLast)
            return true;
    }
}
#else
HWY_INLINE bool demosaicRowInRuns(const DemosaicArgs&, int, int) { return false; }
#endif

// Rows [firstRow, endRow) of the output, pixels with x < xEnd (the launch's coverage).
void DemosaicRows(const DemosaicArgs& args, int xEnd, int firstRow, int endRow)
{
    const int xLast = std::min(xEnd, args.width - 2);  // one past the last pixel written
    for (int y = std::max(firstRow, 2); y < std::min(endRow, args.height - 2); ++y)
        if (!demosaicRowInRuns(args, y, xLast))
            for (int x = 2; x < xLast; ++x)
                demosaicPixel<3>(args, x, y);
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
