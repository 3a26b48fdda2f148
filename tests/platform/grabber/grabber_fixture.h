// Each test starts from a fresh virtual system on the manual clock, writes the camera
// files it needs into its own folder, and must leave no waiter blocked.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

#include "debug_capture.h"
#include "grabber/axd.h"
#include "grabber/kxd.h"
#include "grabber/tm2d.h"
#include "grabber/zrd.h"
#include "grabber/zrer.h"
#include "grabber_sim/front_end_hooks.h"
#include "grabber_sim/sim_control.h"

// A tiny noiseless camera: 8 x 4 pixels, three exposures of 1, 2 and 4 ms, each
// followed by a 1 ms reset (period 10 ms), frames ending at 1, 4 and 9 ms.
inline const char* tinyCamera = "[T3]\n"
                                "width = 8\n"
                                "height = 4\n"
                                "sequence = shoot 1, reset 1, shoot 2, reset 1, shoot 4, reset 1\n"
                                "scene.min = 1000\n"
                                "scene.range = 10000\n"
                                "noise.shot = 0\n"
                                "noise.read = 0\n";

class Grabber : public ::testing::Test {
protected:
    void SetUp() override
    {
        ZRSimReset();
        ASSERT_EQ(ZRSimUseManualClock(1), ZR_OK);
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        dir_ = std::filesystem::temp_directory_path() /
               ("zrsim_" + std::to_string(getpid()) + "_" + info->test_suite_name() + "_" + info->name());
        std::filesystem::remove_all(dir_);
        std::filesystem::create_directories(dir_);
    }

    void TearDown() override
    {
        ZRSimCounters c{};
        ZRSimGetCounters(nullptr, &c);
        EXPECT_EQ(c.blockedWaiters, 0u) << "a waiter is still blocked";
        ZRSimReset();
        std::filesystem::remove_all(dir_);
    }

    std::string writeFile(const std::string& name, const std::string& text)
    {
        const auto path = (dir_ / name).string();
        std::ofstream(path) << text;
        return path;
    }

    std::string dir() const { return dir_.string() + "/"; }

    static std::string samplesDir() { return KELMORA_CAMERAS_DIR "/"; }

    // Opens board 208/0 with the camera string; fails the test if it cannot.
    KxBoard open(const std::string& cameraString)
    {
        KxBoardEntry entry{};
        EXPECT_EQ(KxSysBrdFind(ZR_BOARD_FAMILY_CXP, 0, &entry), ZR_OK);
        KxBoard board = nullptr;
        EXPECT_EQ(KxBrdOpenCam(&entry, &board, KX_OPEN_WITH_CAMERA, cameraString.c_str()), ZR_OK) << cameraString;
        return board;
    }

    KxBoard openTiny(const std::string& mode = "T3")
    {
        writeFile("tiny.zrml", tinyCamera);
        return open(dir() + mode + "@tiny.zrml");
    }

    ZRSimCounters counters(KxBoard board = nullptr)
    {
        ZRSimCounters c{};
        EXPECT_EQ(ZRSimGetCounters(board, &c), ZR_OK);
        return c;
    }

    // Spins (no sleeping on time) until `count` callers block in a wait.
    static void awaitBlockedWaiters(std::uint32_t count)
    {
        for (;;) {
            ZRSimCounters c{};
            ZRSimGetCounters(nullptr, &c);
            if (c.blockedWaiters >= count)
                return;
            std::this_thread::yield();
        }
    }

    DebugCapture debug;

private:
    std::filesystem::path dir_;
};

// Radiance of the pixel's GBRG colour (red at even x and odd y, blue at odd x and even
// y), from ZRSimSceneRadiance's B, G, R floats.
inline float pixelRadiance(const std::vector<float>& bgr, std::uint32_t width, std::uint32_t x, std::uint32_t y)
{
    const int channel = (x & 1) == (y & 1) ? 1 : (y & 1 ? 2 : 0);
    return bgr[(std::size_t(y) * width + x) * 3 + channel];
}

// Expected pixel of a noiseless linear camera: radiance of the pixel's GBRG colour x
// exposure x gain, rounded, saturated.
inline int expectedPixel(const std::vector<float>& bgr, std::uint32_t width, std::uint32_t x, std::uint32_t y,
                         double exposureSeconds, double gain)
{
    const double v = pixelRadiance(bgr, width, x, y) * exposureSeconds * gain;
    return v >= 255 ? 255 : int(v + 0.5);
}
