// GlibcExpf against libm's expf over all 2^32 inputs, for every target Highway has
// compiled and this CPU runs, on every core. Prints mismatches and time per target;
// exits 0 when the merge gives libm's bits on every target: each target either matches
// every input or is caught by its start-up check (the merge then calls libm per lane).
#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "expf_exhaustive.cpp"
#include <hwy/foreach_target.h>  // IWYU pragma: keep
#include <hwy/highway.h>

#include <math.h>
#include <stdint.h>
#include <stdio.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

#include "glibc_expf-inl.h"

#ifndef HDRGPU_EXPF_EXHAUSTIVE_ONCE  // the shared part, once
#define HDRGPU_EXPF_EXHAUSTIVE_ONCE
namespace hdrgpu::expf_bench {

// An input whose bits disagree.
struct Mismatch {
    uint32_t in, libm, vector;
};

// What one sweep found.
struct Result {
    std::atomic<uint64_t> mismatches{0};
    std::mutex mutex;
    std::vector<Mismatch> examples;  // the first few found
};

// Inputs are handed out in blocks of this many, so that cores finish together.
constexpr uint64_t kBlock = uint64_t{1} << 20;
constexpr size_t kExamples = 8;

} // namespace hdrgpu::expf_bench
#endif

HWY_BEFORE_NAMESPACE();
namespace hdrgpu::expf_bench::HWY_NAMESPACE {
namespace hn = hwy::HWY_NAMESPACE;

// Compares every input of the blocks taken from *next with libm.
void Sweep(std::atomic<uint64_t>* next, Result* result)
{
    static float (*volatile const libmExpf)(float) = ::expf;  // never folded
    const hn::ScalableTag<float> df;
    const hn::RebindToUnsigned<decltype(df)> du;
    const size_t lanes = hn::Lanes(df);
    constexpr size_t kChunk = 4096;
    HWY_ALIGN float out[kChunk];
    for (uint64_t block; (block = next->fetch_add(kBlock)) < (uint64_t{1} << 32);) {
        for (uint64_t start = block; start < block + kBlock; start += kChunk) {
            const uint32_t first = static_cast<uint32_t>(start);
            for (size_t i = 0; i < kChunk; i += lanes) {
                const auto bits = hn::Iota(du, first + static_cast<uint32_t>(i));
                hn::Store(hdrgpu::HWY_NAMESPACE::GlibcExpf(df, hn::BitCast(df, bits)), df, out + i);
            }
            for (size_t i = 0; i < kChunk; ++i) {
                const uint32_t in = first + static_cast<uint32_t>(i);
                float x;
                uint32_t want, got;
                hwy::CopySameSize(&in, &x);
                const float e = libmExpf(x);
                hwy::CopySameSize(&e, &want);
                hwy::CopySameSize(&out[i], &got);
                if (HWY_UNLIKELY(want != got)) {
                    result->mismatches.fetch_add(1);
                    const std::lock_guard<std::mutex> lock(result->mutex);
                    if (result->examples.size() < kExamples)
                        result->examples.push_back({in, want, got});
                }
            }
        }
    }
}

// Whether this target fuses multiply-adds (and so follows libm's FMA build).
bool NativeFma() { return HWY_NATIVE_FMA != 0; }

bool AgreesWithLibm() { return hdrgpu::HWY_NAMESPACE::GlibcExpfAgreesWithLibm(); }

} // namespace hdrgpu::expf_bench::HWY_NAMESPACE
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
namespace hdrgpu::expf_bench {

HWY_EXPORT(Sweep);
HWY_EXPORT(NativeFma);
HWY_EXPORT(AgreesWithLibm);

int run()
{
    const unsigned threads = std::max(1u, std::thread::hardware_concurrency());
    bool mergeExact = true;
    for (const int64_t target : hwy::SupportedAndGeneratedTargets()) {
        hwy::SetSupportedTargetsForTest(target);
        Result result;
        std::atomic<uint64_t> next{0};
        const auto start = std::chrono::steady_clock::now();
        std::vector<std::thread> pool;
        for (unsigned t = 0; t < threads; ++t)
            pool.emplace_back([&] { HWY_DYNAMIC_DISPATCH(Sweep)(&next, &result); });
        for (auto& thread : pool)
            thread.join();
        const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
        const uint64_t mismatches = result.mismatches.load();
        printf("%-8s %s  %llu mismatches in 2^32 inputs  %.1f s on %u threads  start-up check: %s\n",
               hwy::TargetName(target), HWY_DYNAMIC_DISPATCH(NativeFma)() ? "fused  " : "unfused",
               static_cast<unsigned long long>(mismatches), took.count(), threads,
               HWY_DYNAMIC_DISPATCH(AgreesWithLibm)() ? "agrees" : "disagrees");
        std::sort(result.examples.begin(), result.examples.end(),
                  [](const Mismatch& a, const Mismatch& b) { return a.in < b.in; });
        for (const Mismatch& m : result.examples)
            printf("    x 0x%08x: libm 0x%08x, vector 0x%08x\n", m.in, m.libm, m.vector);
        mergeExact &= mismatches == 0 || !HWY_DYNAMIC_DISPATCH(AgreesWithLibm)();
    }
    hwy::SetSupportedTargetsForTest(0);
    return mergeExact ? 0 : 1;
}

} // namespace hdrgpu::expf_bench

int main() { return hdrgpu::expf_bench::run(); }
#endif // HWY_ONCE
