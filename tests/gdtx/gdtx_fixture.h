// Each GDTX test starts on a fresh stand-in device with the DVP layer up and the
// current context registered, and must leave nothing behind: no DVP handle, no
// device memory, no registered or locked system buffer.
#pragma once

#include <gtest/gtest.h>

#include <cstddef>
#include <string>
#include <vector>

#include "cuda_standin/control.h"
#include "debug_capture.h"
#include "gdtx/gdtx.h"
#include "kelmora_cuda.h"
#include "layer_access.h"

// Bytes the process has locked into memory (VmLck).
std::size_t lockedBytes();

// A report line with its source line number replaced by "n".
std::string withoutLineNumber(const std::string& line);

// True if the CUDA driver has [p, p + size) registered as host memory.
bool isRegistered(void* p, std::size_t size);

class GdtxTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // What GDTX reported during the test, line numbers masked.
    std::vector<std::string> reports() const;

    DebugCapture debug_;

private:
    std::size_t lockedAtStart_ = 0;
};
