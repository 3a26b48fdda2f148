// transferFunction_Response.yml: every curve OpenCV's FileStorage writes comes back bit
// for bit; every other file, hostile or damaged, is refused without a crash or a hang.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cfloat>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>

#include <opencv2/core.hpp>

#include "merge_tables.h"
#include "opencv_response.h"
#include "response_file.h"

namespace {

namespace fs = std::filesystem;

// Replaces the first occurrence only; if `from` is absent it records a failure and returns the
// text unchanged, so a case whose edit did not apply fails instead of quietly testing the good
// file.
std::string replaced(std::string text, const std::string& from, const std::string& to)
{
    const auto at = text.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    return at == std::string::npos ? text : text.replace(at, from.size(), to);
}

class ResponseFile : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The process id keeps concurrent test processes out of each other's folder; TearDown
        // removes it with everything in it.
        dir = fs::temp_directory_path() / ("kelmora_response_" + std::to_string(::getpid()));
        fs::create_directories(dir);
        path = (dir / "transferFunction_Response.yml").string();
    }
    void TearDown() override { fs::remove_all(dir); }

    // For callers that ignore the levels read.
    ResponseFileRead read(const std::string& bytes, cv::Mat& curve)
    {
        std::optional<ResponseLevels> levels;
        return read(bytes, curve, levels);
    }
    ResponseFileRead read(const std::string& bytes, cv::Mat& curve, std::optional<ResponseLevels>& levels)
    {
        // remove_all clears whatever sits at the path, file or otherwise, and binary mode writes
        // the bytes unchanged, NUL bytes included.
        fs::remove_all(path);
        std::ofstream(path, std::ios::binary) << bytes;
        return readResponseFile(path, curve, levels);
    }

    fs::path dir;
    std::string path;
};

TEST_F(ResponseFile, CurvesWrittenByOpenCvComeBackBitForBit)
{
    // A fixed seed gives the same curve each run; exponents from -40 to 38 reach below FLT_MIN
    // into denormals and up to 1.23e38, under FLT_MAX.
    std::mt19937 rng(7);
    std::uniform_real_distribution<float> exponent(-40, 38);
    cv::Mat spread(mergeLevels, 1, CV_32FC3);
    for (int i = 0; i < mergeResponseFloats; ++i)
        spread.ptr<float>()[i] = std::pow(10.f, exponent(rng)) * 1.2345678f;
    const float extremes[] = {FLT_MAX, FLT_MIN, std::numeric_limits<float>::denorm_min(), 1e-7f, 1.f, 255.f};
    // The first six floats are replaced by extremes: the largest float, the smallest normal, the
    // smallest denormal, and three ordinary values.
    std::memcpy(spread.ptr<float>(), extremes, sizeof extremes);
    for (const cv::Mat& curve : {linearResponseCurve(), spread}) {
        cv::Mat back;
        ASSERT_EQ(read(writtenByOpenCv(curve), back), ResponseFileRead::Curve);
        ASSERT_TRUE(isValidResponseCurve(back));
        // memcmp over all mergeResponseFloats floats, so any rounding in the text round trip
        // fails.
        EXPECT_EQ(std::memcmp(back.ptr<float>(), curve.ptr<float>(), mergeResponseFloats * sizeof(float)), 0);
    }
}

TEST_F(ResponseFile, LevelsComeBackWithTheCurveAndAFileWithoutThemHasNone)
{
    const cv::Mat curve = linearResponseCurve();
    // No levels, the station camera's {8, 250}, and the full {0, 255}, which must still come back
    // as levels rather than as none.
    for (const std::optional<ResponseLevels> levels : {std::optional<ResponseLevels>{},
                                                       std::optional<ResponseLevels>{{8, 250}},
                                                       std::optional<ResponseLevels>{{0, 255}}}) {
        cv::Mat back;
        // Starts at {1, 2} so a read that leaves levels untouched is caught; for the file without
        // levels it must come back empty.
        std::optional<ResponseLevels> levelsBack{{1, 2}};
        const std::string text = formatResponseFile(curve, levels);
        // rfind(x, 0) == 0 tests a prefix: the formatted file must begin with the same 100
        // characters OpenCV writes.
        EXPECT_EQ(text.rfind(writtenByOpenCv(curve).substr(0, 100), 0), 0u) << "OpenCV's own layout comes first";
        // On failure prints the text from the last ']' on, where the levels follow the matrix.
        ASSERT_EQ(read(text, back, levelsBack), ResponseFileRead::Curve) << text.substr(text.rfind(']'));
        EXPECT_EQ(cv::norm(back, curve, cv::NORM_INF), 0);
        EXPECT_EQ(levelsBack, levels);
    }
}

TEST_F(ResponseFile, HostileOrDamagedFilesAreRefused)
{
    // Cases that damage the levels start from this file; the others start from OpenCV's own.
    const std::string leveled = formatResponseFile(linearResponseCurve(), ResponseLevels{8, 250});
    const std::string good = writtenByOpenCv(linearResponseCurve());
    std::string valuesMissing = good, oneValueMore = good;
    // Cuts at the last comma, dropping the final value, and closes the list again.
    valuesMissing.erase(valuesMissing.rfind(','), std::string::npos).append(" ]\n");
    // Inserts one more value just before the closing bracket.
    oneValueMore.insert(oneValueMore.rfind(']'), ", 1.");
    // WrongShape is expected only for files that parse but hold the wrong rows, columns or type;
    // every other refusal is Unreadable.
    struct Case {
        const char* what;
        std::string bytes;
        ResponseFileRead expected;
    } cases[] = {
        {"an empty key in a flow mapping (OpenCV throws std::length_error)", "%YAML:1.0\na: { :b}\n",
         ResponseFileRead::Unreadable},
        {"a second document header (OpenCV spins forever)", "%YAML:1.0\n---%YAML:1.0\n0\n-\n",
         ResponseFileRead::Unreadable},
        {"empty", "", ResponseFileRead::Unreadable},
        {"cut in the header", good.substr(0, 40), ResponseFileRead::Unreadable},
        {"cut in the data", good.substr(0, good.size() / 2), ResponseFileRead::Unreadable},
        {"cut before the closing bracket", good.substr(0, good.rfind(']')), ResponseFileRead::Unreadable},
        {"another key", replaced(good, "sensorTransfer", "sensorTransfe"), ResponseFileRead::Unreadable},
        {"a value missing", valuesMissing, ResponseFileRead::Unreadable},
        {"a value too many", oneValueMore, ResponseFileRead::Unreadable},
        {"not a number", replaced(good, " 2.,", " two,"), ResponseFileRead::Unreadable},
        {"NaN", replaced(good, " 2.,", " .Nan,"), ResponseFileRead::Unreadable},
        {"infinity", replaced(good, " 2.,", " .Inf,"), ResponseFileRead::Unreadable},
        {"beyond float", replaced(good, " 2.,", " 1e39,"), ResponseFileRead::Unreadable},
        {"zero, whose logarithm is -inf", replaced(good, " 2.,", " 0.,"), ResponseFileRead::Unreadable},
        {"negative", replaced(good, " 2.,", " -2.,"), ResponseFileRead::Unreadable},
        {"two commas", replaced(good, " 2.,", " 2.,,"), ResponseFileRead::Unreadable},
        {"a NUL byte", replaced(good, " 2.,", std::string(" 2.\0,", 5)), ResponseFileRead::Unreadable},
        {"text after the matrix", good + "x: 1\n", ResponseFileRead::Unreadable},
        {"a count beyond int", replaced(good, "rows: 256", "rows: 99999999999999999999"),
         ResponseFileRead::Unreadable},
        {"huge counts", replaced(replaced(good, "rows: 256", "rows: 2147483647"), "cols: 1", "cols: 2147483647"),
         ResponseFileRead::WrongShape},
        {"255 rows", replaced(good, "rows: 256", "rows: 255"), ResponseFileRead::WrongShape},
        {"two columns", replaced(good, "cols: 1", "cols: 2"), ResponseFileRead::WrongShape},
        {"doubles", replaced(good, "dt: \"3f\"", "dt: \"3d\""), ResponseFileRead::WrongShape},
        {"one channel", replaced(good, "dt: \"3f\"", "dt: f"), ResponseFileRead::WrongShape},
        {"larger than any response", good + std::string(70000, ' '), ResponseFileRead::Unreadable},
        {"a black level alone", good + "blackLevel: 8\n", ResponseFileRead::Unreadable},
        {"levels in the other order", good + "whiteLevel: 250\nblackLevel: 8\n", ResponseFileRead::Unreadable},
        {"black not below white", replaced(leveled, "whiteLevel: 250", "whiteLevel: 9"), ResponseFileRead::Unreadable},
        {"white above 255", replaced(leveled, "whiteLevel: 250", "whiteLevel: 256"), ResponseFileRead::Unreadable},
        {"negative black", replaced(leveled, "blackLevel: 8", "blackLevel: -1"), ResponseFileRead::Unreadable},
        {"a level not a whole number", replaced(leveled, "blackLevel: 8", "blackLevel: 8.5"),
         ResponseFileRead::Unreadable},
        {"text after the levels", leveled + "x: 1\n", ResponseFileRead::Unreadable},
    };
    for (const Case& c : cases) {
        // Each case starts with the linear curve, so a refused read must leave it equal.
        cv::Mat curve = linearResponseCurve();
        EXPECT_EQ(read(c.bytes, curve), c.expected) << c.what;
        EXPECT_EQ(cv::norm(curve, linearResponseCurve(), cv::NORM_INF), 0) << c.what << ": the curve is untouched";
    }

    cv::Mat curve;
    std::optional<ResponseLevels> levels;
    fs::remove_all(path);
    // A directory at the path, then a FIFO with no writer: neither is a regular file.
    fs::create_directory(path);
    EXPECT_EQ(readResponseFile(path, curve, levels), ResponseFileRead::Unreadable) << "a directory";
    fs::remove_all(path);
    ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
    EXPECT_EQ(readResponseFile(path, curve, levels), ResponseFileRead::Unreadable) << "a FIFO must not wait for a writer";
    // The curve started empty and neither refusal may fill it.
    EXPECT_TRUE(curve.empty());
}

} // namespace
