// The simulated sensor: its default linear response delivers exactly the frames it
// always has, and every response, black and white level makes frames that follow the
// true response ZRSimSensorSignal reports.
#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <sstream>

#include "grabber_fixture.h"

namespace {

using namespace std::string_literals;

// The first `sets` exposure sets of a circular mode, frame by frame, in order.
std::vector<std::vector<std::uint8_t>> firstSets(KxBoard board, std::uint32_t sets)
{
    // Frame size, shoots per set and period are read from the board, so firstSets works with any
    // circular camera.
    std::uint32_t width = 0, height = 0, shoots = 0;
    double periodMs = 0;
    Tm2TSInterval* head = nullptr;
    EXPECT_EQ(KxBrdInquire(board, KX_INQ_X_SIZE, &width), ZR_OK);
    EXPECT_EQ(KxBrdInquire(board, KX_INQ_Y_SIZE, &height), ZR_OK);
    // Only shoots and periodMs are used; the interval list is freed at once.
    EXPECT_EQ(Tm2TSSequenceGet(board, 0, &head, nullptr, &shoots, nullptr, &periodMs, nullptr), ZR_OK);
    EXPECT_EQ(Tm2TSSequenceFree(head), ZR_OK);
    // One buffer per frame of the requested sets, so frame k lands in buffer k and no buffer is
    // ever written twice; for example, a three-shoot camera with 2 sets gets 6 buffers.
    std::vector<std::vector<std::uint8_t>> frames(sets * shoots,
                                                  std::vector<std::uint8_t>(std::size_t(width) * height));
    std::vector<void*> pointers;
    for (auto& f : frames)
        pointers.push_back(f.data());
    AxBufferArray array{};
    EXPECT_EQ(AxBufferAssign(board, &array, pointers.data(), std::uint32_t(pointers.size())), ZR_OK);
    EXPECT_EQ(AxCircAqSetup(board, &array, AX_CIRC_CONTINUOUS, 0), ZR_OK);
    EXPECT_EQ(AxCirControl(board, &array, AX_CTRL_START, AX_CTRL_ASYNC), ZR_OK);
    EXPECT_EQ(ZRRegPoke(board, ZR_REG_TS_CONTROL, ZR_TS_RUN), ZR_OK);
    // Runs exactly `sets` periods and then halts; the count check below requires that no further
    // set's frames are delivered.
    EXPECT_EQ(ZRSimAdvanceClock(periodMs * sets), ZR_OK);
    EXPECT_EQ(ZRRegPoke(board, ZR_REG_TS_CONTROL, ZR_TS_HALT), ZR_OK);
    AxFrameRecord record{};
    std::uint32_t taken = 0;
    while (AxCirWaitDoneFrame(board, &array, 0, &record) == ZR_OK) {
        // Frames must arrive numbered from 0 in order, matching their buffer positions.
        EXPECT_EQ(record.frameNumber, taken++);
        EXPECT_EQ(AxCirStatusSet(board, &array, &record, AX_FRAME_RELEASE), ZR_OK);
    }
    EXPECT_EQ(taken, frames.size());
    EXPECT_EQ(AxCirControl(board, &array, AX_CTRL_STOP, AX_CTRL_ASYNC), ZR_OK);
    EXPECT_EQ(AxBufferUnassign(board, &array), ZR_OK);
    return frames;
}

// 64-bit FNV-1a over every byte, frame by frame, so any change in a byte or in frame order changes
// the result.
std::uint64_t fnv1a(const std::vector<std::vector<std::uint8_t>>& frames)
{
    std::uint64_t h = 0xCBF29CE484222325ull;
    for (const auto& f : frames)
        for (std::uint8_t b : f)
            h = (h ^ b) * 0x100000001B3ull;
    return h;
}

// A noiseless camera whose signal spans 0.02 to 40,000 digital numbers over its three
// exposures: dark, every part of the response, saturated. Sensor keys follow.
const std::string rampCamera = "[R]\nwidth = 64\nheight = 4\nsequence = shoot 0.05, reset 1, shoot 0.5, reset 1, "
                               "shoot 4, reset 1\nscene.min = 1000\nscene.range = 10000\nscene.motion = 0\n"
                               "noise.shot = 0\nnoise.read = 0\n";
// Shoot lengths of the ramp camera in seconds, in sequence order.
constexpr double rampExposureSeconds[] = {0.00005, 0.0005, 0.004};

// A camera of 8 x 4 pixels whose sensor keys start on line 5.
const std::string smallCamera = "[M]\nwidth = 8\nheight = 4\nsequence = shoot 1, reset 1\n";

} // namespace

// Checksums of the frames the linear sensor delivered before it had a response curve,
// black and white level: both noise variants of every exposure, scrolling and still.
TEST_F(Grabber, DefaultSensorDeliversTheFramesItAlwaysHas)
{
    // The noise is nonzero but seeded, so this camera's frames and checksum repeat from run to
    // run.
    writeFile("still.zrml", "[Still]\nwidth = 64\nheight = 16\ncxp.analog_gain = 2\ncxp.digital_gain = 1500\n"
                            "sequence = shoot 0.3, reset 1, shoot 3, reset 1\nscene.min = 20\nscene.range = 300\n"
                            "scene.motion = 0\nnoise.shot = 2.5\nnoise.read = 1.5\nnoise.seed = 7\n");
    const struct {
        std::string cameraString;
        std::uint64_t checksum;
    } samples[] = {
        {samplesDir() + "Seq3_Small_Cir@kelmora_sim.zrml", 0xd7a54e29945f52ab},
        {samplesDir() + "Seq20_Small_Cir@kelmora_sim.zrml", 0xbed63fa804e272d8},
        {samplesDir() + "Seq3_1080_Cir@kelmora_sim.zrml", 0x3d4d9f6bd8c803dc},
        {samplesDir() + "Seq1_Small_Cir@kelmora_sim.zrml", 0xe418bb564f539c8c},
        {dir() + "Still_Cir@still.zrml", 0x068be7b6d3a7513c},
    };
    for (const auto& s : samples) {
        SCOPED_TRACE(s.cameraString);
        KxBoard board = open(s.cameraString);
        ASSERT_NE(board, nullptr);
        // Each camera is checked over its first two sets.
        const std::uint64_t checksum = fnv1a(firstSets(board, 2));
        EXPECT_EQ(checksum, s.checksum) << std::hex << "0x" << checksum;
        EXPECT_EQ(KxBrdClose(board), ZR_OK);
    }
}

TEST_F(Grabber, FramesFollowTheTrueResponseOfEverySensor)
{
    // Comments, a blank line and a trailing comment are all accepted. Points (0, 0), (0.6, 0.6),
    // (1, 0.8): a value of 4 + 0.7 × 251 is output 0.7, which lies halfway up the 0.6 to 0.8
    // segment, so its exposure is 0.8 and its signal 0.8 × 251.
    writeFile("knee.txt", "# linear to 0.6, then a knee\n0 0\n0.6 0.6\n\n1 0.8  # the top\n");
    // CRLF line endings are accepted. Output 0.4 holds from exposure 0.25 to 0.5, and the top is
    // 0.5.
    writeFile("flat.txt", "0 0.1\r\n0.25 0.4\r\n0.5 0.4\r\n1 0.5\r\n");
    const struct {
        std::string keys;
        // Without black and white keys the levels are 0 and 255: -3 clamps to 0 and 300 to 255.
        // Gamma 2.2 with levels 8 and 250 spans 242, and 129 is (129 - 8) / 242 = 0.5 of it,
        // giving 242 × 0.5^2.2.
        std::vector<std::pair<double, double>> signals; // value -> the signal that gives it
    } sensors[] = {
        {"", {{-3, 0}, {0, 0}, {100, 100}, {254.5, 254.5}, {255, 255}, {300, 255}}},
        {"sensor.black_level = 10\nsensor.white_level = 200\n", {{10, 0}, {105, 95}, {200, 190}, {255, 190}}},
        {"sensor.response = gamma 2.2\nsensor.black_level = 8\nsensor.white_level = 250\n",
         {{0, 0}, {8, 0}, {129, 242 * std::pow(0.5, 2.2)}, {250, 242}}},
        {"sensor.response = gamma 0.45\n", {{25.5, 255 * std::pow(0.1, 0.45)}, {255, 255}}},
        {"sensor.response = table knee.txt\nsensor.black_level = 4\n",
         {{4 + 0.3 * 251, 0.3 * 251}, {4 + 0.7 * 251, 0.8 * 251}, {4 + 0.8 * 251, 251}, {255, 251}}},
        // Flat stretches and a top below 1: the lowest signal that reaches a value;
        // past the top, full scale.
        {"sensor.response = table " + dir() + "flat.txt\n",
         {{10, 0}, {25.5, 0}, {63.75, 0.125 * 255}, {102, 0.25 * 255}, {114.75, 0.75 * 255}, {153, 255}}},
    };
    for (const auto& sensor : sensors) {
        SCOPED_TRACE(sensor.keys);
        // Sensor keys are appended to the ramp camera and the file is rewritten for each sensor.
        writeFile("ramp.zrml", rampCamera + sensor.keys);
        KxBoard board = open(dir() + "R_Cir@ramp.zrml");
        ASSERT_NE(board, nullptr);
        for (auto [value, expected] : sensor.signals) {
            double signal = -1;
            EXPECT_EQ(ZRSimSensorSignal(board, value, &signal), ZR_OK);
            EXPECT_NEAR(signal, expected, 1e-9) << "value " << value;
        }
        double full = 0;
        // full is the signal of the top value 255, the level from which pixels count as saturated.
        ASSERT_EQ(ZRSimSensorSignal(board, 255, &full), ZR_OK);
        // Each pixel's value, before rounding, lies within half a step of its own; the
        // signals that give those bounds must hold the pixel's true signal.
        const auto signalAt = [&](double value) {
            double s = 0;
            EXPECT_EQ(ZRSimSensorSignal(board, value, &s), ZR_OK);
            return s;
        };
        // One set gives three frames, indexed by exposure e.
        const auto frames = firstSets(board, 1);
        std::vector<float> bgr(64 * 4 * 3);
        ASSERT_EQ(ZRSimSceneRadiance(board, 0, bgr.data(), bgr.size()), ZR_OK);
        bool saturated = false;
        for (std::uint32_t e = 0; e < 3; ++e)
            for (std::uint32_t y = 0; y < 4; ++y)
                for (std::uint32_t x = 0; x < 64; ++x) {
                    // The true signal is radiance × exposure time, with no gain applied.
                    const double truth = pixelRadiance(bgr, 64, x, y) * rampExposureSeconds[e];
                    const int value = frames[e][y * 64 + x];
                    // A value v came from a raw level within half a step of v, so its signal lies
                    // between the signals of v ± 0.501; for example, linear 100 gives 99.499 to
                    // 100.501.
                    const double lowest = signalAt(value - 0.501), highest = signalAt(value + 0.501);
                    ASSERT_GE(truth, lowest) << "exposure " << e << " at (" << x << ", " << y << ") reads " << value;
                    // At or past full scale the upper bound says nothing, since a saturated
                    // pixel's true signal can be any amount higher.
                    if (highest < full) {
                        ASSERT_LE(truth, highest)
                            << "exposure " << e << " at (" << x << ", " << y << ") reads " << value;
                    }
                    // At least one pixel must reach full scale, so the saturated end of the curve
                    // is exercised too.
                    saturated = saturated || truth >= full;
                }
        EXPECT_TRUE(saturated) << "the camera never reached full scale";
        EXPECT_EQ(KxBrdClose(board), ZR_OK);
    }
}

TEST_F(Grabber, BadSensorKeysAndResponseTablesAreRefusedSayingWhy)
{
    // A FIFO is made in the test folder for the case that names fifo.txt.
    ASSERT_EQ(mkfifo((dir() + "fifo.txt").c_str(), 0600), 0) << "a FIFO must never be opened as a table";
    std::string manyPoints;
    for (int i = 0; i <= 4096; ++i)
        manyPoints += (std::ostringstream() << i / 4096.0 << " 0\n").str();
    const std::string camera = dir() + "bad.zrml", table = dir() + "t.txt";
    const struct {
        std::string keys;
        std::string tableText; // written to t.txt
        ZRStatus status;
        std::string where; // the file and line the report starts with
        const char* words;
    } cases[] = {
        {"sensor.response = gamma 0\n", "", ZR_ERR_CAMERA_VALUE, camera + ":5: ",
         "sensor.response gamma 0 is out of range (0.1 to 10)"},
        {"sensor.response = gamma two\n", "", ZR_ERR_CAMERA_SYNTAX, camera + ":5: ",
         "sensor.response gamma 'two' is not a number"},
        {"sensor.response = cubic\n", "", ZR_ERR_CAMERA_SYNTAX, camera + ":5: ",
         "sensor.response 'cubic' is not 'linear', 'gamma <g>' or 'table <file>'"},
        {"sensor.black_level = 8\nsensor.white_level = 8\n", "", ZR_ERR_CAMERA_VALUE, camera + ":6: ",
         "sensor.white_level 8 is not above sensor.black_level 8"},
        {"sensor.white_level = 256\n", "", ZR_ERR_CAMERA_VALUE, camera + ":5: ",
         "sensor.white_level 256 is out of range (1 to 255)"},
        {"sensor.black_level = 255\n", "", ZR_ERR_CAMERA_VALUE, camera + ":5: ",
         "sensor.black_level 255 is out of range (0 to 254)"},
        {"sensor.response = table missing.txt\n", "", ZR_ERR_CAMERA_FILE, camera + ":5: ",
         "does not exist or is not a regular file"},
        {"sensor.response = table fifo.txt\n", "", ZR_ERR_CAMERA_FILE, camera + ":5: ",
         "does not exist or is not a regular file"},
        {"sensor.response = table " + dir() + "\n", "", ZR_ERR_CAMERA_FILE, camera + ":5: ",
         "does not exist or is not a regular file"},
        {"sensor.response = table t.txt\n", "", ZR_ERR_CAMERA_VALUE,
         table + ": ", "the table holds no 'exposure output' points"},
        {"sensor.response = table t.txt\n", "# only words\n\n", ZR_ERR_CAMERA_VALUE, table + ": ",
         "the table holds no 'exposure output' points"},
        {"sensor.response = table t.txt\n", "0.1 0\n1 1\n", ZR_ERR_CAMERA_VALUE, table + ":1: ",
         "the curve starts at exposure 0.1; its first point must be at exposure 0"},
        {"sensor.response = table t.txt\n", "0 0\n0.5 1\n", ZR_ERR_CAMERA_VALUE, table + ":2: ",
         "the curve ends at exposure 0.5; its last point must be at exposure 1"},
        {"sensor.response = table t.txt\n", "0 0\n0.5 0.5\n0.5 0.6\n1 1\n", ZR_ERR_CAMERA_VALUE, table + ":3: ",
         "exposure 0.5 does not increase past 0.5 (line 2); exposures must increase strictly"},
        {"sensor.response = table t.txt\n", "0 0\n# knee\n0.5 0.6\n0.7 0.5\n1 1\n", ZR_ERR_CAMERA_VALUE,
         table + ":4: ", "output 0.5 falls below 0.6 (line 3); outputs must not decrease"},
        {"sensor.response = table t.txt\n", "0 0\n1 1.5\n", ZR_ERR_CAMERA_VALUE, table + ":2: ",
         "exposure 1 and output 1.5 must both be fractions of full scale, 0 to 1"},
        {"sensor.response = table t.txt\n", "0 0 0\n1 1\n", ZR_ERR_CAMERA_SYNTAX, table + ":1: ",
         "expected 'exposure output', two numbers, found '0 0 0'"},
        {"sensor.response = table t.txt\n", "0 0\n1 one\n", ZR_ERR_CAMERA_SYNTAX, table + ":2: ",
         "'one' is not a number"},
        {"sensor.response = table t.txt\n", "0 0\n1 1\0\n"s, ZR_ERR_CAMERA_SYNTAX, table + ":2: ",
         "the line holds a NUL byte"},
        {"sensor.response = table t.txt\n", manyPoints, ZR_ERR_CAMERA_VALUE, table + ":4097: ",
         "the curve has more than 4096 points"},
        {"sensor.response = table t.txt\n", std::string(70000, '#'), ZR_ERR_CAMERA_FILE, camera + ":5: ",
         "is larger than 64 KiB: not a response table"},
        {"genicam.device = Fake_1\nsensor.black_level = 8\n", "", ZR_ERR_CAMERA_VALUE, camera + ":6: ",
         "sensor.black_level sets the simulated camera, but mode 'M' runs the GenICam camera 'Fake_1'"},
    };
    KxBoardEntry entry{};
    ASSERT_EQ(KxSysBrdFind(ZR_BOARD_FAMILY_CXP, 0, &entry), ZR_OK);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.keys + c.tableText.substr(0, 80));
        writeFile("bad.zrml", smallCamera + c.keys);
        // t.txt is rewritten every case, so an empty tableText yields an empty table.
        writeFile("t.txt", c.tableText);
        KxBoard board = nullptr;
        // Each bad camera must fail with its status and leave no board behind.
        EXPECT_EQ(KxBrdOpenCam(&entry, &board, KX_OPEN_WITH_CAMERA, (dir() + "M@bad.zrml").c_str()), c.status);
        EXPECT_EQ(board, nullptr);
        const std::string line = debug.lines().back();
        // rfind at position 0 checks only that the last debug line starts with the prefix and the
        // file position.
        EXPECT_EQ(line.rfind("ZR: KxBrdOpenCam: " + c.where, 0), 0u) << line;
        EXPECT_NE(line.find(c.words), std::string::npos) << line;
    }
}

TEST_F(Grabber, SampleSensorsKeepToTheirBlackAndWhiteLevels)
{
    const struct {
        const char* mode;
        int black, white;
        double value, signal; // a point of the curve between
    } samples[] = {
        {"Gamma3_Small", 8, 250, 129, 242 * std::pow(0.5, 2.2)},
        {"Knee3_Small", 4, 255, 4 + 0.85 * 251, 0.7 * 251},
    };
    for (const auto& s : samples) {
        SCOPED_TRACE(s.mode);
        KxBoard board = open(samplesDir() + s.mode + "_Cir@kelmora_sim.zrml");
        ASSERT_NE(board, nullptr);
        const std::pair<double, double> signals[] = {
            {s.black, 0}, {s.value, s.signal}, {s.white, s.white - s.black}};
        for (auto [value, expected] : signals) {
            double signal = -1;
            EXPECT_EQ(ZRSimSensorSignal(board, value, &signal), ZR_OK);
            EXPECT_NEAR(signal, expected, 1e-9) << "value " << value;
        }
        const auto frames = firstSets(board, 1);
        // The longest exposure, the last frame, must reach the white level exactly.
        EXPECT_EQ(*std::max_element(frames.back().begin(), frames.back().end()), s.white)
            << "the longest exposure saturates";
        for (const auto& f : frames) {
            EXPECT_LE(*std::max_element(f.begin(), f.end()), s.white);
            // The minimum may sit up to 3 below black because this camera has read noise.
            EXPECT_GE(*std::min_element(f.begin(), f.end()), s.black - 3) << "read noise of 0.5 around the black level";
        }
        double signal = 0;
        EXPECT_EQ(ZRSimSensorSignal(board, std::nan(""), &signal), ZR_ERR_ARGUMENT);
        EXPECT_EQ(ZRSimSensorSignal(board, 100, nullptr), ZR_ERR_ARGUMENT);
        EXPECT_EQ(KxBrdClose(board), ZR_OK);
        // After close the same handle is refused as a board handle.
        EXPECT_EQ(ZRSimSensorSignal(board, 100, &signal), ZR_ERR_BOARD_HANDLE);
    }
}
