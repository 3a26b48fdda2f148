// Boards on a GenICam camera, against Aravis's own fake camera in this process: the
// camera set up as the mode asks, exposures shot in order and delivered whole, the
// exposure times the camera applies reported and shot with, and what the camera
// cannot do refused at open, naming the feature.
#include <arv.h>

#include <cstdlib>
#include <cstring>
#include <iterator>
#include <regex>

#include "fake_camera_description.h"
#include "grabber_fixture.h"
#include "grabber_sim/genicam_control.h"

namespace {

// 16 x 8 pixels, three exposures; the fake camera shows the scene without noise.
const char* fakeCamera = "[F3]\n"
                         "width = 16\n"
                         "height = 8\n"
                         "genicam.device = Fake_1\n"
                         "genicam.pixel_format = BayerGB8\n"
                         "sequence = shoot 1, reset 1, shoot 2, reset 1, shoot 4, reset 1\n"
                         "scene.min = 1000\n"
                         "scene.range = 10000\n";
constexpr std::uint32_t width = 16, height = 8, exposures = 3;
const double exposureSeconds[exposures] = {0.001, 0.002, 0.004};

class Genicam : public Grabber {
protected:
    KxBoard openFake(const std::string& mode = "F3")
    {
        writeFile("fake.zrml", fakeCamera);
        return open(dir() + mode + "@fake.zrml");
    }

    // Opens with a camera file and expects the refusal's status and words.
    void expectRefused(const std::string& text, const std::string& mode, ZRStatus status, const std::string& words)
    {
        writeFile("refused.zrml", text);
        KxBoardEntry entry{};
        ASSERT_EQ(KxSysBrdFind(ZR_BOARD_FAMILY_CXP, 0, &entry), ZR_OK);
        KxBoard board = nullptr;
        EXPECT_EQ(KxBrdOpenCam(&entry, &board, KX_OPEN_WITH_CAMERA, (dir() + mode + "@refused.zrml").c_str()), status)
            << text;
        EXPECT_EQ(board, nullptr);
        EXPECT_TRUE(debug.contains(words)) << "no debug line says: " << words;
    }

    // Pixels of the frame further than 1 from the scene's radiance x seconds.
    static std::uint32_t pixelsOff(KxBoard board, const std::uint8_t* frame, double seconds)
    {
        std::vector<float> bgr(width * height * 3);
        EXPECT_EQ(ZRSimSceneRadiance(board, 0, bgr.data(), bgr.size()), ZR_OK);
        std::uint32_t off = 0;
        for (std::uint32_t y = 0; y < height; ++y)
            for (std::uint32_t x = 0; x < width; ++x)
                off += std::abs(frame[y * width + x] - expectedPixel(bgr, width, x, y, seconds, 1.0)) > 1;
        return off;
    }

    // Every pixel is the scene's radiance x the exposure the frame claims.
    static void expectExposure(KxBoard board, const std::uint8_t* frame, std::uint32_t exposure)
    {
        EXPECT_EQ(pixelsOff(board, frame, exposureSeconds[exposure]), 0u) << "exposure " << exposure;
    }
};

TEST_F(Genicam, OpensTheCameraAsTheModeAsksAndReadsItBack)
{
    KxBoard board = openFake();
    ASSERT_NE(board, nullptr);
    std::uint32_t value = 0;
    ASSERT_EQ(KxBrdInquire(board, KX_INQ_X_SIZE, &value), ZR_OK);
    EXPECT_EQ(value, width);
    ASSERT_EQ(KxBrdInquire(board, KX_INQ_Y_SIZE, &value), ZR_OK);
    EXPECT_EQ(value, height);
    ASSERT_EQ(ZRCXPReadReg(board, ZR_CXP_ANY_CONNECTION, ZR_CXP_REG_EXPOSURE_MODE, &value), ZR_OK);
    EXPECT_EQ(value, 2u) << "a GenICam mode is a triggered exposure";

    // The camera itself now holds the mode: region, Bayer GB8, software trigger.
    ArvFakeCamera* camera = ZRSimGenicamFakeCamera(board);
    ASSERT_NE(camera, nullptr);
    const std::pair<guint32, guint32> registers[] = {
        {ARV_FAKE_CAMERA_REGISTER_WIDTH, width},
        {ARV_FAKE_CAMERA_REGISTER_HEIGHT, height},
        {ARV_FAKE_CAMERA_REGISTER_PIXEL_FORMAT, ARV_PIXEL_FORMAT_BAYER_GB_8},
        {ARV_FAKE_CAMERA_REGISTER_TRIGGER_MODE, 1}};
    for (const auto& [address, expected] : registers) {
        guint32 actual = 0;
        ASSERT_TRUE(arv_fake_camera_read_register(camera, address, &actual));
        EXPECT_EQ(actual, expected) << "register 0x" << std::hex << address;
    }
    EXPECT_TRUE(arv_fake_camera_is_in_software_trigger_mode(camera));
    EXPECT_EQ(ZRSimGenicamFakeCamera(nullptr), nullptr);
    double signal = 0;
    EXPECT_EQ(ZRSimSensorSignal(board, 100, &signal), ZR_ERR_ARGUMENT) << "a real camera's response is unknown";
    EXPECT_EQ(KxBrdClose(board), ZR_OK);
}

TEST_F(Genicam, SequenceAcquisitionShootsEachSetInExposureOrder)
{
    KxBoard board = openFake();
    ASSERT_NE(board, nullptr);
    constexpr std::uint32_t sets = 2;
    std::vector<std::vector<std::uint8_t>> memory(sets * exposures, std::vector<std::uint8_t>(width * height, 0));
    std::vector<void*> pointers;
    for (auto& m : memory)
        pointers.push_back(m.data());
    AxBufferArray array{};
    ASSERT_EQ(AxBufferAssign(board, &array, pointers.data(), std::uint32_t(pointers.size())), ZR_OK);
    ASSERT_EQ(AxSeqAqSetup(board, &array, AX_SEQ_TRIGGERED_PASS), ZR_OK);
    ASSERT_EQ(AxSeqControl(board, &array, AX_CTRL_START, AX_CTRL_ASYNC), ZR_OK);
    for (std::uint32_t s = 0; s < sets; ++s)
        ASSERT_EQ(AxTrigForce(board, AX_TRIG_SOFTWARE), ZR_OK);
    ASSERT_EQ(AxSeqWaitDone(board, &array, 10000), ZR_OK);
    for (std::uint32_t i = 0; i < memory.size(); ++i)
        expectExposure(board, memory[i].data(), i % exposures);
    EXPECT_EQ(counters(board).setsDropped, 0u);
    EXPECT_EQ(AxSeqCleanUp(board, &array), ZR_OK);
    EXPECT_EQ(AxBufferUnassign(board, &array), ZR_OK);
    EXPECT_EQ(KxBrdClose(board), ZR_OK);
}

// A circular capture as the station runs it, until the camera stops sending: the
// sets delivered before are whole and in order, the sets after are dropped whole and
// counted, one debug line each, and stopping and closing still end at once.
TEST_F(Genicam, CircularCaptureDeliversWholeSetsUntilTheCameraGoesSilent)
{
    KxBoard board = openFake("F3_Cir");
    ASSERT_NE(board, nullptr);
    constexpr std::uint32_t buffers = 2 * exposures;
    std::vector<std::vector<std::uint8_t>> memory(buffers, std::vector<std::uint8_t>(width * height, 0));
    std::vector<void*> pointers;
    for (auto& m : memory)
        pointers.push_back(m.data());
    AxBufferArray array{};
    ASSERT_EQ(AxBufferAssign(board, &array, pointers.data(), buffers), ZR_OK);
    ASSERT_EQ(AxCircAqSetup(board, &array, AX_CIRC_CONTINUOUS, 0), ZR_OK);
    ASSERT_EQ(AxCirControl(board, &array, AX_CTRL_START, AX_CTRL_ASYNC), ZR_OK);
    ASSERT_EQ(ZRRegPoke(board, ZR_REG_TS_CONTROL, ZR_TS_RUN), ZR_OK);

    // The camera gives a set up whole; the board drops single frames only when this
    // thread falls a lap of buffers behind, and counts them. Each frame taken is
    // checked against that and given back.
    std::uint64_t nextFrame = 0, boardDropped = 0;
    AxFrameRecord f{};
    const auto take = [&](std::uint32_t timeoutMs) {
        const ZRStatus status = AxCirWaitDoneFrame(board, &array, timeoutMs, &f);
        if (status != ZR_OK)
            return status;
        EXPECT_GE(f.frameNumber, nextFrame);
        const std::uint64_t skipped = f.frameNumber - nextFrame, droppedNow = f.framesDropped - boardDropped;
        EXPECT_LE(droppedNow, skipped);
        EXPECT_EQ((skipped - droppedNow) % exposures, 0u) << "the camera skipped part of a set";
        nextFrame = f.frameNumber + 1;
        boardDropped = f.framesDropped;
        EXPECT_EQ(f.exposureIndex, f.frameNumber % exposures);
        expectExposure(board, static_cast<const std::uint8_t*>(f.address), f.exposureIndex);
        EXPECT_EQ(AxCirStatusSet(board, &array, &f, AX_FRAME_RELEASE), ZR_OK);
        return status;
    };
    for (std::uint32_t i = 0; i < 4 * exposures; ++i)
        ASSERT_EQ(take(10000), ZR_OK);

    // The camera stops sending, as an unplugged one does: the fake camera now looks
    // for a trigger every 2 s, far beyond a frame's time-out.
    arv_fake_camera_set_trigger_frequency(ZRSimGenicamFakeCamera(board), 0.5);
    while (counters(board).setsDropped == 0)
        if (take(0) != ZR_OK)
            std::this_thread::yield();
    EXPECT_TRUE(debug.contains("did not arrive within"));
    EXPECT_TRUE(debug.contains("the set is dropped"));
    // The frames written before it fell silent end with a whole set; nothing else comes.
    while (take(0) == ZR_OK) {
    }
    EXPECT_EQ((nextFrame + counters(board).framesDropped - boardDropped) % exposures, 0u);

    ASSERT_EQ(AxCirControl(board, &array, AX_CTRL_STOP, AX_CTRL_ASYNC), ZR_OK);
    EXPECT_EQ(AxCirWaitDoneFrame(board, &array, 10000, &f), ZR_STAT_STOPPED);
    EXPECT_EQ(AxCircCleanUp(board, &array), ZR_OK);
    EXPECT_EQ(AxBufferUnassign(board, &array), ZR_OK);
    EXPECT_EQ(KxBrdClose(board), ZR_OK);
}

// What a GenICam mode may not say, refused before the camera is touched.
TEST_F(Genicam, CameraFileRefusesWhatTheStationCannotRun)
{
    const std::string base = "[M]\nwidth = 16\nheight = 8\nsequence = shoot 1, reset 1\n";
    const std::string fake = base + "genicam.device = Fake_1\n";
    const struct {
        std::string text, words;
    } cases[] = {
        {fake + "genicam.pixel_format = Mono8\n", "genicam.pixel_format Mono8 is not supported"},
        {fake + "genicam.pixel_format = BayerRG8\n", "the station demosaics colour frames in the Bayer GB8 layout"},
        {fake + "genicam.offset_x = 3\n", "genicam.offset_x 3 is odd"},
        {fake + "cxp.analog_gain = 2\n", "cxp.analog_gain sets the simulated camera"},
        {fake + "noise.read = 1\n", "noise.read sets the simulated camera"},
        {base + "genicam.offset_y = 2\n", "genicam.offset_y needs genicam.device"},
    };
    for (const auto& c : cases)
        expectRefused(c.text, "M", ZR_ERR_CAMERA_VALUE, c.words);
}

// What the camera cannot do, refused at open, naming the camera and what it lacks.
TEST_F(Genicam, OpenRefusesWhatTheCameraCannotDo)
{
    const std::string base = "[M]\nwidth = 16\nheight = 8\n";
    expectRefused(base + "genicam.device = NoSuchCamera\nsequence = shoot 1, reset 1\n", "M", ZR_ERR_NO_BOARD,
                  "GenICam camera 'NoSuchCamera' was not found");
    expectRefused(base + "genicam.device = Fake_1\nsequence = shoot 0.005, reset 1\n", "M", ZR_ERR_CAMERA_VALUE,
                  "a shoot of 0.005 ms is outside its ExposureTime range");
    expectRefused(base + "genicam.device = Fake_1\ngenicam.gain = 50\nsequence = shoot 1, reset 1\n", "M",
                  ZR_ERR_CAMERA_VALUE, "genicam.gain 50 is outside its Gain range");
}

// A region must lie on the sensor (the fake camera's is 2048 x 2048): up to its edge it
// opens and the camera holds the offsets; one pixel beyond, the open is refused with the
// camera, the values and the limits.
TEST_F(Genicam, OpenRefusesARegionBeyondTheSensor)
{
    constexpr guint32 sensor = ARV_FAKE_CAMERA_SENSOR_WIDTH;
    static_assert(ARV_FAKE_CAMERA_SENSOR_HEIGHT == sensor);
    const struct {
        std::uint32_t x, y;
        bool opens;
    } cases[] = {
        {0, 0, true},
        {1000, 500, true},
        {sensor - width, sensor - height, true},
        {sensor - width + 2, 0, false},
        {0, sensor - height + 2, false},
        {8000, 8000, false},
    };
    for (const auto& c : cases) {
        const std::string text = std::string(fakeCamera) + "genicam.offset_x = " + std::to_string(c.x) +
                                 "\ngenicam.offset_y = " + std::to_string(c.y) + "\n";
        SCOPED_TRACE(text);
        if (!c.opens) {
            expectRefused(text, "F3", ZR_ERR_CAMERA_VALUE,
                          "GenICam camera 'Fake_1' (Aravis Fake): camera mode 'F3' asks for 16 x 8 pixels at "
                          "(genicam.offset_x " + std::to_string(c.x) + ", genicam.offset_y " + std::to_string(c.y) +
                              "), reaching to (" + std::to_string(c.x + width) + ", " +
                              std::to_string(c.y + height) + "), beyond its sensor of 2048 x 2048; lower the offsets "
                              "or the mode's width and height so that offset_x + width <= 2048 and offset_y + "
                              "height <= 2048");
            continue;
        }
        writeFile("fake.zrml", text);
        KxBoard board = open(dir() + "F3@fake.zrml");
        ASSERT_NE(board, nullptr);
        for (const auto& [address, expected] : {std::pair{ARV_FAKE_CAMERA_REGISTER_X_OFFSET, c.x},
                                                std::pair{ARV_FAKE_CAMERA_REGISTER_Y_OFFSET, c.y}}) {
            guint32 actual = 0;
            ASSERT_TRUE(arv_fake_camera_read_register(ZRSimGenicamFakeCamera(board), address, &actual));
            EXPECT_EQ(actual, expected) << "register 0x" << std::hex << address;
        }
        EXPECT_EQ(KxBrdClose(board), ZR_OK);
    }
}

// A camera whose description has no TriggerSoftware: the fake camera's own GenICam
// file with that command taken out.
TEST_F(Genicam, OpenRefusesACameraWithoutSoftwareTrigger)
{
    KxBoard board = openFake();
    ASSERT_NE(board, nullptr);
    size_t size = 0;
    const char* xml = arv_fake_camera_get_genicam_xml(ZRSimGenicamFakeCamera(board), &size);
    ASSERT_NE(xml, nullptr);
    std::string description(xml, size);
    ASSERT_EQ(KxBrdClose(board), ZR_OK);
    const std::regex command(R"(<Command Name="TriggerSoftware"[\s\S]*?</Command>)");
    ASSERT_TRUE(std::regex_search(description, command));
    description = std::regex_replace(description, command, "");
    description = std::regex_replace(description, std::regex(R"(<pFeature>TriggerSoftware</pFeature>)"), "");

    const FakeDescription noTrigger(writeFile("no_trigger.xml", description));
    expectRefused(fakeCamera, "F3", ZR_ERR_CAMERA_VALUE,
                  "lacks the GenICam feature TriggerSoftware, which the station needs to shoot each exposure");
}

// A camera whose ExposureTime goes in steps of 100 us (coarse_exposure_camera.xml).
class GenicamCoarseExposure : public Genicam {
protected:
    static constexpr const char* appliedLine = "applies other exposure times than camera mode";

    KxBoard openCoarse(const std::string& sequence, const std::string& mode = "C3")
    {
        writeFile("coarse.zrml", "[C3]\nwidth = 16\nheight = 8\ngenicam.device = Fake_1\nsequence = " + sequence +
                                     "\nscene.min = 1000\nscene.range = 10000\n");
        return open(dir() + mode + "@coarse.zrml");
    }

    std::size_t appliedLines() const
    {
        std::size_t n = 0;
        for (const auto& line : debug.lines())
            n += line.find(appliedLine) != std::string::npos;
        return n;
    }

    const FakeDescription coarse{KELMORA_GENICAM_TEST_DIR "/coarse_exposure_camera.xml"};
};

// The board's sequence readout, which the station takes its shoot times and merge
// from, holds what the camera applies; the resets stay and the period follows. Off
// the camera's steps, each opening says so once.
TEST_F(GenicamCoarseExposure, SequenceReadoutGivesTheAppliedExposureTimes)
{
    const struct {
        std::string sequence;
        double appliedMs[exposures];
        bool said;
    } cases[] = {
        {"shoot 0.25, reset 1, shoot 1.05, reset 1, shoot 4.02, reset 2", {0.3, 1.1, 4}, true},
        {"shoot 0.3, reset 1, shoot 1.1, reset 1, shoot 4, reset 2", {0.3, 1.1, 4}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.sequence);
        const std::size_t linesBefore = appliedLines();
        for (const std::string mode : {"C3", "C3_Cir"}) {
            KxBoard board = openCoarse(c.sequence, mode);
            ASSERT_NE(board, nullptr);
            Tm2TSInterval* head = nullptr;
            std::uint32_t intervals = 0, shoots = 0, resets = 0;
            double periodMs = 0;
            ASSERT_EQ(Tm2TSSequenceGet(board, TM2_SEQUENCE_MAIN, &head, &intervals, &shoots, &resets, &periodMs, nullptr),
                      ZR_OK);
            const double expectedMs[] = {c.appliedMs[0], 1, c.appliedMs[1], 1, c.appliedMs[2], 2};
            std::uint32_t i = 0;
            for (const Tm2TSInterval* n = head; n; n = n->next, ++i) {
                ASSERT_LT(i, std::size(expectedMs));
                EXPECT_EQ(n->kind, i % 2 ? TM2_KIND_RESET : TM2_KIND_SHOOT);
                EXPECT_DOUBLE_EQ(n->durationMs, expectedMs[i]) << "interval " << i;
            }
            EXPECT_EQ(i, std::size(expectedMs));
            EXPECT_EQ(intervals, std::size(expectedMs));
            EXPECT_EQ(shoots, exposures);
            EXPECT_EQ(resets, exposures);
            EXPECT_DOUBLE_EQ(periodMs, c.appliedMs[0] + c.appliedMs[1] + c.appliedMs[2] + 4);
            EXPECT_EQ(Tm2TSSequenceFree(head), ZR_OK);
            EXPECT_EQ(KxBrdClose(board), ZR_OK);
        }
        EXPECT_EQ(appliedLines() - linesBefore, c.said ? 2u : 0u) << "one line per opening, or none";
    }
    EXPECT_TRUE(debug.contains("GenICam camera 'Fake_1' (Aravis Fake) applies other exposure times than camera mode "
                               "'C3' asks: asked 0.25, 1.05, 4.02 ms, applied 0.3, 1.1, 4 ms; the station merges "
                               "with the applied times; set shoots the camera can apply to silence this"));
}

// The frames are the scene at the applied exposures, set for each shoot, not at the
// ones the mode asks.
TEST_F(GenicamCoarseExposure, FramesAreShotAtTheAppliedExposureTimes)
{
    // Each far enough off its step to show in 8-bit pixels.
    const double askedSeconds[exposures] = {0.00025, 0.00105, 0.00235};
    const double appliedSeconds[exposures] = {0.0003, 0.0011, 0.0024};
    KxBoard board = openCoarse("shoot 0.25, reset 1, shoot 1.05, reset 1, shoot 2.35, reset 1");
    ASSERT_NE(board, nullptr);
    std::vector<std::vector<std::uint8_t>> memory(exposures, std::vector<std::uint8_t>(width * height, 0));
    std::vector<void*> pointers;
    for (auto& m : memory)
        pointers.push_back(m.data());
    AxBufferArray array{};
    ASSERT_EQ(AxBufferAssign(board, &array, pointers.data(), exposures), ZR_OK);
    ASSERT_EQ(AxSeqAqSetup(board, &array, AX_SEQ_TRIGGERED_PASS), ZR_OK);
    ASSERT_EQ(AxSeqControl(board, &array, AX_CTRL_START, AX_CTRL_ASYNC), ZR_OK);
    ASSERT_EQ(AxTrigForce(board, AX_TRIG_SOFTWARE), ZR_OK);
    ASSERT_EQ(AxSeqWaitDone(board, &array, 10000), ZR_OK);
    for (std::uint32_t e = 0; e < exposures; ++e) {
        EXPECT_EQ(pixelsOff(board, memory[e].data(), appliedSeconds[e]), 0u) << "exposure " << e;
        EXPECT_GT(pixelsOff(board, memory[e].data(), askedSeconds[e]), 0u) << "exposure " << e << " tells nothing";
    }
    EXPECT_EQ(AxSeqCleanUp(board, &array), ZR_OK);
    EXPECT_EQ(AxBufferUnassign(board, &array), ZR_OK);
    EXPECT_EQ(KxBrdClose(board), ZR_OK);
}

} // namespace
