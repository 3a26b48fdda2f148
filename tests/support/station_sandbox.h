// What every test of a whole station starts from and leaves behind: the simulated
// board and the GPU stand-in reset, and a fresh folder of its own (with images/ for
// the outputs), all undone when the sandbox goes.
#pragma once

#include <unistd.h>

#include <filesystem>
#include <string>

#include "cuda_standin/control.h"
#include "grabber_sim/sim_control.h"

class StationSandbox {
public:
    explicit StationSandbox(const std::string& prefix)
    {
        cudaStandinReset();
        ZRSimReset();
        static int serial = 0;
        dir = std::filesystem::temp_directory_path() /
              (prefix + std::to_string(::getpid()) + "_" + std::to_string(++serial));
        std::filesystem::remove_all(dir);
        std::filesystem::create_directories(dir / "images");
    }
    ~StationSandbox()
    {
        ZRSimReset();
        cudaStandinReset();
        std::filesystem::remove_all(dir);
    }
    StationSandbox(const StationSandbox&) = delete;
    StationSandbox& operator=(const StationSandbox&) = delete;

    std::filesystem::path dir;
};
