// The station's field formats: counters in plain decimal, measurements with "%f".
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

inline std::string formatDecimal(std::uint64_t value) { return std::to_string(value); }

inline std::string formatFixed(double value)
{
    char text[64];
    std::snprintf(text, sizeof text, "%f", value);
    return text;
}
