// The station's HDR values against the simulated scene's true radiance: the response
// calibration on sensors that behave like real ones (a gamma curve, a black level, a
// white level below 255, a table curve), then the station's own merge with what it
// recovered.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>

#include "radiometry.h"
#include "response_calibration.h"
#include "station_fixture.h"
#include "still_sets.h"

namespace {

// A name, used in the traces and the printed lines, and camera-file lines that configure appends
// after the noise lines, so a sensor's keys come last in the file.
struct Sensor {
    const char* name;
    const char* keys;  // camera-file lines of the simulated sensor
};

// No keys of its own, so the simulator's defaults apply; the tests merge this camera with
// linearResponseCurve and no levels and use it as the reference.
const Sensor linearSensor{"linear", ""};
// The first test expects calibration to recover exactly these levels, {8, 250}, from this sensor's
// frames.
const Sensor gammaSensor{"gamma 2.2, black 8, white 250",
                         "sensor.response = gamma 2.2\nsensor.black_level = 8\nsensor.white_level = 250\n"};

// Noise as a sensor with a full well of about 5000 electrons has it at 8 bits (shot
// variance 255 / 5000 per digital number of signal), and none.
const char* const realisticNoise = "noise.shot = 0.05\nnoise.read = 0.5\n";
// With both terms at zero, only the 8-bit steps and the demosaic's interpolation are left to limit
// accuracy.
const char* const noNoise = "noise.shot = 0\nnoise.read = 0\n";

// Neighbouring times are a factor of 4 apart (0.25, 1, 4), well clear of the 1.5 below which
// calibration refuses a pair.
const char* const threeExposures = "shoot 0.25, reset 1, shoot 1, reset 1, shoot 4, reset 1";
// The same span as threeExposures, in factors of 2, so each value is seen well in more frames.
const char* const fiveExposures =
    "shoot 0.25, reset 1, shoot 0.5, reset 1, shoot 1, reset 1, shoot 2, reset 1, shoot 4, reset 1";

// Each configure reopens the board through init, so dlg's camera, plan and exposureTimes describe
// the latest sensor only; sets taken before it describe the earlier one.
class Radiometry : public StationTest {
protected:
    // Opens the board on a still scene seen by `sensor`, with the given noise lines.
    void configure(const Sensor& sensor, const char* sequence, const char* noise)
    {
        // Read only by the table-curve case: output rises with slope 1.4 below the knee at 0.5
        // (0.7 / 0.5) and 0.6 above it (0.3 / 0.5).
        std::ofstream(dir / "knee.txt") << "# exposure output\n0 0\n0.5 0.7\n1 1\n";
        // 320 x 240 here is what width() and height() return from xSize and ySize once init has
        // read this file.
        std::ofstream(dir / "radiometry.zrml") << "[Still]\nwidth = 320\nheight = 240\nsequence = " << sequence
                                               << "\nscene.min = 90\nscene.range = 10000\nscene.motion = 0\n"
                                               << noise << sensor.keys;
        // Starts from the Still mode's parameters and only swaps in the camera file just written.
        CaptureParameters p = parametersFor("Still");
        p.cameraFile = (dir / "radiometry.zrml").string();
        init(p);
        // A failed ASSERT in a helper ends only the helper; the test body goes on.
        ASSERT_EQ(dlg->captureState, Configured) << host.status();
    }

    std::vector<StillSet> takeSets(int count)
    {
        // Captures count sets of n frames back to back, one sequence period (times 1000) apart.
        const int n = dlg->camera.exposureCount;
        auto taken = captureStillSets(dlg->board, count, n, dlg->plan.frameBytes, dlg->camera.sequencePeriod * 1000.0);
        EXPECT_TRUE(std::holds_alternative<std::vector<unsigned char>>(taken));
        // frames_ owns the bytes the returned sets point into, so those pointers last only until
        // the next takeSets call replaces it.
        frames_ = std::get<std::vector<unsigned char>>(std::move(taken));
        std::vector<StillSet> sets(count);
        for (int s = 0; s < count; ++s)
            for (int k = 0; k < n; ++k)
                sets[s].push_back(frames_.data() + (std::size_t(s) * n + k) * dlg->plan.frameBytes);
        return sets;
    }

    ResponseCalibration calibrate(const std::vector<StillSet>& sets)
    {
        // On a refusal the expectation prints its reason before the std::get below.
        auto result = calibrateResponse(sets, width(), height(), dlg->exposureTimes);
        EXPECT_TRUE(std::holds_alternative<ResponseCalibration>(result))
            << std::get<CalibrationRefusal>(result).reason;
        return std::get<ResponseCalibration>(std::move(result));
    }

    MergedSet merge(const StillSet& set, const cv::Mat& curve, const std::optional<ResponseLevels>& levels)
    {
        return mergeSet(set, width(), height(), curve, levels, dlg->exposureTimes);
    }
    std::vector<bool> measured(const MergedSet& merged)
    {
        return measuredValues(merged, width(), height(), dlg->exposureTimes);
    }
    // Over the values the merged set's own exposures measure, or those of `only`.
    Accuracy accuracy(const MergedSet& merged, const std::vector<bool>* only = nullptr)
    {
        // One float per pixel and colour, the same count and index as the merged hdr, so
        // measureAccuracy pairs them by position.
        std::vector<float> truth(std::size_t(width()) * height() * 3);
        EXPECT_EQ(ZRSimSceneRadiance(dlg->board, 0, truth.data(), truth.size()), ZR_OK);
        // `only` replaces the mask; without it each merge is judged on the values its own
        // exposures measure.
        return measureAccuracy(merged, truth, only ? *only : measured(merged));
    }

    // RMS of the log of the recovered curve against the sensor's true inverse response
    // over the values between the levels, one scale per colour fitted.
    double curveError(const ResponseCalibration& c)
    {
        // The squared deviations of all three channels are pooled, so the result is one RMS over
        // every value counted.
        double sum = 0;
        int count = 0;
        for (int ch = 0; ch < 3; ++ch) {
            std::vector<double> diff;
            // Only values strictly between the recovered levels; those at or beyond them carry no
            // response.
            for (int z = c.levels.black + 1; z < c.levels.white; ++z) {
                double signal = 0;
                EXPECT_EQ(ZRSimSensorSignal(dlg->board, z, &signal), ZR_OK);
                // A zero signal would make the log -inf, so such values are skipped.
                if (signal > 0)
                    diff.push_back(std::log(c.curve.at<cv::Vec3f>(z)[ch] / signal));
            }
            // Subtracting each channel's mean log ratio removes that channel's scale: a curve
            // exactly 2x the signal everywhere gives diffs of log 2, mean log 2, error 0.
            double mean = 0;
            for (double d : diff)
                mean += d / diff.size();
            for (double d : diff)
                sum += (d - mean) * (d - mean);
            count += static_cast<int>(diff.size());
        }
        return std::sqrt(sum / count);
    }

    int width() const { return static_cast<int>(dlg->camera.xSize); }
    int height() const { return static_cast<int>(dlg->camera.ySize); }

private:
    std::vector<unsigned char> frames_;
};

// Each case reconfigures the board, takes two noiseless sets of three exposures, calibrates on
// both and merges only the first with what was recovered.
TEST_F(Radiometry, CalibrationRecoversEverySensorModelAndTheMergeThenMeasuresTheScene)
{
    const struct Case {
        Sensor sensor;
        ResponseLevels levels;
        double medianBound;
    } cases[] = {
        {linearSensor, {0, 255}, 0.01},
        {gammaSensor, {8, 250}, 0.01},
        {{"black level 8", "sensor.black_level = 8\n"}, {8, 255}, 0.01},
        {{"white level 240", "sensor.white_level = 240\n"}, {0, 240}, 0.01},
        // Above its knee each 8-bit step spans more light: the steps, not the curve, limit it.
        {{"table curve with a knee", "sensor.response = table knee.txt\nsensor.black_level = 4\n"}, {4, 255}, 0.02},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.sensor.name);
        configure(c.sensor, threeExposures, noNoise);
        // Two sets give calibration more samples than one; only sets[0] is merged.
        const auto sets = takeSets(2);
        const ResponseCalibration calibration = calibrate(sets);
        EXPECT_EQ(calibration.levels, c.levels);
        // An RMS of 0.03 in log is about 3 % in the curve's shape, after each channel's scale is
        // removed.
        EXPECT_LT(curveError(calibration), 0.03);
        const Accuracy a = accuracy(merge(sets[0], calibration.curve, calibration.levels));
        EXPECT_LT(a.median, c.medianBound);
        // Of the 320 x 240 x 3 = 230400 values, more than 100000 must pass measuredValues, so the
        // median is not taken over a few.
        EXPECT_GT(a.measured, 100000u);
        EXPECT_EQ(a.nonFinite, 0u);
        std::printf("  %-26s curve %.2f%% RMS of log; merged: median %.2f%%, p95 %.2f%%\n", c.sensor.name,
                    curveError(calibration) * 100, a.median * 100, a.p95 * 100);
    }
}

// Calls calibrateResponse directly, with no board: 64 x 32 frames of hand-made bytes.
TEST(ResponseCalibration, RefusesWhatCannotGiveAResponse)
{
    std::vector<unsigned char> ramp(64 * 32);
    // 2048 bytes of a 0..255 ramp, so every value appears 8 times.
    for (std::size_t i = 0; i < ramp.size(); ++i)
        ramp[i] = static_cast<unsigned char>(i % 256);
    // `two` holds the same ramp twice: two identical frames at different times, the case of a
    // camera that ignores its exposure time.
    const StillSet one{ramp.data()}, two{ramp.data(), ramp.data()};
    // The close pair is 0.0012 / 0.001 = 1.2 apart, below the 1.5 refused; one frame against two
    // times is a set short of a frame.
    const struct Case {
        const char* what;
        std::vector<StillSet> sets;
        std::vector<float> times;
        const char* reason;
    } cases[] = {
        {"one exposure", {one}, {0.001f}, "at least 2 exposures"},
        {"exposures too close", {two}, {0.001f, 0.0012f}, "less than 1.5 times apart"},
        {"a time that is no time", {two}, {0.001f, 0.0f}, "not a positive number of seconds"},
        {"no sets", {}, {0.001f, 0.004f}, "no frames"},
        {"a set short of a frame", {one}, {0.001f, 0.004f}, "one frame per exposure"},
        {"a camera that ignores the exposure time", {two}, {0.001f, 0.004f}, "does not apply the exposure times"},
    };
    // The reason need only contain the expected phrase, not equal it.
    for (const Case& c : cases) {
        const auto result = calibrateResponse(c.sets, 64, 32, c.times);
        ASSERT_TRUE(std::holds_alternative<CalibrationRefusal>(result)) << c.what;
        EXPECT_NE(std::get<CalibrationRefusal>(result).reason.find(c.reason), std::string::npos)
            << c.what << ": " << std::get<CalibrationRefusal>(result).reason;
    }
}

// How wrong the station was on a camera that is not linear, and how right it is once
// calibrated, beside the linear camera on the same scene and exposures.
TEST_F(Radiometry, CalibratedGammaCameraIsAsAccurateAsTheLinearCamera)
{
    std::printf("  %-4s %-5s %-48s %8s %8s %10s\n", "N", "noise", "camera and response", "median", "p95",
                "non-finite");
    // Four rows of six lines: three or five exposures, each with and without noise.
    for (const char* sequence : {threeExposures, fiveExposures})
        for (const char* noise : {noNoise, realisticNoise}) {
            configure(linearSensor, sequence, noise);
            const int n = dlg->camera.exposureCount;
            auto sets = takeSets(8);
            // The linear camera with the linear response and no levels is the reference the gamma
            // rows are set beside.
            const MergedSet linearMerge = merge(sets[0], linearResponseCurve(), std::nullopt);
            const Accuracy linear = accuracy(linearMerge);
            // Starts as the linear camera's mask and is narrowed below to values both cameras
            // measure.
            std::vector<bool> both = measured(linearMerge);

            configure(gammaSensor, sequence, noise);
            sets = takeSets(8);
            // The gamma frames merged as if the camera were linear: the error before calibration.
            const Accuracy uncalibrated = accuracy(merge(sets[0], linearResponseCurve(), std::nullopt));
            const ResponseCalibration calibration = calibrate(sets);
            // The recovered curve without its levels, showing what the levels add to the merge
            // weights.
            const Accuracy withoutLevels = accuracy(merge(sets[0], calibration.curve, std::nullopt));
            const MergedSet calibratedMerge = merge(sets[0], calibration.curve, calibration.levels);
            const Accuracy calibrated = accuracy(calibratedMerge);
            // A gamma camera's 32 is a far darker signal than a linear camera's: on the
            // values both measure, the two are compared on the same light.
            const std::vector<bool> gammaMeasured = measured(calibratedMerge);
            for (std::size_t i = 0; i < both.size(); ++i)
                both[i] = both[i] && gammaMeasured[i];
            const Accuracy calibratedOnBoth = accuracy(calibratedMerge, &both);
            // A fresh linear capture on the same sequence and noise; this takeSets replaces the
            // frames `sets` points into, so `sets` is not used after it.
            configure(linearSensor, sequence, noise);
            const Accuracy linearOnBoth = accuracy(merge(takeSets(1)[0], linearResponseCurve(), std::nullopt), &both);

            // Rows hold references to the Accuracy locals above, valid only within this iteration.
            const struct Row {
                const char* what;
                const Accuracy& a;
            } rows[] = {{"linear camera, linear response", linear},
                        {"gamma camera, linear response", uncalibrated},
                        {"gamma camera, calibrated, weights without levels", withoutLevels},
                        {"gamma camera, calibrated", calibrated},
                        {"  on the values both cameras measure: linear", linearOnBoth},
                        {"  on the values both cameras measure: gamma", calibratedOnBoth}};
            for (const Row& r : rows)
                std::printf("  %-4d %-5s %-48s %7.2f%% %7.2f%% %10zu\n", n, noise == noNoise ? "off" : "on",
                            r.what, r.a.median * 100, r.a.p95 * 100, r.a.nonFinite);
            // Added after the table is printed, so it labels only the expectations that follow.
            SCOPED_TRACE(std::to_string(n) + " exposures, " + noise);
            // An absolute bound only for three noiseless exposures; the other combinations are
            // held to the linear camera or the uncalibrated merge.
            if (n == 3 && noise == noNoise) {
                EXPECT_LE(calibrated.median, 0.01);
            }
            if (n == 3) {
                // On the same light, the calibrated gamma camera may be at most 1.5 times the
                // linear camera's error, at the median and at p95.
                EXPECT_LE(calibratedOnBoth.median, 1.5 * linearOnBoth.median);
                EXPECT_LE(calibratedOnBoth.p95, 1.5 * linearOnBoth.p95);
            }
            // Checked in all four combinations: the uncalibrated median must exceed five times the
            // calibrated one.
            EXPECT_GT(uncalibrated.median, 5 * calibrated.median) << "the linear response is far off on this camera";
            for (const Accuracy* a : {&linear, &uncalibrated, &withoutLevels, &calibrated})
                EXPECT_EQ(a->nonFinite, 0u);
        }
}

} // namespace
