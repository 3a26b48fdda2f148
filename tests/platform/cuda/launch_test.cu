// Kernel launches through the one launch helper. Built by nvcc in the cuda flavour:
// there, without a GPU, every launch must come back with a CUDA error, never crash.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kelmora_launch.h"

namespace {

// Each thread of the grid counts itself once in its own slot.
__global__ void countThreads(unsigned* visits)
{
    const unsigned x = blockIdx.x * blockDim.x + threadIdx.x;
    const unsigned y = blockIdx.y * blockDim.y + threadIdx.y;
    const unsigned z = blockIdx.z * blockDim.z + threadIdx.z;
    const unsigned width = gridDim.x * blockDim.x, height = gridDim.y * blockDim.y;
    visits[(z * height + y) * width + x] += 1;
}

bool haveDevice()
{
    int count = 0;
    const bool present = cudaGetDeviceCount(&count) == cudaSuccess && count > 0;
    cudaGetLastError();
    return present;
}

struct Shape {
    dim3 grid, block;
};

std::string shapeName(const ::testing::TestParamInfo<Shape>& info)
{
    const auto dims = [](dim3 d) { return std::to_string(d.x) + "x" + std::to_string(d.y) + "x" + std::to_string(d.z); };
    return "grid" + dims(info.param.grid) + "_block" + dims(info.param.block);
}

size_t threadsOf(const Shape& s)
{
    return size_t{s.grid.x} * s.grid.y * s.grid.z * s.block.x * s.block.y * s.block.z;
}

class LaunchShapes : public ::testing::TestWithParam<Shape> {};

TEST_P(LaunchShapes, VisitsEveryThreadIndexExactlyOnce)
{
    const Shape shape = GetParam();
    const size_t n = threadsOf(shape);
    unsigned* visits = nullptr;
    if (!haveDevice()) {
        kelmora::launchKernel(countThreads, shape.grid, shape.block, 0, nullptr, visits);
        const cudaError_t e = cudaGetLastError();
        EXPECT_NE(e, cudaSuccess);
        GTEST_SKIP() << "no CUDA device here; the launch failed cleanly with " << cudaGetErrorName(e);
    }
    ASSERT_EQ(cudaMallocManaged(reinterpret_cast<void**>(&visits), n * sizeof(unsigned), cudaMemAttachGlobal),
              cudaSuccess);
    ASSERT_EQ(cudaMemset(visits, 0, n * sizeof(unsigned)), cudaSuccess);
    kelmora::launchKernel(countThreads, shape.grid, shape.block, 0, nullptr, visits);
    ASSERT_EQ(cudaGetLastError(), cudaSuccess);
    ASSERT_EQ(cudaDeviceSynchronize(), cudaSuccess);
    std::vector<unsigned> host(n);
    ASSERT_EQ(cudaMemcpy(host.data(), visits, n * sizeof(unsigned), cudaMemcpyDeviceToHost), cudaSuccess);
    for (size_t i = 0; i < n; ++i)
        ASSERT_EQ(host[i], 1u) << "thread slot " << i;
    EXPECT_EQ(cudaFree(visits), cudaSuccess);
}

INSTANTIATE_TEST_SUITE_P(OddGrids, LaunchShapes,
                         ::testing::Values(Shape{dim3(1), dim3(1)}, Shape{dim3(3, 5), dim3(7, 3)},
                                           Shape{dim3(2, 3, 4), dim3(5, 1, 3)}, Shape{dim3(37), dim3(33)},
                                           Shape{dim3(1), dim3(1024)}, Shape{dim3(240, 135), dim3(8, 8)},
                                           Shape{dim3(1, 1, 70), dim3(1, 1, 64)}),
                         shapeName);

class BadLaunchShapes : public ::testing::TestWithParam<Shape> {};

TEST_P(BadLaunchShapes, AreRefusedWithInvalidConfigurationAndRunNothing)
{
    const Shape shape = GetParam();
    unsigned* sentinel = nullptr;
    const bool device = haveDevice();
    if (device) {
        ASSERT_EQ(cudaMallocManaged(reinterpret_cast<void**>(&sentinel), 4096, cudaMemAttachGlobal), cudaSuccess);
        ASSERT_EQ(cudaMemset(sentinel, 0, 4096), cudaSuccess);
    }
    kelmora::launchKernel(countThreads, shape.grid, shape.block, 0, nullptr, sentinel);
    const cudaError_t e = cudaGetLastError();
    if (!device) {
        EXPECT_NE(e, cudaSuccess);
        GTEST_SKIP() << "no CUDA device here; the launch failed cleanly with " << cudaGetErrorName(e);
    }
    EXPECT_EQ(e, cudaErrorInvalidConfiguration);
    EXPECT_EQ(cudaGetLastError(), cudaSuccess) << "cudaGetLastError must clear the error it returns";
    ASSERT_EQ(cudaDeviceSynchronize(), cudaSuccess);
    EXPECT_EQ(sentinel[0], 0u) << "a refused launch ran";
    EXPECT_EQ(cudaFree(sentinel), cudaSuccess);
}

INSTANTIATE_TEST_SUITE_P(Shapes, BadLaunchShapes,
                         ::testing::Values(Shape{dim3(0), dim3(8)}, Shape{dim3(4, 0), dim3(8)},
                                           Shape{dim3(1), dim3(0, 8)}, Shape{dim3(1), dim3(1025)},
                                           Shape{dim3(1), dim3(32, 32, 2)}, Shape{dim3(1), dim3(1, 1, 65)},
                                           Shape{dim3(1, 65536), dim3(1)}),
                         shapeName);

} // namespace
