// What the simulated board costs the machine while it delivers the 1920x1080, N = 3
// sample mode (Seq3_1080_Cir, 30 sets/s), each beside the plain copy it stands for:
//  - per set on the manual clock: the board's work for one set vs. copying 3 frames;
//  - in real time for 3 s: the board thread's CPU share vs. a thread copying 3
//    frames every period;
//  - opening the mode (rendering its frames ahead), also with the gamma sensor of
//    Gamma3_1080_Cir (same frames through a response curve), vs. filling the same bytes.
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <ctime>
#include <thread>
#include <vector>

#include "grabber/axd.h"
#include "grabber/kxd.h"
#include "grabber/zrd.h"
#include "grabber/zrer.h"
#include "grabber_sim/sim_control.h"

namespace {

// One 8-bit frame is 1920 × 1080 = 2,073,600 bytes, and a set is three of them, as in the Seq3
// mode.
constexpr std::uint32_t width = 1920, height = 1080, frameBytes = width * height, exposures = 3;
constexpr std::uint32_t boardBuffers = 57; // the station's 19 sets of 3
// One set period at 30 sets/s (1000 / 30 ms). The manual clock advances by it once per iteration,
// and the real-time copier sleeps to multiples of it.
constexpr double periodMs = 33.33;
// The linear case of BM_OpenRendersTheFrames uses this same mode, so the per-set, real-time and
// open measurements all describe one camera setup.
const char* cameraString = KELMORA_CAMERAS_DIR "/Seq3_1080_Cir@kelmora_sim.zrml";

// Returns the calling thread's CPU time in seconds. It is only meaningful as a difference between
// two calls made on the same thread, as the copier does.
double threadCpuSeconds()
{
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return ts.tv_sec + ts.tv_nsec * 1e-9;
}

// Opens the simulated board, assigns the 57 host buffers and starts continuous circular
// acquisition. The && chain skips every later step once one fails, so ok is true only if each call
// returned ZR_OK.
struct Capture {
    explicit Capture(bool manualClock) : memory(boardBuffers, std::vector<std::uint8_t>(frameBytes))
    {
        // Clears whatever simulator state an earlier Capture or benchmark left, before the clock
        // mode is chosen.
        ZRSimReset();
        // With true, the per-set benchmark drives time itself through ZRSimAdvanceClock; with
        // false, the board runs on real time.
        ZRSimUseManualClock(manualClock);
        KxBoardEntry entry{};
        KxSysBrdFind(ZR_BOARD_FAMILY_CXP, 0, &entry);
        ok = KxBrdOpenCam(&entry, &board, KX_OPEN_WITH_CAMERA, cameraString) == ZR_OK;
        // The pointers are filled even when the open failed. The inner vectors are never resized,
        // so these pointers stay valid for the Capture's lifetime.
        for (auto& m : memory)
            pointers.push_back(m.data());
        ok = ok && AxBufferAssign(board, &array, pointers.data(), boardBuffers) == ZR_OK &&
             AxCircAqSetup(board, &array, AX_CIRC_CONTINUOUS, 0) == ZR_OK &&
             AxCirControl(board, &array, AX_CTRL_START, AX_CTRL_ASYNC) == ZR_OK &&
             ZRRegPoke(board, ZR_REG_TS_CONTROL, ZR_TS_RUN) == ZR_OK;
    }
    // Resetting the simulator is the only teardown here, and it hands the next benchmark a fresh
    // simulator.
    ~Capture() { ZRSimReset(); }

    // Takes one frame and gives it back at once, as the acquisition thread does.
    bool takeOne(std::uint32_t timeoutMs)
    {
        // A timeout of 0 polls. The frame's bytes are never read, so the measured cost is the
        // board's delivery alone, and releasing the frame returns its buffer to the circle.
        AxFrameRecord f{};
        if (AxCirWaitDoneFrame(board, &array, timeoutMs, &f) != ZR_OK)
            return false;
        AxCirStatusSet(board, &array, &f, AX_FRAME_RELEASE);
        return true;
    }

    bool ok = false;
    KxBoard board = nullptr;
    AxBufferArray array{};
    std::vector<std::vector<std::uint8_t>> memory;
    std::vector<void*> pointers;
};

void BM_BoardDeliversOneSet(benchmark::State& state)
{
    // The manual clock makes each iteration exactly one period of board work, whatever the wall
    // time.
    Capture capture(true);
    if (!capture.ok) {
        state.SkipWithError("could not start the capture");
        return;
    }
    for (auto _ : state) {
        ZRSimAdvanceClock(periodMs);
        // The return values are ignored: three polls per advanced period.
        for (std::uint32_t i = 0; i < exposures; ++i)
            capture.takeOne(0);
    }
    // Counted as three frames per iteration: 3 × 2,073,600 = 6,220,800 bytes per set.
    state.SetBytesProcessed(std::int64_t(state.iterations()) * exposures * frameBytes);
}
BENCHMARK(BM_BoardDeliversOneSet)->Unit(benchmark::kMillisecond);

void BM_BaselineCopyOneSet(benchmark::State& state)
{
    std::vector<std::vector<std::uint8_t>> source(exposures, std::vector<std::uint8_t>(frameBytes, 7));
    // Copying into 57 rotating buffers makes the destination come from memory, like the board's
    // ring, rather than from one warm buffer.
    std::vector<std::vector<std::uint8_t>> buffers(boardBuffers, std::vector<std::uint8_t>(frameBytes));
    std::uint32_t next = 0;
    for (auto _ : state)
        for (std::uint32_t e = 0; e < exposures; ++e) {
            std::memcpy(buffers[next].data(), source[e].data(), frameBytes);
            benchmark::DoNotOptimize(buffers[next].data());
            // Wraps after 57 frames, that is, after 19 iterations.
            next = (next + 1) % boardBuffers;
        }
    state.SetBytesProcessed(std::int64_t(state.iterations()) * exposures * frameBytes);
}
BENCHMARK(BM_BaselineCopyOneSet)->Unit(benchmark::kMillisecond);

constexpr auto realTimeRun = std::chrono::seconds(3);

void BM_BoardRealTimeCpuShare(benchmark::State& state)
{
    for (auto _ : state) {
        // Built inside the loop with the real clock; Iterations(1) runs it exactly once.
        Capture capture(false);
        if (!capture.ok) {
            state.SkipWithError("could not start the capture");
            return;
        }
        ZRSimCounters before{};
        // The engine CPU time is read before and after the run. For example, 0.3 s of engine CPU
        // over 3.0 s of wall time gives sim_cpu_pct = 10.
        ZRSimGetCounters(capture.board, &before);
        const auto start = std::chrono::steady_clock::now();
        std::uint64_t frames = 0;
        while (std::chrono::steady_clock::now() - start < realTimeRun)
            frames += capture.takeOne(2000);
        const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        ZRSimCounters after{};
        ZRSimGetCounters(capture.board, &after);
        state.counters["sim_cpu_pct"] = 100.0 * (after.engineCpuNs - before.engineCpuNs) * 1e-9 / wall;
        state.counters["sets_per_s"] = frames / double(exposures) / wall;
        // This is the absolute counter after the run, not a difference from before.
        state.counters["dropped"] = double(after.framesDropped);
    }
}
BENCHMARK(BM_BoardRealTimeCpuShare)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_BaselineRealTimeCopyCpuShare(benchmark::State& state)
{
    std::vector<std::vector<std::uint8_t>> source(exposures, std::vector<std::uint8_t>(frameBytes, 7));
    std::vector<std::vector<std::uint8_t>> buffers(boardBuffers, std::vector<std::uint8_t>(frameBytes));
    for (auto _ : state) {
        double cpu = 0;
        // A separate thread lets threadCpuSeconds count only the copying, matching the board
        // thread's share.
        std::thread copier([&] {
            const double cpu0 = threadCpuSeconds();
            const auto start = std::chrono::steady_clock::now();
            std::uint32_t next = 0;
            for (int set = 0; std::chrono::steady_clock::now() - start < realTimeRun; ++set) {
                // Absolute deadlines start + set × 33.33 ms keep the schedule from drifting by the
                // copy time. Set 0 copies at once, giving about 90 sets in 3 s.
                std::this_thread::sleep_until(start + std::chrono::duration<double, std::milli>(periodMs * set));
                for (std::uint32_t e = 0; e < exposures; ++e) {
                    std::memcpy(buffers[next].data(), source[e].data(), frameBytes);
                    next = (next + 1) % boardBuffers;
                }
            }
            cpu = threadCpuSeconds() - cpu0;
        });
        copier.join();
        // Divides by the nominal 3 s, whereas the board version divides by the measured wall time.
        state.counters["sim_cpu_pct"] = 100.0 * cpu / std::chrono::duration<double>(realTimeRun).count();
    }
}
BENCHMARK(BM_BaselineRealTimeCopyCpuShare)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_OpenRendersTheFrames(benchmark::State& state, const char* mode)
{
    for (auto _ : state) {
        // The reset and board lookup are untimed; only KxBrdOpenCam, which renders the frames, is
        // timed.
        state.PauseTiming();
        ZRSimReset(); // drops the cached frames
        KxBoardEntry entry{};
        KxSysBrdFind(ZR_BOARD_FAMILY_CXP, 0, &entry);
        state.ResumeTiming();
        KxBoard board = nullptr;
        if (KxBrdOpenCam(&entry, &board, KX_OPEN_WITH_CAMERA, mode) != ZR_OK)
            state.SkipWithError("could not open the mode");
        state.PauseTiming();
        ZRSimCounters c{};
        ZRSimGetCounters(board, &c);
        // Converts bytes to MiB by dividing by 1,048,576. Reading the counters and closing the
        // board are untimed.
        state.counters["bank_MiB"] = double(c.bankBytes) / (1 << 20);
        KxBrdClose(board);
        state.ResumeTiming();
    }
    // Leaves no simulator state behind for later benchmarks.
    ZRSimReset();
}
BENCHMARK_CAPTURE(BM_OpenRendersTheFrames, linear, cameraString)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK_CAPTURE(BM_OpenRendersTheFrames, gamma, KELMORA_CAMERAS_DIR "/Gamma3_1080_Cir@kelmora_sim.zrml")
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);

void BM_BaselineFillBankBytes(benchmark::State& state)
{
    // Two noise variants of three exposures, each a strip of 1080 rows x 3840.
    const std::size_t bytes = std::size_t(2) * exposures * height * 2 * width;
    // Allocation and fill happen inside the loop, like the open that builds its bank: 2 × 3 × 1080
    // × 3840 = 24,883,200 bytes, about 23.7 MiB.
    for (auto _ : state) {
        std::vector<std::uint8_t> bank(bytes, 1);
        benchmark::DoNotOptimize(bank.data());
    }
}
BENCHMARK(BM_BaselineFillBankBytes)->Unit(benchmark::kMillisecond)->Iterations(3);

} // namespace
