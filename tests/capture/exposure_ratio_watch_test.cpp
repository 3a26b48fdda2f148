// When an exposure ratio that stays off is warned about: once per episode, never for a
// short blip, each pair on its own.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "exposure_ratio_watch.h"

namespace {

// The cases sit just either side of 5 % on both sides: 4.19/4 is 4.75 % high and within, 4.21/4 is
// 5.25 % high and off, and 0.27/0.25 is 8 % off. A ratio without a measurement is never off.
TEST(ExposureRatioWatch, OffMeansMeasuredAndMoreThanFivePercentAway)
{
    const struct {
        ExposureRatio ratio;
        bool off;
    } cases[] = {
        {{4.19, 4, 900}, false}, {{4.21, 4, 900}, true},    {{3.81, 4, 900}, false},
        {{3.79, 4, 900}, true},  {{0.26, 0.25, 900}, false}, {{0.27, 0.25, 900}, true},
        {{std::nullopt, 4, 3}, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(isRatioOff(c.ratio), c.off) << formatMeasuredRatio(c.ratio.measured) << " for " << c.ratio.expected;
}

// Each pair's measurements as a string, one letter each: 'o' off, 'w' within, '-' none.
ExposureRatio measurement(char m)
{
    // 'o' reads 25 % low against 4, 'w' reads 1.25 % high, and '-' has only 3 samples, so it has
    // no measured ratio.
    return m == 'o' ? ExposureRatio{3.0, 4, 900} : m == 'w' ? ExposureRatio{4.05, 4, 900} : ExposureRatio{std::nullopt, 4, 3};
}

TEST(ExposureRatioWatch, WarnsOncePerEpisode)
{
    const struct {
        const char* name;
        std::vector<std::string> pairs;  // all of one length
        std::vector<std::pair<int, std::size_t>> warnings;  // (measurement, pair)
    } cases[] = {
        {"off for long enough: one warning", {"oooooooo"}, {{2, 0}}},
        {"back within, then off again: a second one", {"ooowwooo"}, {{2, 0}, {7, 0}}},
        {"short blips: none", {"oowoowwooww"}, {}},
        {"a set without a ratio breaks the run", {"oo-oo-oo"}, {}},
        {"a set without a ratio does not end the episode", {"ooo-ooo"}, {{2, 0}}},
        {"each pair on its own", {"ooooww", "wwoooo"}, {{2, 0}, {4, 1}}},
    };
    for (const auto& c : cases) {
        // The expected lists show that with 3 the first warning comes at measurement 2, the third
        // off in a row.
        ExposureRatioWatch watch(3);
        std::vector<std::pair<int, std::size_t>> warnings;
        // Indexing by the first pair's length relies on every pair string having the same length.
        for (std::size_t i = 0; i < c.pairs[0].size(); ++i) {
            std::vector<ExposureRatio> ratios;
            for (const std::string& pair : c.pairs)
                ratios.push_back(measurement(pair[i]));
            // observe returns the indices of the pairs to warn about for this set; each one is
            // recorded with the set's index.
            for (std::size_t pair : watch.observe(ratios))
                warnings.emplace_back(static_cast<int>(i), pair);
        }
        EXPECT_EQ(warnings, c.warnings) << c.name;
    }
}

TEST(ExposureRatioWatch, WarningNamesThePairTheFiguresAndTheCauses)
{
    // Pair 1 compares the third exposure with the second, so it is named e3/e2, and 3.5249 prints
    // as 3.52.
    const std::string line = ratioWarningText(1, {3.5249, 4, 900});
    for (const char* part : {"A: Exposure ratio e3/e2 ", "measured 3.52, expected 4", "response curve",
                             "\"Try Load Previous Sensor Transfer\"", "exposure time", "late"})
        EXPECT_NE(line.find(part), std::string::npos) << part << " in " << line;
    // The first newline being the last character means the text is exactly one line, ending with
    // its newline.
    EXPECT_EQ(line.find('\n'), line.size() - 1) << "one line";
}

} // namespace
