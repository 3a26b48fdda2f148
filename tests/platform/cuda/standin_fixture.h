// Each test starts from an empty device and must leave nothing allocated behind.
#pragma once

#include <gtest/gtest.h>

#include "cuda_standin/control.h"
#include "kelmora_cuda.h"

class StandIn : public ::testing::Test {
protected:
    void SetUp() override { cudaStandinReset(); }
    void TearDown() override
    {
        EXPECT_EQ(cudaStandinLiveAllocations(), 0u) << "the test leaked device memory";
        cudaStandinReset();
    }
};
