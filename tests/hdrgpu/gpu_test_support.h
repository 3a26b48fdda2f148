// What the hdrgpu tests share: a fixture that skips without a CUDA device (the cuda
// flavour here) and, on the stand-in, starts from an empty device and checks that
// nothing is left allocated; managed buffers the host can fill and read; seeded data.
#pragma once

#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <random>
#include <vector>

#include "kelmora_cuda.h"
#if !defined(KELMORA_CUDA)
#include "cuda_standin/control.h"
#endif

namespace hdrgpu_test {

// True when a CUDA device is present; otherwise `error` gets the runtime's reason.
inline bool haveDevice(cudaError_t* error = nullptr)
{
    int count = 0;
    cudaError_t e = cudaGetDeviceCount(&count);
    if (e == cudaSuccess && count == 0)
        e = cudaErrorNoDevice;
    cudaGetLastError();
    if (error)
        *error = e;
    return e == cudaSuccess;
}

// Managed memory of `count` T, filled with `fill` bytes; host-readable after a
// cudaDeviceSynchronize.
template <typename T>
class Managed {
public:
    explicit Managed(std::size_t count, unsigned char fill = 0) : count_(count)
    {
        void* p = nullptr;
        if (cudaMallocManaged(&p, count * sizeof(T), cudaMemAttachGlobal) == cudaSuccess) {
            data_ = static_cast<T*>(p);
            std::memset(p, fill, count * sizeof(T));
        }
        EXPECT_NE(data_, nullptr) << "managed allocation of " << count * sizeof(T) << " bytes failed";
    }
    template <typename Container>
    static Managed copyOf(const Container& values)
    {
        Managed m(values.size());
        if (m.data_)
            std::memcpy(m.data_, values.data(), values.size() * sizeof(T));
        return m;
    }
    Managed(Managed&& other) noexcept : data_(other.data_), count_(other.count_) { other.data_ = nullptr; }
    Managed(const Managed&) = delete;
    Managed& operator=(const Managed&) = delete;
    ~Managed()
    {
        if (data_)
            cudaFree(data_);
    }

    T* get() const { return data_; }
    std::size_t size() const { return count_; }
    T& operator[](std::size_t i) const { return data_[i]; }
    std::vector<T> values() const { return std::vector<T>(data_, data_ + count_); }

private:
    T* data_ = nullptr;
    std::size_t count_;
};

inline std::vector<unsigned char> randomBytes(std::size_t count, unsigned seed)
{
    std::mt19937 random(seed);
    std::uniform_int_distribution<int> byte(0, 255);
    std::vector<unsigned char> bytes(count);
    for (auto& b : bytes)
        b = static_cast<unsigned char>(byte(random));
    return bytes;
}

// Runs on a device only; on the stand-in every test starts from an empty device and
// must free all it allocated.
class GpuTest : public ::testing::Test {
protected:
    void SetUp() override
    {
#if !defined(KELMORA_CUDA)
        cudaStandinReset();
#endif
        cudaError_t error = cudaSuccess;
        if (!haveDevice(&error))
            GTEST_SKIP() << "no CUDA device here: " << cudaGetErrorName(error);
    }
    void TearDown() override
    {
        cudaDeviceSynchronize();
        cudaGetLastError();
#if !defined(KELMORA_CUDA)
        EXPECT_EQ(cudaStandinLiveAllocations(), 0u) << "device memory left allocated";
        cudaStandinReset();
#endif
    }
};

} // namespace hdrgpu_test
