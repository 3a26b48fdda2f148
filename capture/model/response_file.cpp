/*
 * Reads the camera's response file with a cursor that takes the YAML layout field by field: a
 * fixed header, a 256 x 1 three-float matrix and, optionally, black and white levels.
 * readResponseFile checks the shape before reading any data and sets its outputs only after the
 * whole file has passed. formatResponseFile writes curve and levels through OpenCV's FileStorage.
 */
#include "response_file.h"

#include <cctype>
#include <charconv>
#include <cmath>
#include <string_view>

#include <opencv2/core/persistence.hpp>

#include "merge_tables.h"
#include "small_file.h"

namespace {

// The file OpenCV writes for the curve is about 13 KB.
constexpr std::size_t maxResponseFileBytes = 64 * 1024;

// A cursor over the file's text; each step consumes what it matched and nothing else.
class Cursor {
public:
    explicit Cursor(std::string_view text) : rest_(text) {}

    bool literal(std::string_view s)
    {
        // substr stops at what is left, so a shorter rest simply fails to match.
        if (rest_.substr(0, s.size()) != s)
            return false;
        rest_.remove_prefix(s.size());
        return true;
    }
    void blanks()
    {
        while (!rest_.empty() && (rest_[0] == ' ' || rest_[0] == '\t'))
            rest_.remove_prefix(1);
    }
    void whiteSpace()
    {
        while (!rest_.empty() && (rest_[0] == ' ' || rest_[0] == '\t' || rest_[0] == '\r' || rest_[0] == '\n'))
            rest_.remove_prefix(1);
    }
    // The end of a line, after trailing blanks (and a carriage return).
    bool lineEnd()
    {
        blanks();
        // Optional, so both "\n" and "\r\n" line ends are accepted.
        literal("\r");
        return literal("\n");
    }
    // "<indent>key:<blanks>", the form of each field of the matrix.
    bool field(std::string_view key)
    {
        const std::size_t before = rest_.size();
        blanks();
        // A matrix field needs at least one blank before its key, which sets it apart from a
        // top-level key.
        if (rest_.size() == before || !literal(key) || !literal(":"))
            return false;
        blanks();
        return true;
    }
    template <typename T>
    bool number(T& out)
    {
        // from_chars ignores the locale and accepts neither leading blanks nor a '+'; on failure
        // the cursor does not move.
        const auto [end, ec] = std::from_chars(rest_.data(), rest_.data() + rest_.size(), out);
        if (ec != std::errc())
            return false;
        rest_.remove_prefix(static_cast<std::size_t>(end - rest_.data()));
        return true;
    }
    // The element type: "3f" in quotes, or a bare word as for one channel ("f").
    bool elementType(std::string& out)
    {
        const bool quoted = literal("\"");
        std::size_t n = 0;
        // The type word is capped at 8 characters; a longer one leaves the rest unconsumed, so the
        // closing quote or line end that follows fails.
        while (n < rest_.size() && n < 8 && std::isalnum(static_cast<unsigned char>(rest_[n])))
            ++n;
        out.assign(rest_.substr(0, n));
        rest_.remove_prefix(n);
        return !out.empty() && (!quoted || literal("\""));
    }
    // "key:<blanks>" at the start of a line, the form of a top-level field.
    bool topField(std::string_view key)
    {
        if (!literal(key) || !literal(":"))
            return false;
        blanks();
        return true;
    }
    bool atEnd() const { return rest_.empty(); }

private:
    std::string_view rest_;
};

} // namespace

ResponseFileRead readResponseFile(const std::string& path, cv::Mat& curve, std::optional<ResponseLevels>& levels)
{
    const auto text = readSmallFile(path, maxResponseFileBytes);
    if (!text)
        return ResponseFileRead::Unreadable;
    Cursor in(*text);
    int rows = 0, cols = 0;
    std::string type;
    // The header lines must come in this order; any other text, including a missing "data: [", is
    // Unreadable, not WrongShape.
    if (!in.literal("%YAML:1.0") || !in.lineEnd() || !in.literal("---") || !in.lineEnd() ||
        !in.literal("sensorTransfer: !!opencv-matrix") || !in.lineEnd() || !in.field("rows") || !in.number(rows) ||
        !in.lineEnd() || !in.field("cols") || !in.number(cols) || !in.lineEnd() || !in.field("dt") ||
        !in.elementType(type) || !in.lineEnd() || !in.field("data") || !in.literal("["))
        return ResponseFileRead::Unreadable;
    // Returned for a readable header of another matrix, such as rows 128 or dt "f".
    if (rows != mergeLevels || cols != 1 || type != "3f")
        return ResponseFileRead::WrongShape;

    cv::Mat read(mergeLevels, 1, CV_32FC3);
    float* values = read.ptr<float>();
    for (int i = 0; i < mergeResponseFloats; ++i) {
        in.whiteSpace();
        if (i > 0) {
            if (!in.literal(","))
                return ResponseFileRead::Unreadable;
            in.whiteSpace();
        }
        // Each value must be above 0, because fillLogResponse takes its logarithm.
        if (!in.number(values[i]) || !std::isfinite(values[i]) || !(values[i] > 0))
            return ResponseFileRead::Unreadable;
    }
    in.whiteSpace();
    if (!in.literal("]"))
        return ResponseFileRead::Unreadable;
    in.whiteSpace();
    std::optional<ResponseLevels> readLevels;
    // After the matrix, only the two level fields may follow, black before white, and they must
    // pass areValidLevels.
    if (!in.atEnd()) {
        ResponseLevels l;
        if (!in.topField("blackLevel") || !in.number(l.black) || !in.lineEnd() || !in.topField("whiteLevel") ||
            !in.number(l.white) || !areValidLevels(l))
            return ResponseFileRead::Unreadable;
        in.whiteSpace();
        if (!in.atEnd())
            return ResponseFileRead::Unreadable;
        readLevels = l;
    }
    // The outputs are written only here, so every early return leaves them as they were; a file
    // without levels sets levels to none.
    curve = read;
    levels = readLevels;
    return ResponseFileRead::Curve;
}

std::string formatResponseFile(const cv::Mat& curve, const std::optional<ResponseLevels>& levels)
{
    // MEMORY mode writes to a string; the ".yml" name only selects the YAML format.
    cv::FileStorage file(".yml", cv::FileStorage::WRITE | cv::FileStorage::MEMORY);
    file << "sensorTransfer" << curve;
    if (levels) {
        file << "blackLevel" << levels->black;
        file << "whiteLevel" << levels->white;
    }
    return file.releaseAndGetString();
}
