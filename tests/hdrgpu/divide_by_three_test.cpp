// DivideByThree against the division it replaces in the merge, bit for bit, for every
// one of the 2^32 floats on every SIMD target this CPU runs.
#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "divide_by_three_test.cpp"
#include <hwy/foreach_target.h>  // IWYU pragma: keep
#include <hwy/highway.h>

#include <stdint.h>

#include <string>

#include <gtest/gtest.h>

#include "divide_by_three-inl.h"

HWY_BEFORE_NAMESPACE();
namespace hdrgpu::divide_test::HWY_NAMESPACE {
namespace hn = hwy::HWY_NAMESPACE;

// How many inputs disagree with the division, and the first of them.
uint64_t CountMismatches(uint32_t& first)
{
    const hn::ScalableTag<float> df;
    const hn::RebindToUnsigned<decltype(df)> du;
    const auto three = hn::Set(df, 3.0f);
    const auto step = hn::Set(du, static_cast<uint32_t>(hn::Lanes(df)));
    auto bits = hn::Iota(du, 0);
    uint64_t mismatches = 0;
    for (uint64_t i = 0; i < (uint64_t{1} << 32); i += hn::Lanes(df), bits = hn::Add(bits, step)) {
        const auto x = hn::BitCast(df, bits);
        const auto differ = hn::Ne(hn::BitCast(du, hdrgpu::HWY_NAMESPACE::DivideByThree(df, x)),
                                   hn::BitCast(du, hn::Div(x, three)));
        if (HWY_UNLIKELY(!hn::AllFalse(du, differ))) {
            if (mismatches == 0)
                first = hn::ExtractLane(bits, hn::FindKnownFirstTrue(du, differ));
            mismatches += hn::CountTrue(du, differ);
        }
    }
    return mismatches;
}

} // namespace hdrgpu::divide_test::HWY_NAMESPACE
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
namespace hdrgpu::divide_test {
namespace {

HWY_EXPORT(CountMismatches);

class DivideByThreeTest : public testing::TestWithParam<int64_t> {
protected:
    void SetUp() override { hwy::SetSupportedTargetsForTest(GetParam()); }
    void TearDown() override { hwy::SetSupportedTargetsForTest(0); }
};

TEST_P(DivideByThreeTest, EqualsTheDivisionForEveryFloat)
{
    uint32_t first = 0;
    EXPECT_EQ(HWY_DYNAMIC_DISPATCH(CountMismatches)(first), 0u) << "first at 0x" << std::hex << first;
}

INSTANTIATE_TEST_SUITE_P(Targets, DivideByThreeTest, testing::ValuesIn(hwy::SupportedAndGeneratedTargets()),
                         [](const testing::TestParamInfo<int64_t>& info) {
                             return std::string(hwy::TargetName(info.param));
                         });

} // namespace
} // namespace hdrgpu::divide_test
#endif // HWY_ONCE
