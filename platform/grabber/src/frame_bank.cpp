#include "frame_bank.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>
#include <thread>

namespace zrsim {
namespace {

// A scrolling scene already moves each pixel over new noise every set; a second
// variant varies it for a still scene too. More is memory and open time for nothing.
constexpr std::uint64_t variantBudget = std::uint64_t(64) << 20;
constexpr std::uint32_t maxVariants = 2;

// 65536 standard normal samples, drawn once: a pixel's noise costs a table read.
const std::vector<float>& normalTable()
{
    static const std::vector<float> table = [] {
        std::vector<float> t(65536);
        std::mt19937_64 rng(0x5EED);
        std::normal_distribution<float> normal;
        for (auto& v : t)
            v = normal(rng);
        return t;
    }();
    return table;
}

std::uint64_t splitmix(std::uint64_t& state)
{
    std::uint64_t z = (state += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
}

} // namespace

std::uint64_t FrameBank::minimumBytes(const CameraMode& mode)
{
    return std::uint64_t(mode.shootCount()) * mode.height * Scene(mode).stripWidth();
}

FrameBank::FrameBank(const CameraMode& mode)
    : mode_(mode), scene_(mode), curve_(mode.sensor), exposures_(mode.shootCount())
{
    const std::uint64_t perVariant = std::uint64_t(exposures_) * mode.height * scene_.stripWidth();
    const bool noisy = mode.shotNoise > 0 || mode.readNoise > 0;
    variants_ = noisy ? std::uint32_t(std::clamp<std::uint64_t>(variantBudget / perVariant, 1, maxVariants)) : 1;
    for (double ms : mode.shootMs())
        exposureGain_.push_back(float(ms / 1000.0 * mode.gain()));
    pixels_.resize(perVariant * variants_);

    // Rows are independent (each has its own noise stream), so large banks are
    // rendered on every core; opening a 1080p mode stays well under a second.
    const unsigned cores = std::max(1u, std::min(4u, std::thread::hardware_concurrency()));
    const unsigned workers = pixels_.size() >= (std::uint64_t(4) << 20) ? cores : 1;
    auto work = [&](unsigned w) {
        const std::uint32_t y0 = mode.height * w / workers, y1 = mode.height * (w + 1) / workers;
        for (std::uint32_t v = 0; v < variants_; ++v)
            for (std::uint32_t e = 0; e < exposures_; ++e)
                renderRows(v, e, y0, y1);
    };
    std::vector<std::thread> helpers;
    for (unsigned w = 1; w < workers; ++w)
        helpers.emplace_back(work, w);
    work(0);
    for (auto& t : helpers)
        t.join();
}

void FrameBank::renderRows(std::uint32_t variant, std::uint32_t exposure, std::uint32_t y0, std::uint32_t y1)
{
    const std::uint32_t strip = scene_.stripWidth();
    for (std::uint32_t y = y0; y < y1; ++y) {
        std::uint8_t* row = pixels_.data() + ((std::uint64_t(variant) * exposures_ + exposure) * mode_.height + y) * strip;
        std::uint64_t state = mode_.seed ^ (std::uint64_t(variant) << 48) ^ (std::uint64_t(exposure) << 40) ^ y;
        splitmix(state);
        // Even and odd columns of a row see two colours of the mosaic.
        const float factor[2] = {scene_.tint(Scene::bayerChannel(0, y), y) * exposureGain_[exposure],
                                 scene_.tint(Scene::bayerChannel(1, y), y) * exposureGain_[exposure]};
        if (mode_.sensor.plainLinear())
            renderLinearRow(row, factor, state);
        else
            renderResponseRow(row, factor, state);
    }
}

// Shot and read noise drawn as one sample of their summed variance, from four samples
// per random draw.
void FrameBank::renderLinearRow(std::uint8_t* row, const float factor[2], std::uint64_t state) const
{
    const auto& column = scene_.columnRadiance();
    const auto& normal = normalTable();
    const float shot = float(mode_.shotNoise), read2 = float(mode_.readNoise * mode_.readNoise);
    const bool noisy = shot > 0 || read2 > 0;
    std::uint64_t random = 0;
    for (std::uint32_t x = 0; x < scene_.stripWidth(); ++x) {
        float value = column[x] * factor[x & 1];
        if (noisy) {
            if ((x & 3) == 0)
                random = splitmix(state);
            const float n = normal[(random >> (16 * (x & 3))) & 0xFFFF];
            value += std::sqrt(shot * value + read2) * n;
        }
        row[x] = value <= 0.f ? 0 : value >= 255.f ? 255 : std::uint8_t(value + 0.5f);
    }
}

// Shot noise joins the signal before the response curve, read noise the value after
// it (so a dark pixel reads the black level, give or take the read noise): two
// samples per pixel.
void FrameBank::renderResponseRow(std::uint8_t* row, const float factor[2], std::uint64_t state) const
{
    const auto& column = scene_.columnRadiance();
    const auto& normal = normalTable();
    const SensorResponse& sensor = mode_.sensor;
    const float shot = float(mode_.shotNoise), read = float(mode_.readNoise);
    const float black = float(sensor.blackLevel), white = float(sensor.whiteLevel), full = float(sensor.fullScale());
    std::uint64_t random = 0;
    for (std::uint32_t x = 0; x < scene_.stripWidth(); ++x) {
        if ((x & 1) == 0)
            random = splitmix(state);
        const std::uint32_t samples = std::uint32_t(random >> (32 * (x & 1)));
        float signal = column[x] * factor[x & 1];
        signal += std::sqrt(shot * signal) * normal[samples & 0xFFFF];
        const float u = std::clamp(signal / full, 0.f, 1.f);
        const float value = black + full * curve_(u) + read * normal[samples >> 16];
        row[x] = value <= 0.f ? 0 : value >= white ? std::uint8_t(sensor.whiteLevel) : std::uint8_t(value + 0.5f);
    }
}

void FrameBank::copyFrame(std::uint64_t set, std::uint32_t exposure, std::uint8_t* dst) const
{
    const std::uint32_t strip = scene_.stripWidth(), width = mode_.width;
    const std::uint8_t* src = pixels_.data() +
                              (std::uint64_t(set % variants_) * exposures_ + exposure) * mode_.height * strip +
                              scene_.shift(set);
    for (std::uint32_t y = 0; y < mode_.height; ++y)
        std::memcpy(dst + std::uint64_t(y) * width, src + std::uint64_t(y) * strip, width);
}

} // namespace zrsim
