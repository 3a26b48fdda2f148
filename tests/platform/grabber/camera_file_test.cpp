// Camera files and what an opened mode reports: inquiries, registers, mode name and
// timing sequence; every malformed file refused with its exact reason.
#include <cstring>

#include "grabber_fixture.h"

namespace {

using namespace std::string_view_literals;

struct BadFile {
    // The text is a string_view, so entries written with the sv suffix keep their NUL bytes; a
    // plain literal would end at the first NUL.
    std::string_view text;
    ZRStatus status;
    const char* where; // ":line: reason", or ": reason" for the whole file
};

// Each entry breaks one rule. Faults of a whole mode, such as a missing height or sequence or a
// brightness that cannot be computed, are reported at that mode's header line: ":1:" for M and
// ":5:" for N in the last entry. The size check is by pixel count: 8192 x 8192 is 67108864, above
// the 16777216 limit, though each side alone is within 1 to 8192. An empty file has no line to
// name, so its reason follows a bare ":".
const BadFile badFiles[] = {
    {"", ZR_ERR_CAMERA_SYNTAX, ": the file defines no camera mode"},
    {"width = 8\n", ZR_ERR_CAMERA_SYNTAX, ":1: 'width' comes before any mode: start a mode with [ModeName]"},
    {"[M\n", ZR_ERR_CAMERA_SYNTAX, ":1: mode header '[M' lacks its closing ']'"},
    {"[bad name]\n", ZR_ERR_CAMERA_SYNTAX, ":1: mode name 'bad name' must be 1 to 255 letters, digits, '_', '-' or '.'"},
    {"[M_Cir]\n", ZR_ERR_CAMERA_SYNTAX,
     ":1: mode name 'M_Cir' ends in '_Cir', which names the circular variant every mode gets by itself"},
    {"[M]\n[M]\n", ZR_ERR_CAMERA_SYNTAX, ":2: mode 'M' is defined twice (first on line 1)"},
    {"[M]\n# comment\nwidth 8\n", ZR_ERR_CAMERA_SYNTAX,
     ":3: expected 'key = value', '[ModeName]' or a comment, found 'width 8'"},
    {"[M]\ncolour = red\n", ZR_ERR_CAMERA_SYNTAX, ":2: unknown key 'colour'"},
    {"[M]\nwidth =\n", ZR_ERR_CAMERA_SYNTAX, ":2: 'width' has no value"},
    {"[M]\nwidth = 8\nwidth = 9\n", ZR_ERR_CAMERA_SYNTAX, ":3: 'width' is given twice in mode 'M' (first on line 2)"},
    {"[M]\nwidth = eight\nheight = 4\nsequence = shoot 1\n", ZR_ERR_CAMERA_SYNTAX,
     ":2: width 'eight' is not a whole number"},
    {"[M]\nwidth = 0\nheight = 4\nsequence = shoot 1\n", ZR_ERR_CAMERA_VALUE, ":2: width 0 is out of range (1 to 8192)"},
    {"[M]\nwidth = 8\nsequence = shoot 1\n", ZR_ERR_CAMERA_VALUE, ":1: mode 'M' has no height"},
    {"[M]\nwidth = 8192\nheight = 8192\nsequence = shoot 1\n", ZR_ERR_CAMERA_VALUE,
     ":3: a frame of 8192 x 8192 pixels is larger than the 16777216 pixels the simulated camera delivers"},
    {"[M]\nwidth = 8\nheight = 4\nbit_depth = 12\nsequence = shoot 1\n", ZR_ERR_CAMERA_VALUE,
     ":4: bit_depth 12 is not supported: the simulated sensor is 8-bit"},
    {"[M]\nwidth = 8\nheight = 4\nbytes_per_pixel = 2\nsequence = shoot 1\n", ZR_ERR_CAMERA_VALUE,
     ":4: bytes_per_pixel 2 does not match bit_depth 8, whose pixels take 1 byte"},
    {"[M]\nwidth = 8\nheight = 4\n", ZR_ERR_CAMERA_VALUE, ":1: mode 'M' has no sequence"},
    {"[M]\nwidth = 8\nheight = 4\nsequence =\n", ZR_ERR_CAMERA_VALUE,
     ":4: sequence is empty: give at least one 'shoot <ms>' interval"},
    {"[M]\nwidth = 8\nheight = 4\nsequence = reset 5\n", ZR_ERR_CAMERA_VALUE,
     ":4: sequence has no shoot interval, so the camera would deliver no frames"},
    {"[M]\nwidth = 8\nheight = 4\nsequence = shoot 1, reset 0\n", ZR_ERR_CAMERA_VALUE,
     ":4: sequence item 'reset 0': a duration must be above 0 and at most 10000 ms"},
    {"[M]\nwidth = 8\nheight = 4\nsequence = shoot 1, flash 2\n", ZR_ERR_CAMERA_SYNTAX,
     ":4: sequence item 'flash 2' is not 'shoot <ms>' or 'reset <ms>'"},
    {"[M]\nwidth = 8\nheight = 4\nsequence = shoot 1ms\n", ZR_ERR_CAMERA_SYNTAX,
     ":4: sequence item 'shoot 1ms': '1ms' is not a number"},
    {"[M]\nwidth = 8\nheight = 4\nsequence = shoot 1\nscene.motion = 3\n", ZR_ERR_CAMERA_VALUE,
     ":5: scene.motion 3 is odd: the Bayer pattern repeats every 2 pixels, so the scene moves by an even number of "
     "pixels"},
    {"[M]\nwidth = 8\nheight = 4\nsequence = shoot 1\nscene.range = 0.5\n", ZR_ERR_CAMERA_VALUE,
     ":5: scene.range 0.5 is out of range (1 to 1e+12)"},
    {"[M]\nwidth = 8\nheight = 4\nsequence = shoot 1\nnoise.read = -1\n", ZR_ERR_CAMERA_VALUE,
     ":5: noise.read -1 is out of range (0 to 1000)"},
    {"[M]\nwidth = 8\nheight = 4\nsequence = shoot 10000\nscene.min = 1e12\nscene.range = 1e12\n"
     "cxp.analog_gain = 0xFFFFFFFF\ncxp.digital_gain = 0xFFFFFFFF\n",
     ZR_ERR_CAMERA_VALUE,
     ":1: mode 'M': its brightest pixel would collect 1.80144e+41 digital numbers (scene.min x scene.range x gain x "
     "longest shoot in s), beyond the 1e+30 the simulated camera can compute; lower scene.min, scene.range, the "
     "gains or the shoot (a pixel saturates at 255 anyway)"},
    // A NUL byte would cut the line that reports the problem short.
    {"[M]\nwidth = 8\0 junk\nheight = 4\nsequence = shoot 1\n"sv, ZR_ERR_CAMERA_SYNTAX,
     ":2: the line holds a NUL byte; a camera file is plain text"},
    {"[M]\nwidth = 8\nheight = 4\nsequence = shoot 1 # \0\n"sv, ZR_ERR_CAMERA_SYNTAX,
     ":4: the line holds a NUL byte; a camera file is plain text"},
    // A bad mode elsewhere in the file spoils the file.
    {"[M]\nwidth = 8\nheight = 4\nsequence = shoot 1\n[N]\nwidth = 8\n", ZR_ERR_CAMERA_VALUE,
     ":5: mode 'N' has no height"},
};

} // namespace

TEST_F(Grabber, MalformedCameraFilesAreRefusedWithTheirExactReason)
{
    KxBoardEntry entry{};
    ASSERT_EQ(KxSysBrdFind(ZR_BOARD_FAMILY_CXP, 0, &entry), ZR_OK);
    int n = 0;
    for (const auto& bad : badFiles) {
        SCOPED_TRACE(bad.text);
        // Every entry gets its own file name, bad0.zrml, bad1.zrml and so on, so no open can read
        // a file left over from an earlier entry.
        const std::string name = "bad" + std::to_string(n++) + ".zrml";
        const std::string path = writeFile(name, std::string(bad.text));
        const std::size_t before = debug.lines().size();
        // The handle starts non-null so the test can see that a refused open writes null to it.
        KxBoard board = reinterpret_cast<KxBoard>(1);
        EXPECT_EQ(KxBrdOpenCam(&entry, &board, KX_OPEN_WITH_CAMERA, (dir() + "M@" + name).c_str()), bad.status);
        EXPECT_EQ(board, nullptr);
        const auto lines = debug.lines();
        // Each refusal writes exactly one debug line, and that line begins with the full path of
        // the file.
        ASSERT_EQ(lines.size(), before + 1);
        EXPECT_EQ(lines.back(), "ZR: KxBrdOpenCam: " + path + bad.where + "\n");
    }
    // None of the refused opens leaves a board open behind it.
    EXPECT_EQ(counters().openBoards, 0u);
}

TEST_F(Grabber, BadCameraStringsNameWhatIsMissing)
{
    // The cases are a string with no '@', one with an empty mode, a file that does not exist, a
    // mode the file lacks, and a mode carrying the circular suffix twice. Each has its own status,
    // and the debug line lists the modes the file has.
    writeFile("tiny.zrml", tinyCamera);
    const std::string missing = dir() + "missing.zrml";
    const struct {
        std::string cameraString;
        ZRStatus status;
        std::string line;
    } cases[] = {
        {dir() + "tiny.zrml", ZR_ERR_CAMERA_STRING,
         "camera string '" + dir() + "tiny.zrml' is not 'directory/' + mode + '@' + file name"},
        {dir() + "@tiny.zrml", ZR_ERR_CAMERA_STRING,
         "camera string '" + dir() + "@tiny.zrml' is not 'directory/' + mode + '@' + file name"},
        {dir() + "T3@missing.zrml", ZR_ERR_CAMERA_FILE, "camera file '" + missing + "' does not exist or is not a file"},
        {dir() + "Nope@tiny.zrml", ZR_ERR_CAMERA_MODE,
         dir() + "tiny.zrml: no camera mode 'Nope'; the file has T3 (each also as <mode>_Cir)"},
        {dir() + "T3_Cir_Cir@tiny.zrml", ZR_ERR_CAMERA_MODE,
         dir() + "tiny.zrml: no camera mode 'T3_Cir_Cir'; the file has T3 (each also as <mode>_Cir)"},
    };
    KxBoardEntry entry{};
    ASSERT_EQ(KxSysBrdFind(ZR_BOARD_FAMILY_CXP, 0, &entry), ZR_OK);
    for (const auto& c : cases) {
        KxBoard board = nullptr;
        EXPECT_EQ(KxBrdOpenCam(&entry, &board, KX_OPEN_WITH_CAMERA, c.cameraString.c_str()), c.status) << c.cameraString;
        EXPECT_EQ(debug.lines().back(), "ZR: KxBrdOpenCam: " + c.line + "\n");
    }
}

TEST_F(Grabber, InquiriesRegistersAndModeNameOfAnOpenedMode)
{
    // This mode checks three things: a comment after a value is ignored, a CRLF line end is
    // accepted, and the hex digital gain 0x800 reads back as 2048. The cxp.* keys set the camera
    // registers apart from the frame size the board reports.
    writeFile("cam.zrml", "[Bin2]\n"
                          "width = 640\n"
                          "height = 480\n"
                          "cxp.width = 1280   # the sensor bins 2 x 2\n"
                          "cxp.height = 960\n"
                          "cxp.analog_gain = 3\n"
                          "cxp.digital_gain = 0x800\n"
                          "sequence = shoot 2, reset 3\r\n");
    // The _Cir variant comes with every mode, so opening Bin2_Cir needs only the [Bin2] section.
    KxBoard board = open(dir() + "Bin2_Cir@cam.zrml");
    ASSERT_NE(board, nullptr);
    // The inquiries report the frame the board delivers, 640 x 480 = 307200 pixels at 8 bits and 1
    // byte per pixel, not the 1280 x 960 held in the sensor registers.
    const std::pair<std::uint32_t, std::uint32_t> inquiries[] = {
        {KX_INQ_X_SIZE, 640}, {KX_INQ_Y_SIZE, 480}, {KX_INQ_BIT_DEPTH, 8}, {KX_INQ_PIXEL_BYTES, 1},
        {KX_INQ_FRAME_PIXELS, 640 * 480}};
    for (auto [code, expected] : inquiries) {
        std::uint32_t v = 0;
        EXPECT_EQ(KxBrdInquire(board, code, &v), ZR_OK);
        EXPECT_EQ(v, expected) << std::hex << code;
    }
    const std::pair<std::uint32_t, std::uint32_t> registers[] = {
        {ZR_CXP_REG_WIDTH, 1280}, {ZR_CXP_REG_HEIGHT, 960}, {ZR_CXP_REG_ANALOG_GAIN, 3},
        {ZR_CXP_REG_DIGITAL_GAIN, 2048}, {ZR_CXP_REG_EXPOSURE_MODE, ZR_CXP_EXPOSURE_TRIGGERED}};
    for (auto [address, expected] : registers) {
        std::uint32_t v = 0;
        EXPECT_EQ(ZRCXPReadReg(board, ZR_CXP_ANY_CONNECTION, address, &v), ZR_OK);
        EXPECT_EQ(v, expected) << std::hex << address;
    }
    std::uint32_t v = 0;
    // Code 0x10003 and register 0x40000048 are both refused with ZR_ERR_ARGUMENT; for the
    // register, the debug line names the address in hex.
    EXPECT_EQ(KxBrdInquire(board, 0x10003, &v), ZR_ERR_ARGUMENT);
    EXPECT_EQ(ZRCXPReadReg(board, ZR_CXP_ANY_CONNECTION, 0x40000048, &v), ZR_ERR_ARGUMENT);
    EXPECT_EQ(debug.lines().back(), "ZR: ZRCXPReadReg: camera register 0x40000048 does not exist\n");

    char name[KX_MODE_NAME_MAX];
    // The buffer is filled with 'x' first, so the STREQ can only pass if the call wrote the
    // terminator.
    std::memset(name, 'x', sizeof name);
    EXPECT_EQ(KxCamModeGet(board, name, sizeof name), ZR_OK);
    EXPECT_STREQ(name, "Bin2_Cir");
    // "Bin2_Cir" has 8 characters and needs 9 bytes, so a buffer of 8 fails, and the call leaves
    // an empty string behind it, not a cut-off name.
    EXPECT_EQ(KxCamModeGet(board, name, 8), ZR_ERR_SMALL_BUFFER) << "8 bytes leave no room for the terminator";
    EXPECT_STREQ(name, "");
}

TEST_F(Grabber, TimingSequenceIsHandedOverAsAListTheCallerFrees)
{
    KxBoard board = openTiny("T3_Cir");
    Tm2TSInterval* head = nullptr;
    std::uint32_t intervals = 0, shoots = 0, resets = 0, repeats = 0;
    double period = 0;
    ASSERT_EQ(Tm2TSSequenceGet(board, TM2_SEQUENCE_MAIN, &head, &intervals, &shoots, &resets, &period, &repeats),
              ZR_OK);
    std::vector<std::pair<std::int32_t, double>> walked;
    for (const Tm2TSInterval* i = head; i; i = i->next)
        walked.emplace_back(i->kind, i->durationMs);
    // The intervals of T3 add up to 1+1+2+1+4+1 = 10 ms, which is the period that is checked
    // below.
    const std::vector<std::pair<std::int32_t, double>> expected = {
        {TM2_KIND_SHOOT, 1}, {TM2_KIND_RESET, 1}, {TM2_KIND_SHOOT, 2},
        {TM2_KIND_RESET, 1}, {TM2_KIND_SHOOT, 4}, {TM2_KIND_RESET, 1}};
    EXPECT_EQ(walked, expected);
    EXPECT_EQ(intervals, 6u);
    EXPECT_EQ(shoots, 3u);
    EXPECT_EQ(resets, 3u);
    EXPECT_DOUBLE_EQ(period, 10.0);
    EXPECT_EQ(repeats, 1u) << "the circular variant repeats by itself";
    // sequenceLists counts the lists handed out and not yet freed; it drops back to 0 only after
    // the head is freed.
    EXPECT_EQ(counters().sequenceLists, 1u);

    // Only the pointer that Tm2TSSequenceGet returned frees the list. A second free of it is
    // refused, not carried out again, and freeing null succeeds without doing anything.
    EXPECT_EQ(Tm2TSSequenceFree(head->next), ZR_ERR_ARGUMENT) << "only the head releases a list";
    EXPECT_EQ(Tm2TSSequenceFree(head), ZR_OK);
    EXPECT_EQ(Tm2TSSequenceFree(head), ZR_ERR_ARGUMENT) << "a second release must not free twice";
    EXPECT_EQ(Tm2TSSequenceFree(nullptr), ZR_OK);
    EXPECT_EQ(counters().sequenceLists, 0u);
}

TEST_F(Grabber, SampleModesHaveTheirSizesExposuresAndRates)
{
    // exposures is both the count of shoot intervals and the count of reset intervals, because
    // each sample sequence pairs every shoot with a reset. exposureMode holds the raw register
    // value.
    const struct {
        const char* mode;
        std::uint32_t width, height, exposures;
        double periodMs;
        std::uint32_t exposureMode;
    } samples[] = {
        {"Seq3_1080", 1920, 1080, 3, 33.33, 2}, {"Seq3_1080_60", 1920, 1080, 3, 16.665, 2},
        {"Seq3_Small", 320, 240, 3, 8.25, 2},
        {"Seq1_Small", 320, 240, 1, 4, 2},      {"Seq4_Small", 320, 240, 4, 25.25, 2},
        {"Seq5_Small", 320, 240, 5, 12.75, 2},  {"Seq20_Small", 320, 240, 20, 73.03, 2},
        {"FreeRun_Small", 320, 240, 3, 8.25, 1},
        {"Gamma3_Small", 320, 240, 3, 8.25, 2}, {"Gamma5_Small", 320, 240, 5, 12.75, 2},
        {"Gamma3_1080", 1920, 1080, 3, 33.33, 2}, {"Knee3_Small", 320, 240, 3, 8.25, 2},
    };
    // Each sample mode is checked both plain and as its _Cir variant, and both must report the
    // same size, exposures, period and exposure mode.
    for (const auto& s : samples)
        for (const std::string suffix : {"", "_Cir"}) {
            const std::string mode = s.mode + suffix;
            SCOPED_TRACE(mode);
            KxBoard board = open(samplesDir() + mode + "@kelmora_sim.zrml");
            ASSERT_NE(board, nullptr);
            std::uint32_t width = 0, height = 0, exposureMode = 0, shoots = 0, resets = 0;
            double period = 0;
            Tm2TSInterval* head = nullptr;
            EXPECT_EQ(KxBrdInquire(board, KX_INQ_X_SIZE, &width), ZR_OK);
            EXPECT_EQ(KxBrdInquire(board, KX_INQ_Y_SIZE, &height), ZR_OK);
            EXPECT_EQ(ZRCXPReadReg(board, ZR_CXP_ANY_CONNECTION, ZR_CXP_REG_EXPOSURE_MODE, &exposureMode), ZR_OK);
            // The interval count and the repeat count may be passed as null when the caller does
            // not want them; sequence 0 is asked for here.
            EXPECT_EQ(Tm2TSSequenceGet(board, 0, &head, nullptr, &shoots, &resets, &period, nullptr), ZR_OK);
            EXPECT_EQ(Tm2TSSequenceFree(head), ZR_OK);
            EXPECT_EQ(width, s.width);
            EXPECT_EQ(height, s.height);
            EXPECT_EQ(shoots, s.exposures);
            EXPECT_EQ(resets, s.exposures);
            EXPECT_NEAR(period, s.periodMs, 1e-9);
            EXPECT_EQ(exposureMode, s.exposureMode);
            // Each board is closed before the next mode is opened, because an open of a board that
            // is still open is refused as busy.
            EXPECT_EQ(KxBrdClose(board), ZR_OK);
        }
}
