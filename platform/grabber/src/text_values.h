// Reading values out of the simulator's text files (camera files, response tables).
#pragma once

#include <charconv>
#include <cmath>
#include <optional>
#include <string>

namespace zrsim {

// The text without leading and trailing blanks (spaces, tabs, a CRLF line's '\r').
inline std::string trim(const std::string& s)
{
    const auto b = s.find_first_not_of(" \t\r");
    if (b == std::string::npos)
        return {};
    return s.substr(b, s.find_last_not_of(" \t\r") - b + 1);
}

// A finite decimal number taking the whole text, or nothing.
inline std::optional<double> parseNumber(const std::string& text)
{
    double v = 0;
    const char* end = text.data() + text.size();
    auto [p, ec] = std::from_chars(text.data(), end, v);
    if (ec != std::errc() || p != end || !std::isfinite(v))
        return std::nullopt;
    return v;
}

} // namespace zrsim
