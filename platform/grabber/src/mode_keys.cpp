/*
 * Parses a mode's key values, each held as text with the line it came from. A failing check stores
 * a message in failure_ and returns false, so a caller can stop at the first bad key. The message
 * cites the key's line, or the mode's line when the key is absent.
 */
#include "mode_keys.h"

#include <charconv>
#include <sstream>

#include "text_values.h"

namespace zrsim {

// Decimal, or hex after 0x or 0X, and the whole text must be consumed: "12ab" and "" fail. "0x"
// alone is read as decimal and fails at the x.
std::optional<long long> parseInteger(const std::string& text)
{
    long long v = 0;
    const char* begin = text.data();
    const char* end = begin + text.size();
    int base = 10;
    if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        begin += 2;
        base = 16;
    }
    auto [p, ec] = std::from_chars(begin, end, v, base);
    if (ec != std::errc() || p != end || begin == end)
        return std::nullopt;
    return v;
}

const std::pair<std::string, int>* ModeKeys::find(const std::string& key) const
{
    auto it = s_.values.find(key);
    return it == s_.values.end() ? nullptr : &it->second;
}

// Absent keys fall back to the mode's own line, so messages always name a line.
int ModeKeys::lineOf(const std::string& key) const
{
    const auto* entry = find(key);
    return entry ? entry->second : s_.line;
}

bool ModeKeys::checkedInteger(const char* key, long long lo, long long hi, long long& out, bool required)
{
    const auto* entry = find(key);
    if (!entry) {
        if (required)
            failure_ = value(s_.line, "mode '" + s_.name + "' has no " + key);
        // An absent optional key succeeds and leaves out unchanged.
        return !required;
    }
    const auto& [text, line] = *entry;
    auto v = parseInteger(text);
    if (!v) {
        failure_ = syntax(line, std::string(key) + " '" + text + "' is not a whole number");
        return false;
    }
    if (*v < lo || *v > hi) {
        failure_ = value(line, std::string(key) + " " + text + " is out of range (" + std::to_string(lo) + " to " +
                                   std::to_string(hi) + ")");
        return false;
    }
    out = *v;
    return true;
}

bool ModeKeys::real(const char* key, double lo, double hi, double& out)
{
    const auto* entry = find(key);
    // Every real key is optional; out keeps its default when the key is absent.
    if (!entry)
        return true;
    const auto& [text, line] = *entry;
    auto v = parseNumber(text);
    if (!v) {
        failure_ = syntax(line, std::string(key) + " '" + text + "' is not a number");
        return false;
    }
    if (*v < lo || *v > hi) {
        std::ostringstream range;
        range << lo << " to " << hi;
        failure_ = value(line, std::string(key) + " " + text + " is out of range (" + range.str() + ")");
        return false;
    }
    out = *v;
    return true;
}

} // namespace zrsim
