#include "response_calibration.h"

#include "camera_levels.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <numeric>

#include <opencv2/core.hpp>

namespace {

constexpr int levels = 256;
constexpr int maxExposuresForFit = 20;  // the most a set holds

// Colour of the GBRG mosaic at (x, y), in the curve's channel order: blue at odd x and
// even y, red at even x and odd y, green elsewhere.
int mosaicChannel(int x, int y) { return (x & 1) == (y & 1) ? 1 : (y & 1 ? 2 : 0); }

// At most this many pixels per set enter the fit: beyond it more adds time, not accuracy.
constexpr long maxPixelsPerSet = 1L << 20;

// An odd step, so that the pixels taken still see every colour of the mosaic.
int sampleStep(int width, int height)
{
    int step = 1;
    while (static_cast<long>((width + step - 1) / step) * ((height + step - 1) / step) > maxPixelsPerSet)
        step += 2;
    return step;
}

// The fit's weight of a value: the hat between the levels, nothing at or beyond them.
double fitWeight(int z, const ResponseLevels& l)
{
    return z > l.black && z < l.white ? std::min(z - l.black, l.white - z) : 0;
}

// Pool-adjacent-violators: the non-decreasing sequence closest to `values` in the
// weighted least-squares sense.
void makeNonDecreasing(std::vector<double>& values, const std::vector<double>& weights)
{
    struct Block {
        double sum, weight;
        int count;
        double mean() const { return sum / weight; }
    };
    std::vector<Block> blocks;
    for (std::size_t i = 0; i < values.size(); ++i) {
        const double w = std::max(weights[i], 1e-12);
        blocks.push_back({values[i] * w, w, 1});
        while (blocks.size() > 1 && blocks[blocks.size() - 2].mean() > blocks.back().mean()) {
            Block last = blocks.back();
            blocks.pop_back();
            blocks.back().sum += last.sum;
            blocks.back().weight += last.weight;
            blocks.back().count += last.count;
        }
    }
    std::size_t i = 0;
    for (const Block& b : blocks)
        for (int k = 0; k < b.count; ++k)
            values[i++] = b.mean();
}

struct ChannelFit {
    std::vector<double> logCurve = std::vector<double>(levels, 0.0);
    std::vector<double> dataWeight = std::vector<double>(levels, 0.0);
    double residualSum = 0, weightSum = 0;
    std::size_t samples = 0;
};

// The fit's log curve from its normal equations (taken over), with the smoothness of
// g over ln(z - black) and the scale fixed in the middle.
std::vector<double> solveLogCurve(cv::Mat& normal, const cv::Mat& rhs, std::size_t samples, const ResponseLevels& lv)
{
    const double scale = std::max<double>(1, static_cast<double>(samples));
    double* m = normal.ptr<double>();
    // Smoothness: the change of slope of g over ln(z - black) between neighbours.
    constexpr double smoothness = 10;
    for (int z = lv.black + 2; z <= lv.white - 2; ++z) {
        const double u0 = std::log(z - 1 - lv.black), u1 = std::log(z - lv.black), u2 = std::log(z + 1 - lv.black);
        const double coeff[3] = {2 / (u1 - u0), -2 / (u1 - u0) - 2 / (u2 - u1), 2 / (u2 - u1)};
        for (int i = 0; i < 3; ++i)
            for (int j = 0; j < 3; ++j)
                m[(z - 1 + i) * levels + (z - 1 + j)] += smoothness * scale * coeff[i] * coeff[j];
    }
    // The curve's scale: g = 0 in the middle (undone by shapedCurve); a trace of ridge
    // keeps values beyond the levels, which nothing measures, determined.
    const int mid = (lv.black + lv.white) / 2;
    m[mid * levels + mid] += 1e6 * scale;
    for (int z = 0; z < levels; ++z)
        m[z * levels + z] += 1e-9 * scale;
    cv::Mat solution;
    if (!cv::solve(normal, rhs, solution, cv::DECOMP_CHOLESKY))
        cv::solve(normal, rhs, solution, cv::DECOMP_SVD);
    return std::vector<double>(solution.begin<double>(), solution.end<double>());
}

// The response of one colour as the merge takes it: positive, strictly increasing,
// the middle value mapping to itself like the linear response's.
std::vector<double> shapedCurve(const ChannelFit& f, const ResponseLevels& lv)
{
    // Between the levels: non-decreasing (noise can bend a fit), then rising by a hair
    // wherever it is flat, so that the merge can tell every value apart.
    const int lo = lv.black + 1, hi = lv.white - 1;
    std::vector<double> g(f.logCurve.begin() + lo, f.logCurve.begin() + hi + 1);
    std::vector<double> w(f.dataWeight.begin() + lo, f.dataWeight.begin() + hi + 1);
    makeNonDecreasing(g, w);
    for (std::size_t i = 1; i < g.size(); ++i)
        g[i] = std::max(g[i], g[i - 1] + 1e-4);
    std::vector<double> curve(levels);
    for (int z = lo; z <= hi; ++z)
        curve[z] = std::exp(g[z - lo]);
    // At and beyond the levels nothing is measured: any positive rising values do.
    for (int z = 0; z < lo; ++z)
        curve[z] = curve[lo] * (z + 1) / (lo + 1);
    for (int z = hi + 1; z < levels; ++z)
        curve[z] = curve[hi] * (1 + 1e-3 * (z - hi));
    const int mid = (lv.black + lv.white) / 2;
    const double toScale = mid / curve[mid];
    for (double& v : curve)
        v *= toScale;
    return curve;
}

} // namespace

std::variant<ResponseCalibration, CalibrationRefusal> calibrateResponse(std::span<const StillSet> sets, int width,
                                                                        int height,
                                                                        std::span<const float> exposureTimes)
{
    const int n = static_cast<int>(exposureTimes.size());
    if (n < 2)
        return CalibrationRefusal{"a response needs exposure sets of at least 2 exposures, this camera mode has " +
                                  std::to_string(n) + "; choose a mode with 3 or more exposures, about 4 times apart"};
    if (n > maxExposuresForFit)
        return CalibrationRefusal{"a set holds at most 20 exposures"};
    for (float t : exposureTimes)
        if (!(t > 0) || !std::isfinite(t))
            return CalibrationRefusal{"an exposure time is not a positive number of seconds"};
    if (sets.empty() || width < 2 || height < 2)
        return CalibrationRefusal{"there are no frames of at least 2 x 2 pixels to calibrate from"};
    for (const StillSet& set : sets)
        if (set.size() != exposureTimes.size())
            return CalibrationRefusal{"an exposure set does not hold one frame per exposure"};
    const auto [shortestIt, longestIt] = std::minmax_element(exposureTimes.begin(), exposureTimes.end());
    if (*longestIt < *shortestIt * 1.5f)
        return CalibrationRefusal{"the exposures are less than 1.5 times apart, so their frames tell little about the "
                                  "response; use exposures about 4 times apart, spanning 16 times or more"};
    std::vector<int> exposureOrder(n);  // shortest first
    std::iota(exposureOrder.begin(), exposureOrder.end(), 0);
    std::sort(exposureOrder.begin(), exposureOrder.end(),
              [&](int i, int j) { return exposureTimes[i] < exposureTimes[j]; });

    const std::size_t pixels = static_cast<std::size_t>(width) * height;
    auto meanValue = [&](int exposure) {
        double sum = 0;
        for (const StillSet& set : sets)
            sum += std::accumulate(set[exposure], set[exposure] + pixels, 0.0);
        return sum / (static_cast<double>(pixels) * sets.size());
    };
    if (meanValue(exposureOrder.back()) < 1.05 * meanValue(exposureOrder.front()) + 0.5)
        return CalibrationRefusal{"the frames of the longest exposure are no brighter than those of the shortest: the "
                                  "camera does not apply the exposure times (an automatic exposure, or a fixed "
                                  "exposure mode), or the scene is dark; check the camera's settings and the light"};

    ResponseCalibration result;
    result.levels = findCameraLevels(sets, pixels, exposureOrder, exposureTimes, result.warnings);
    const ResponseLevels lv = result.levels;

    std::vector<double> logTime(n);
    for (int k = 0; k < n; ++k)
        logTime[k] = std::log(static_cast<double>(exposureTimes[k]));
    std::array<double, levels> weight{};
    for (int z = 0; z < levels; ++z)
        weight[z] = fitWeight(z, lv);

    // Normal equations of the fit with each pixel's ln E eliminated: per pixel with
    // squared weights a_k, M += A - a a^T / sum(a), taken at the pixel's values.
    const int step = sampleStep(width, height);
    std::array<cv::Mat, 3> normal;
    std::array<cv::Mat, 3> rhs;
    std::array<ChannelFit, 3> fit;
    for (int c = 0; c < 3; ++c) {
        normal[c] = cv::Mat::zeros(levels, levels, CV_64F);
        rhs[c] = cv::Mat::zeros(levels, 1, CV_64F);
    }
    auto forEachSample = [&](auto&& use) {
        int z[maxExposuresForFit];
        double a[maxExposuresForFit];
        for (const StillSet& set : sets)
            for (int y = 0; y < height; y += step)
                for (int x = 0; x < width; x += step) {
                    const std::size_t at = static_cast<std::size_t>(y) * width + x;
                    double sum = 0;
                    int used = 0;
                    for (int k = 0; k < n; ++k) {
                        z[k] = set[k][at];
                        a[k] = weight[z[k]] * weight[z[k]];
                        sum += a[k];
                        used += a[k] > 0;
                    }
                    if (used >= 2)
                        use(mosaicChannel(x, y), z, a, sum);
                }
    };
    forEachSample([&](int c, const int* z, const double* a, double sum) {
        double* m = normal[c].ptr<double>();
        double* r = rhs[c].ptr<double>();
        for (int j = 0; j < n; ++j) {
            if (a[j] == 0)
                continue;
            fit[c].dataWeight[z[j]] += a[j];
            for (int k = 0; k < n; ++k) {
                const double p = (j == k ? a[j] : 0.0) - a[j] * a[k] / sum;
                m[z[j] * levels + z[k]] += p;
                r[z[j]] += p * logTime[k];
            }
        }
        ++fit[c].samples;
    });

    for (int c = 0; c < 3; ++c)
        fit[c].logCurve = solveLogCurve(normal[c], rhs[c], fit[c].samples, lv);

    // How well the curve explains the data: each pixel's best ln E, then its residuals.
    forEachSample([&](int c, const int* z, const double* a, double sum) {
        double logE = 0;
        for (int k = 0; k < n; ++k)
            logE += a[k] * (fit[c].logCurve[z[k]] - logTime[k]);
        logE /= sum;
        for (int k = 0; k < n; ++k) {
            const double e = fit[c].logCurve[z[k]] - logTime[k] - logE;
            fit[c].residualSum += a[k] * e * e;
        }
        fit[c].weightSum += sum;
    });

    result.curve.create(levels, 1, CV_32FC3);
    double residualSum = 0, weightSum = 0;
    int sampledBetween = 0;
    for (int c = 0; c < 3; ++c) {
        ChannelFit& f = fit[c];
        residualSum += f.residualSum;
        weightSum += f.weightSum;
        result.samples += f.samples;
        int sampled = 0;
        for (int z = 0; z < levels; ++z)
            sampled += f.dataWeight[z] > 0;
        sampledBetween += sampled;
        result.valuesSampled[c] = static_cast<double>(sampled) / levels;

        const std::vector<double> curve = shapedCurve(f, lv);
        for (int z = 0; z < levels; ++z)
            result.curve.at<cv::Vec3f>(z)[c] = static_cast<float>(curve[z]);
    }
    result.residual = weightSum > 0 ? std::sqrt(residualSum / weightSum) : 0;

    const double between = 3.0 * (lv.white - lv.black - 1);
    const double share = sampledBetween / between;
    if (result.samples == 0 || share < 0.5)
        return CalibrationRefusal{"the frames span only " + std::to_string(static_cast<int>(share * 100)) +
                                  "% of the values between the black and white level in two exposures or more: the "
                                  "scene has too little contrast for these exposures; show the camera a scene with "
                                  "deep shadows and bright highlights, or spread the exposures further"};
    if (share < 0.9)
        result.warnings.push_back("the exposures measure only " + std::to_string(static_cast<int>(share * 100)) +
                                  "% of the values between the black and white level; values without samples are "
                                  "interpolated. Add exposures between those more than 4 times apart, or show a "
                                  "scene with more contrast");
    return result;
}
