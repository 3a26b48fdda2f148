/*
 * Builds the console's coverage line by formatting each figure into a fixed buffer and appending
 * it; the ratios part is added only when pairs exist.
 */
#include "coverage_text.h"

#include <cstdio>

std::string coverageConsoleText(const ExposureCoverage& coverage)
{
    std::string text = " | Coverage:";
    char figures[64];
    for (std::size_t k = 0; k < coverage.exposures.size(); ++k) {
        // Shares become percentages, so a low of 0.123 prints 12.3%.
        std::snprintf(figures, sizeof figures, " e%zu %.1f%%/%.1f%%", k + 1, coverage.exposures[k].low * 100,
                      coverage.exposures[k].high * 100);
        text += figures;
    }
    std::snprintf(figures, sizeof figures, " unmeasured %.1f%%", coverage.unmeasured * 100);
    text += figures;
    if (!coverage.ratios.empty())
        text += " | " + exposureRatiosText(coverage.ratios);
    return text;
}
