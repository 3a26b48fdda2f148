// The SIMD targets of the kernels' CPU backends: each one the backends were built for
// and this processor runs, down to the portable one.
#pragma once

#include <gtest/gtest.h>
#include <hwy/targets.h>

namespace hdrgpu_test {

// Runs `body` once per target, with Highway's run-time dispatch pinned to it.
template <typename Body>
void forEachTarget(Body&& body)
{
    for (const int64_t target : hwy::SupportedAndGeneratedTargets()) {
        hwy::SetSupportedTargetsForTest(target);
        SCOPED_TRACE(hwy::TargetName(target));
        body();
    }
    hwy::SetSupportedTargetsForTest(0);
}

} // namespace hdrgpu_test
