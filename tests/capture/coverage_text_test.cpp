// The console station's coverage figures: clipping per exposure, the unmeasured share
// and the exposure ratios.
#include <gtest/gtest.h>

#include "coverage_text.h"

namespace {

TEST(CoverageConsoleText, ShowsClippingThenRatios)
{
    const struct {
        ExposureCoverage coverage;
        const char* text;
    } cases[] = {
        {{{{0.327, 0}, {0.205, 0.103}, {0.097, 0.254}}, 0.052, {{4.0, 4, 900}, {std::nullopt, 4, 12}}},
         " | Coverage: e1 32.7%/0.0% e2 20.5%/10.3% e3 9.7%/25.4% unmeasured 5.2% | exposure ratios: 4.00 - "
         "(expected 4, 4)"},
        {{{{0.5, 0.25}}, 0.75}, " | Coverage: e1 50.0%/25.0% unmeasured 75.0%"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(coverageConsoleText(c.coverage), c.text);
}

} // namespace
