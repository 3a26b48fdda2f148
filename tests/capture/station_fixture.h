// A station driven through its dialog core with the headless host, on the simulated
// board and the CPU stand-in for the GPU, in a folder of its own. Every test must
// leave nothing open, lent or allocated behind.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <new>
#include <optional>
#include <thread>

#include "debug_capture.h"
#include "file_size_limit.h"
#include "headless_host.h"
#include "kelmora_capture_dlg.h"
#include "station_sandbox.h"

// The headless host, whose next text of one control, or next preview, can be made to
// fail as on a full heap (the dialog's threads must survive it), and which can look at
// the station while a modal preview is open.
class TestHost : public HeadlessHost {
public:
    static constexpr int preview = -1;

    void failNext(int controlIdOrPreview) { failing_ = controlIdOrPreview; }
    std::function<void()> whileModalPreviewIsOpen;

    void showModalPreview(std::string_view title, const cv::Mat& image, int width, int height) override
    {
        if (whileModalPreviewIsOpen)
            whileModalPreviewIsOpen();
        HeadlessHost::showModalPreview(title, image, width, height);
    }

    void setItemText(int controlId, std::string_view text) override
    {
        throwIfFailing(controlId);
        HeadlessHost::setItemText(controlId, text);
    }
    void postPreview(std::string_view title, const cv::Mat& image) override
    {
        throwIfFailing(preview);
        HeadlessHost::postPreview(title, image);
    }

private:
    void throwIfFailing(int what)
    {
        int expected = what;
        if (failing_.compare_exchange_strong(expected, none))
            throw std::bad_alloc();
    }

    static constexpr int none = -2;
    std::atomic<int> failing_{none};
};

class StationTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        sandbox.emplace("kelmora_station_");
        dir = sandbox->dir;
        dlg = std::make_unique<Kelmora_CaptureDlg>(host, dir.string());
        dlg->session.pipePath = (dir / "pipe").string();
        dlg->stopSettleTime = std::chrono::milliseconds(20);
    }

    void TearDown() override
    {
        dlg.reset();
        ZRSimCounters c{};
        ZRSimGetCounters(nullptr, &c);
        EXPECT_EQ(c.openBoards, 0u);
        EXPECT_EQ(c.bufferLoans, 0u) << "buffers still lent to the board";
        EXPECT_EQ(c.sequenceLists, 0u) << "timing-sequence lists not released";
        EXPECT_EQ(cudaStandinLiveAllocations(), 0u) << "device or page-locked memory left allocated";
        sandbox.reset();
    }

    CaptureParameters parametersFor(const std::string& mode) const
    {
        CaptureParameters p;
        p.cameraFile = KELMORA_SOURCE_DIR "/cameras/kelmora_sim.zrml";
        p.cameraMode = mode;
        p.saveDirectory = (dir / "images").string();
        return p;
    }

    void init(const std::string& mode) { init(parametersFor(mode)); }
    void init(const CaptureParameters& p)
    {
        host.answerParametersDialog(p);
        dlg->OnBnClickedInitConfigure();
    }

    std::string transferFile(const std::string& name) const
    {
        return (dir / "images" / "transfer_function" / name).string();
    }

    // Waits (bounded) for a condition another thread brings about.
    static bool eventually(const std::function<bool()>& condition,
                           std::chrono::milliseconds limit = std::chrono::seconds(20))
    {
        const auto end = std::chrono::steady_clock::now() + limit;
        while (!condition()) {
            if (std::chrono::steady_clock::now() > end)
                return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        return true;
    }

    std::optional<StationSandbox> sandbox;
    std::filesystem::path dir;
    TestHost host;
    DebugCapture debug;
    std::unique_ptr<Kelmora_CaptureDlg> dlg;
};

// Moves the simulator's manual clock on in real time while it lives, for operations
// that wait on the board (sensor transfer's sequence wait).
class ClockTicker {
public:
    ClockTicker()
        : thread_([this] {
              while (!stop_) {
                  ZRSimAdvanceClock(1.0);
                  std::this_thread::sleep_for(std::chrono::microseconds(200));
              }
          })
    {
    }
    ~ClockTicker()
    {
        stop_ = true;
        thread_.join();
    }

private:
    std::atomic<bool> stop_{false};
    std::thread thread_;
};
