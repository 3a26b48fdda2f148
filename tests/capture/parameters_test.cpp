// parameters.cfg: the exact file the station writes, read back whole, and what a
// damaged or hand-edited file does to the record (nothing silently wrong).
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "capture_parameters.h"

namespace {

namespace fs = std::filesystem;

// Each test process works in its own temporary directory, named by its process id and removed
// whole after each test.
class ParametersFile : public ::testing::Test {
protected:
    void SetUp() override
    {
        dir = fs::temp_directory_path() / ("kelmora_params_" + std::to_string(::getpid()));
        fs::create_directories(dir);
        path = (dir / "parameters.cfg").string();
    }
    void TearDown() override { fs::remove_all(dir); }

    // Binary streams pass '\r\n' and NUL bytes through unchanged, so write and read deal in the
    // exact bytes.
    void write(const std::string& text) { std::ofstream(path, std::ios::binary) << text; }
    std::string read() const
    {
        std::ostringstream s;
        s << std::ifstream(path, std::ios::binary).rdbuf();
        return s.str();
    }

    fs::path dir;
    std::string path;
};

// The strings hold blanks and '=' signs, so each value must be read as all of the line after the
// first '='; the CUDA device is negative.
CaptureParameters sample()
{
    CaptureParameters p;
    p.saveDirectory = "/data/hdr runs/a=b";
    p.cameraFile = "/opt/cams/my camera=2.zrml";
    p.cameraMode = "Seq 3";
    p.loadSensorTransfer = 1;
    p.useFiles = 0;
    p.usePipe = 1;
    p.useShow = 1;
    p.useDVP = 0;
    p.cudaDevice = -2;
    return p;
}

TEST_F(ParametersFile, WritesTheNineLinesAndReadsThemBack)
{
    ASSERT_TRUE(saveParameters(path, sample()));
    // The layout is fixed: a blank line after saveDirectory and after cameraMode, the flags in an
    // order unlike the fields' order, and no line break after the last line.
    EXPECT_EQ(read(),
              "saveDirectory=/data/hdr runs/a=b\n\n"
              "cameraFile=/opt/cams/my camera=2.zrml\n"
              "cameraMode=Seq 3\n\n"
              "loadSensorTransfer=1\nuseDVP=0\nusePipe=1\nuseFiles=0\nuseShow=1\ncudaDevice=-2");
    CaptureParameters back;
    const ParametersLoad load = loadParameters(path, back);
    EXPECT_TRUE(load.opened);
    EXPECT_TRUE(load.refusedKeys.empty());
    EXPECT_EQ(back, sample());
}

// Settings added later write their line only when they are not the default, so files
// written with the defaults keep the bytes that other readers of the file know.
TEST_F(ParametersFile, LaterSettingsAddALineOnlyWhenNotTheDefault)
{
    // Each row compares the file from its last cudaDevice line to the end: the default record ends
    // there, and a changed later setting adds exactly one line.
    const struct {
        void (*change)(CaptureParameters&);
        const char* tail;
    } cases[] = {
        {[](CaptureParameters&) {}, "cudaDevice=-2"},
        {[](CaptureParameters& p) { p.maxQueuedSets = 4; }, "cudaDevice=-2\nmaxQueuedSets=4"},
        {[](CaptureParameters& p) { p.useShm = 1; }, "cudaDevice=-2\nuseShm=1"},
    };
    for (const auto& c : cases) {
        CaptureParameters changed = sample();
        c.change(changed);
        ASSERT_TRUE(saveParameters(path, changed));
        const std::string text = read();
        EXPECT_EQ(text.substr(text.rfind("cudaDevice")), c.tail);
        CaptureParameters back;
        loadParameters(path, back);
        EXPECT_EQ(back, changed) << c.tail;
    }
}

TEST_F(ParametersFile, EmptyStringsSurviveTheRoundTrip)
{
    // back starts from sample(), whose strings are not empty, so a loader that skipped empty
    // values would leave them in place and fail.
    CaptureParameters p = sample();
    p.cameraFile.clear();
    p.cameraMode.clear();
    ASSERT_TRUE(saveParameters(path, p));
    CaptureParameters back = sample();
    loadParameters(path, back);
    EXPECT_EQ(back, p) << "an empty value must not swallow the lines after it";
}

// Every row loads over sample(): keys a file lacks or refuses keep sample's value, and only the
// refused keys are listed. A 301-byte path is past the 259-byte limit, '3x' is refused instead of
// being read as 3, and keyless lines are skipped without being listed.
TEST_F(ParametersFile, DamagedFilesKeepTheCurrentValueOfWhatTheyDoNotHold)
{
    const std::string longPath = "/" + std::string(300, 'x');
    struct Case {
        const char* what;
        std::string text;
        std::vector<std::string> refused;
        CaptureParameters (*expect)(CaptureParameters);
    } cases[] = {
        {"only two lines", "cameraMode=Bin2\nuseShow=0\n", {},
         [](CaptureParameters p) { p.cameraMode = "Bin2"; p.useShow = 0; return p; }},
        {"Windows line ends", "cameraMode=Bin2\r\n\r\ncudaDevice=1\r\n", {},
         [](CaptureParameters p) { p.cameraMode = "Bin2"; p.cudaDevice = 1; return p; }},
        {"string past 259 bytes", "cameraFile=" + longPath + "\nusePipe=0\n", {"cameraFile"},
         [](CaptureParameters p) { p.usePipe = 0; return p; }},
        {"flag that is no number", "useDVP=yes\nuseFiles=1\n", {"useDVP"},
         [](CaptureParameters p) { p.useFiles = 1; return p; }},
        {"number with trailing text", "cudaDevice=3x\n", {"cudaDevice"}, [](CaptureParameters p) { return p; }},
        {"lines without a key", "garbage\n\n=\n", {}, [](CaptureParameters p) { return p; }},
    };
    for (const Case& c : cases) {
        write(c.text);
        CaptureParameters p = sample();
        const ParametersLoad load = loadParameters(path, p);
        EXPECT_TRUE(load.opened) << c.what;
        EXPECT_EQ(load.refusedKeys, c.refused) << c.what;
        EXPECT_EQ(p, c.expect(sample())) << c.what;
    }
}

// Lines are numbered from 1. A NUL in a value refuses the whole line; a NUL in the key leaves the
// line unknown and unreported. A repeated key is reported once, at its first repetition, and the
// first line wins even when it was refused.
TEST_F(ParametersFile, NulBytesAndRepeatedKeysAreRefusedOrSaidWithTheirLines)
{
    using namespace std::string_literals;
    struct Case {
        const char* what;
        std::string text;
        std::vector<ParameterLine> nul, repeated;
        CaptureParameters (*expect)(CaptureParameters);
    } cases[] = {
        {"a save directory cut by a NUL", "usePipe=0\nsaveDirectory=/tmp\0/hdr\n"s, {{"saveDirectory", 2}}, {},
         [](CaptureParameters p) { p.usePipe = 0; return p; }},
        {"a flag followed by a NUL", "useDVP=1\0 garbage\n"s, {{"useDVP", 1}}, {},
         [](CaptureParameters p) { return p; }},
        {"a NUL in the key", "camera\0Mode=Bin2\n"s, {}, {}, [](CaptureParameters p) { return p; }},
        {"a key given twice", "cameraMode=Bin2\nuseShow=0\ncameraMode=Bin4\ncameraMode=Bin8\n", {},
         {{"cameraMode", 3}}, [](CaptureParameters p) { p.cameraMode = "Bin2"; p.useShow = 0; return p; }},
        {"a refused first line is not replaced by the second", "cudaDevice=x\ncudaDevice=3\n", {},
         {{"cudaDevice", 2}}, [](CaptureParameters p) { return p; }},
    };
    for (const Case& c : cases) {
        write(c.text);
        CaptureParameters p = sample();
        const ParametersLoad load = loadParameters(path, p);
        EXPECT_TRUE(load.opened) << c.what;
        EXPECT_EQ(load.nulValues, c.nul) << c.what;
        EXPECT_EQ(load.repeatedKeys, c.repeated) << c.what;
        EXPECT_EQ(p, c.expect(sample())) << c.what;
    }
}

// Each failure leaves opened false and the record as it was. The oversized file starts with a
// valid useShow=0, yet it is not applied at all, since useShow stays 1.
TEST_F(ParametersFile, MissingOrUnwritableFileIsReportedAndChangesNothing)
{
    CaptureParameters p = sample();
    EXPECT_FALSE(loadParameters((dir / "absent.cfg").string(), p).opened);
    fs::create_directory(dir / "folder.cfg");
    EXPECT_FALSE(loadParameters((dir / "folder.cfg").string(), p).opened) << "a directory is no parameters file";
    ASSERT_EQ(::mkfifo((dir / "fifo.cfg").c_str(), 0600), 0);
    EXPECT_FALSE(loadParameters((dir / "fifo.cfg").string(), p).opened) << "a FIFO must not wait for a writer";
    // maxParametersFileBytes line breaks after the first line make the file longer than the limit.
    write("useShow=0\n" + std::string(maxParametersFileBytes, '\n'));
    EXPECT_FALSE(loadParameters(path, p).opened) << "a file larger than any parameters file";
    EXPECT_EQ(p, sample());
    // Saving into a directory that does not exist returns false.
    EXPECT_FALSE(saveParameters((dir / "no" / "such" / "dir.cfg").string(), p));
}

} // namespace
