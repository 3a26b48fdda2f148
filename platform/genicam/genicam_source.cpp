/*
 * Drives a GenICam camera through Aravis for the station. open runs configure, applyExposures and
 * startStream in that order, and refuses with an Outcome as soon as a step fails. Each shootSet
 * sets, triggers and collects one frame per exposure into held_. Those frames stay queued out of
 * the stream until the next shootSet or the destructor, and copyFrame reads them in the meantime.
 * Frames that answer no trigger of the current set are counted by strays_, handed back, and
 * reported in periodic debug lines.
 */
#include "genicam_source.h"

#include <cmath>
#include <cstring>
#include <mutex>
#include <sstream>

#include "grabber/zr_status.h"

namespace zrsim {
namespace {

// Beyond its exposure time, the longest a frame may take to arrive before its set is
// given up.
constexpr guint64 frameTimeoutUs = 500000;

// At 5000 checks a second, the fake camera notices a software trigger within about 0.2 ms.
constexpr double fakeTriggerChecksPerSecond = 5000;

// An applied exposure time this close to the one asked (relative) agrees with it.
constexpr double exposureAgreement = 0.001;

// Uses default stream formatting, six significant digits: 0.25 gives "0.25" and 1234567 gives
// "1.23457e+06".
std::string number(double v)
{
    std::ostringstream s;
    s << v;
    return s.str();
}

} // namespace

GenicamSource::GenicamSource(const CameraMode& mode)
    : mode_(mode), label_("GenICam camera '" + mode.genicam.device + "'")
{
    // The mode gives ms and the camera takes µs: a 2.5 ms shoot becomes 2500 µs.
    for (double ms : mode.shootMs())
        exposuresUs_.push_back(ms * 1000);
}

GenicamSource::~GenicamSource()
{
    // The stream exists only if open got as far as startStream; a source refused earlier has no
    // acquisition to stop.
    if (stream_)
        arv_camera_stop_acquisition(camera_.get(), nullptr);
    if (auto said = strays_.rest(g_get_monotonic_time()))
        debugLine(label_ + ": " + *said);
    // giveBackHeld pushes into stream_, so it must run while the stream still exists.
    giveBackHeld();
    stream_.reset(); // joins the stream's thread, the last user of the fake scene
    // The camera is released last, after the stream made from it.
    camera_.reset();
}

std::variant<std::shared_ptr<GenicamSource>, Outcome> GenicamSource::open(const CameraMode& mode)
{
    // Aravis's fake camera ("Fake_1") is always there to run the station against.
    static std::once_flag fakeInterface;
    // call_once enables the Fake interface once per process, even when several boards open at the
    // same time.
    std::call_once(fakeInterface, [] { arv_enable_interface("Fake"); });

    // The constructor is private, so make_shared cannot reach it.
    std::shared_ptr<GenicamSource> source(new GenicamSource(mode));
    GErrorSlot error;
    source->camera_.reset(arv_camera_new(mode.genicam.device.c_str(), error.out()));
    if (!source->camera_)
        return fail(ZR_ERR_NO_BOARD, source->label_ + " was not found (" + error.text() +
                                         "): check that it is connected and that arv-tool-0.8 lists this id");
    const char* vendor = arv_camera_get_vendor_name(source->camera_.get(), nullptr);
    const char* model = arv_camera_get_model_name(source->camera_.get(), nullptr);
    source->label_ += std::string(" (") + (vendor ? vendor : "?") + " " + (model ? model : "?") + ")";
    // The scene is installed before any trigger can fire, so every frame of the fake camera
    // carries it.
    if (ArvFakeCamera* fake = source->fakeCamera()) {
        source->fakeScene_ = std::make_unique<FakeScene>(mode);
        source->fakeScene_->install(fake);
        // It looks for a software trigger this often: 25 times a second unless told.
        arv_fake_camera_set_trigger_frequency(fake, fakeTriggerChecksPerSecond);
    }
    // configure turns automatic exposure off and checks the exposure range before applyExposures
    // sets the times. The stream starts last, once region and format fix the payload. On a
    // refusal, source is dropped here and its destructor runs with no stream.
    if (auto refused = source->configure())
        return *refused;
    if (auto refused = source->applyExposures())
        return *refused;
    if (auto refused = source->startStream())
        return *refused;
    return source;
}

ArvFakeCamera* GenicamSource::fakeCamera() const
{
    ArvDevice* device = arv_camera_get_device(camera_.get());
    return ARV_IS_FAKE_DEVICE(device) ? arv_fake_device_get_fake_camera(ARV_FAKE_DEVICE(device)) : nullptr;
}

Outcome GenicamSource::lacks(const std::string& feature, const std::string& purpose) const
{
    return fail(ZR_ERR_CAMERA_VALUE, label_ + " lacks the GenICam feature " + feature + ", which the station needs to " +
                                         purpose + "; use a camera that offers it");
}

std::optional<Outcome> GenicamSource::configure()
{
    ArvCamera* c = camera_.get();
    GErrorSlot error;
    // These queries pass no error slot, so a query that fails reads as not offered.
    const auto available = [&](const char* feature) { return arv_camera_is_feature_available(c, feature, nullptr); };
    const auto offers = [&](const char* feature, const char* entry) {
        return arv_camera_is_enumeration_entry_available(c, feature, entry, nullptr);
    };
    // failed reads the shared error slot, so it is only meaningful right after the call that
    // filled it.
    const auto failed = [&](const std::string& what) {
        return fail(ZR_ERR_CAMERA_VALUE, label_ + ": " + what + " failed: " + error.text());
    };

    if (!offers("PixelFormat", "BayerGB8"))
        return fail(ZR_ERR_CAMERA_VALUE, label_ + " does not offer PixelFormat BayerGB8, the only layout the station "
                                                  "demosaics; use a colour camera with a GB Bayer pattern");
    arv_camera_set_pixel_format_from_string(c, "BayerGB8", error.out());
    if (error)
        return failed("setting PixelFormat to BayerGB8");

    const GenicamSettings& g = mode_.genicam;
    // Zero offsets need no offset feature, so cameras without OffsetX/OffsetY still open at (0,
    // 0).
    if ((g.offsetX || g.offsetY) && !arv_camera_is_region_offset_available(c, nullptr))
        return lacks("OffsetX/OffsetY", "place the region of interest (genicam.offset_x, genicam.offset_y)");
    if (auto refused = checkRegionFits())
        return *refused;
    // The region is set only after checkRegionFits, so a misfit gets the station's detailed
    // message.
    arv_camera_set_region(c, gint(g.offsetX), gint(g.offsetY), gint(mode_.width), gint(mode_.height), error.out());
    if (error)
        return failed("setting the region (OffsetX, OffsetY, Width, Height)");

    // lo and hi are reused for the frame-rate, exposure and gain bounds in turn.
    double lo = 0, hi = 0;
    arv_camera_set_acquisition_mode(c, ARV_ACQUISITION_MODE_CONTINUOUS, error.out());
    if (error)
        return failed("setting AcquisitionMode to Continuous");
    // A frame rate below the set's pace would hold the triggers back. (Aravis turns
    // the frame trigger off when it sets the rate, so the triggers come after.)
    if (arv_camera_is_frame_rate_available(c, nullptr)) {
        arv_camera_get_frame_rate_bounds(c, &lo, &hi, nullptr);
        arv_camera_set_frame_rate(c, hi, error.out());
        if (error)
            return failed("setting AcquisitionFrameRate to its highest, " + number(hi));
    }

    // Every exposure is shot on a software trigger, whatever else the camera offers.
    if (available("TriggerSelector") && offers("TriggerSelector", "FrameStart")) {
        arv_camera_set_string(c, "TriggerSelector", "FrameStart", error.out());
        if (error)
            return failed("setting TriggerSelector to FrameStart");
    }
    // All three features are needed, whether or not a TriggerSelector exists.
    for (const char* feature : {"TriggerMode", "TriggerSource", "TriggerSoftware"})
        if (!available(feature))
            return lacks(feature, "shoot each exposure on a software trigger");
    if (!offers("TriggerSource", "Software"))
        return lacks("TriggerSource=Software", "shoot each exposure on a software trigger");
    arv_camera_set_string(c, "TriggerMode", "On", error.out());
    // TriggerSource is set only if TriggerMode succeeded, so the single check below covers both.
    if (!error)
        arv_camera_set_string(c, "TriggerSource", "Software", error.out());
    if (error)
        return failed("setting TriggerMode On with TriggerSource Software");

    if (available("ExposureAuto"))
        arv_camera_set_exposure_time_auto(c, ARV_AUTO_OFF, error.out());
    if (!error && available("GainAuto"))
        arv_camera_set_gain_auto(c, ARV_AUTO_OFF, error.out());
    if (error)
        return failed("turning ExposureAuto and GainAuto off");
    if (!arv_camera_is_exposure_time_available(c, nullptr))
        return lacks("ExposureTime", "set each exposure of the sequence");
    // Every shoot is checked before any is set: with a range of 10 to 1000000 µs, a 2000 ms shoot
    // (2000000 µs) is refused.
    arv_camera_get_exposure_time_bounds(c, &lo, &hi, nullptr);
    for (double us : exposuresUs_)
        if (us < lo || us > hi)
            return fail(ZR_ERR_CAMERA_VALUE, label_ + ": a shoot of " + number(us / 1000) +
                                                 " ms is outside its ExposureTime range, " + number(lo) + " to " +
                                                 number(hi) + " us; change the mode's sequence");
    // The gain is touched only when the camera file sets genicam.gain; otherwise the camera keeps
    // its own.
    if (g.gain) {
        if (!arv_camera_is_gain_available(c, nullptr))
            return lacks("Gain", "apply genicam.gain");
        arv_camera_get_gain_bounds(c, &lo, &hi, nullptr);
        if (*g.gain < lo || *g.gain > hi)
            return fail(ZR_ERR_CAMERA_VALUE, label_ + ": genicam.gain " + number(*g.gain) +
                                                 " is outside its Gain range, " + number(lo) + " to " + number(hi));
        arv_camera_set_gain(c, *g.gain, error.out());
        if (error)
            return failed("setting Gain");
    }

    // Read back what the camera made of it: it may round a region to its steps.
    gint x = 0, y = 0, w = 0, h = 0;
    // Read-back errors are ignored; the zeros left behind then fail the comparison below.
    arv_camera_get_region(c, &x, &y, &w, &h, nullptr);
    if (std::uint32_t(x) != g.offsetX || std::uint32_t(y) != g.offsetY || std::uint32_t(w) != mode_.width ||
        std::uint32_t(h) != mode_.height)
        return fail(ZR_ERR_CAMERA_VALUE,
                    label_ + " set its region to " + std::to_string(w) + " x " + std::to_string(h) + " at (" +
                        std::to_string(x) + ", " + std::to_string(y) + ") when the mode asks for " +
                        std::to_string(mode_.width) + " x " + std::to_string(mode_.height) + " at (" +
                        std::to_string(g.offsetX) + ", " + std::to_string(g.offsetY) +
                        "); give width, height and offsets the camera's steps allow");
    if (arv_camera_get_pixel_format(c, nullptr) != ARV_PIXEL_FORMAT_BAYER_GB_8)
        return fail(ZR_ERR_CAMERA_VALUE, label_ + " did not keep PixelFormat BayerGB8");
    return std::nullopt;
}

std::optional<Outcome> GenicamSource::checkRegionFits() const
{
    ArvCamera* c = camera_.get();
    GErrorSlot error;
    gint sensorWidth = 0, sensorHeight = 0;
    arv_camera_get_sensor_size(c, &sensorWidth, &sensorHeight, error.out());
    std::string limits = "sensor";
    if (error || sensorWidth <= 0 || sensorHeight <= 0) {
        // Without SensorWidth/SensorHeight, the largest Width and Height bound the region;
        // without those either, the region read back after setting it is the check.
        error.clear();
        gint lo = 0;
        arv_camera_get_width_bounds(c, &lo, &sensorWidth, error.out());
        if (!error)
            arv_camera_get_height_bounds(c, &lo, &sensorHeight, error.out());
        // Refusing is left to configure's read-back, so a camera reporting neither limit is not
        // turned away here.
        if (error || sensorWidth <= 0 || sensorHeight <= 0)
            return std::nullopt;
        limits = "largest region (Width x Height)";
    }
    const GenicamSettings& g = mode_.genicam;
    // 64-bit sums cannot overflow: offset_x 100 with width 1920 reaches 2020, and on a 1936-wide
    // sensor that is refused.
    const std::uint64_t right = std::uint64_t(g.offsetX) + mode_.width, bottom = std::uint64_t(g.offsetY) + mode_.height;
    if (right <= std::uint64_t(sensorWidth) && bottom <= std::uint64_t(sensorHeight))
        return std::nullopt;
    return fail(ZR_ERR_CAMERA_VALUE,
                label_ + ": camera mode '" + mode_.name + "' asks for " + std::to_string(mode_.width) + " x " +
                    std::to_string(mode_.height) + " pixels at (genicam.offset_x " + std::to_string(g.offsetX) +
                    ", genicam.offset_y " + std::to_string(g.offsetY) + "), reaching to (" + std::to_string(right) +
                    ", " + std::to_string(bottom) + "), beyond its " + limits + " of " + std::to_string(sensorWidth) +
                    " x " + std::to_string(sensorHeight) +
                    "; lower the offsets or the mode's width and height so that offset_x + width <= " +
                    std::to_string(sensorWidth) + " and offset_y + height <= " + std::to_string(sensorHeight));
}

std::optional<Outcome> GenicamSource::applyExposures()
{
    ArvCamera* c = camera_.get();
    // A copy of the asked times is kept for the debug line, because the loop overwrites
    // exposuresUs_ with the applied ones.
    const std::vector<double> askedUs = exposuresUs_;
    bool differs = false;
    for (double& us : exposuresUs_) {
        const double asked = us;
        GErrorSlot error;
        arv_camera_set_exposure_time(c, asked, error.out());
        // The read-back runs only if setting succeeded, so error holds the first failure of the
        // two.
        if (!error)
            us = arv_camera_get_exposure_time(c, error.out());
        if (error)
            return fail(ZR_ERR_CAMERA_VALUE, label_ + ": setting ExposureTime to " + number(asked) +
                                                 " us failed: " + error.text());
        // A frame of no exposure would make the merge divide by zero.
        if (!(us > 0))
            return fail(ZR_ERR_CAMERA_VALUE, label_ + " applies " + number(us) + " us for a shoot of " +
                                                 number(asked / 1000) +
                                                 " ms; change the mode's sequence to shoots the camera can apply");
        // Relative agreement: 1000 µs asked and 1000.9 applied differ by 0.9, within 1.0, so they
        // agree; 1002 applied differs.
        differs = differs || std::abs(us - asked) > asked * exposureAgreement;
    }
    if (differs) {
        const auto list = [](const std::vector<double>& us) {
            std::string text;
            for (double v : us)
                text += (text.empty() ? "" : ", ") + number(v / 1000);
            return text + " ms";
        };
        debugLine(label_ + " applies other exposure times than camera mode '" + mode_.name + "' asks: asked " +
                  list(askedUs) + ", applied " + list(exposuresUs_) +
                  "; the station merges with the applied times; set shoots the camera can apply to silence this");
    }
    return std::nullopt;
}

std::vector<double> GenicamSource::shootMs() const
{
    // Returns the applied times, which open hands to the mode so that merging uses what was
    // actually shot.
    std::vector<double> ms;
    for (double us : exposuresUs_)
        ms.push_back(us / 1000);
    return ms;
}

std::optional<Outcome> GenicamSource::startStream()
{
    GErrorSlot error;
    payload_ = arv_camera_get_payload(camera_.get(), error.out());
    // copyFrame copies frameBytes from each buffer, so a smaller payload is refused; a failed
    // payload query is refused too.
    if (error || payload_ < mode_.frameBytes())
        return fail(ZR_ERR_CAMERA_VALUE, label_ + " sends frames of " + std::to_string(payload_) + " bytes, fewer than " +
                                             std::to_string(mode_.frameBytes()) + " for " +
                                             std::to_string(mode_.width) + " x " + std::to_string(mode_.height) +
                                             " pixels (" + error.text() + ")");
    stream_.reset(arv_camera_create_stream(camera_.get(), nullptr, nullptr, error.out()));
    if (!stream_)
        return fail(ZR_ERR_CAMERA_VALUE, label_ + ": its stream could not be opened: " + error.text());
    // A set in hand and two frames to spare for ones that turn up late.
    streamBuffers_ = std::uint32_t(exposuresUs_.size()) + 2;
    // With 3 exposures this queues 5 buffers of payload_ bytes each; bytes() reports the same
    // product.
    for (std::uint32_t i = 0; i < streamBuffers_; ++i)
        arv_stream_push_buffer(stream_.get(), arv_buffer_new_allocate(payload_));
    // Buffers are queued before acquisition starts, so the first frame has a buffer to land in.
    arv_camera_start_acquisition(camera_.get(), error.out());
    if (error)
        return fail(ZR_ERR_CAMERA_VALUE, label_ + ": AcquisitionStart failed: " + error.text());
    return std::nullopt;
}

void GenicamSource::giveBackHeld()
{
    for (ArvBuffer* frame : held_)
        arv_stream_push_buffer(stream_.get(), frame);
    held_.clear();
}

bool GenicamSource::shootSet(std::uint64_t set)
{
    // The last set's frames go back only now, because copyFrame reads them until the next set is
    // shot.
    giveBackHeld();
    // Frames already waiting answer no trigger of this set; draining them keeps them from being
    // taken as its first frame.
    while (ArvBuffer* stray = arv_stream_try_pop_buffer(stream_.get()))
        discardStray(stray);
    if (auto said = strays_.due(g_get_monotonic_time()))
        debugLine(label_ + ": " + *said);
    for (std::uint32_t e = 0; e < exposuresUs_.size(); ++e)
        if (auto why = shootFrame(e)) {
            debugLine(label_ + ": exposure " + std::to_string(e) + " of set " + std::to_string(set) + " " + *why +
                      "; the set is dropped");
            // On failure held_ ends empty, so copyFrame's at() would throw std::out_of_range for
            // this set.
            giveBackHeld();
            return false;
        }
    return true;
}

std::optional<std::string> GenicamSource::shootFrame(std::uint32_t e)
{
    ArvCamera* c = camera_.get();
    GErrorSlot error;
    // All shoots share one ExposureTime, so it is set again before every trigger.
    arv_camera_set_exposure_time(c, exposuresUs_[e], error.out());
    if (error)
        return "could not be set to " + number(exposuresUs_[e]) + " us (" + error.text() + ")";
    // Real time in µs times 1000 gives ns, the unit of the buffer's system timestamp compared in
    // takeFrameAfter.
    const guint64 firedNs = guint64(g_get_real_time()) * 1000; // the clock Aravis stamps frames with
    arv_camera_software_trigger(c, error.out());
    if (error)
        return "could not be triggered (" + error.text() + ")";
    // A 20000 µs exposure waits up to 520000 µs, reported as 520 ms.
    const guint64 timeoutUs = guint64(exposuresUs_[e]) + frameTimeoutUs;
    ArvBuffer* frame = takeFrameAfter(firedNs, g_get_monotonic_time() + gint64(timeoutUs));
    if (!frame)
        return "did not arrive within " + std::to_string(timeoutUs / 1000) + " ms";
    // The frame joins held_ before it is checked, so a rejected frame is still handed back by
    // giveBackHeld.
    held_.push_back(frame);
    if (arv_buffer_get_status(frame) != ARV_BUFFER_STATUS_SUCCESS)
        return "arrived incomplete (Aravis buffer status " + std::to_string(int(arv_buffer_get_status(frame))) + ")";
    if (std::uint32_t(arv_buffer_get_image_width(frame)) != mode_.width ||
        std::uint32_t(arv_buffer_get_image_height(frame)) != mode_.height ||
        arv_buffer_get_image_pixel_format(frame) != ARV_PIXEL_FORMAT_BAYER_GB_8)
        return "arrived as " + std::to_string(arv_buffer_get_image_width(frame)) + " x " +
               std::to_string(arv_buffer_get_image_height(frame)) + " pixels of another format";
    if (e > 0) {
        // GigE Vision's 16-bit frame ids go from 65535 to 1.
        const guint64 previous = arv_buffer_get_frame_id(held_[e - 1]), id = arv_buffer_get_frame_id(frame);
        // Previous 65534 then 2 passes as a wrap; previous 10 then 9 is out of order.
        if (id <= previous && !(previous >= 65000 && id < 1000))
            return "arrived out of order (frame id " + std::to_string(id) + " after " + std::to_string(previous) + ")";
    }
    return std::nullopt;
}

ArvBuffer* GenicamSource::takeFrameAfter(guint64 firedNs, gint64 deadlineUs)
{
    for (;;) {
        // The remaining time is recomputed on each pass, so discarding strays never extends the
        // deadline.
        const gint64 left = deadlineUs - g_get_monotonic_time();
        // Once the deadline has passed, no pop is attempted and null is returned.
        ArvBuffer* frame = left > 0 ? arv_stream_timeout_pop_buffer(stream_.get(), guint64(left)) : nullptr;
        // A frame stamped before the trigger was fired answers an earlier one: sent
        // twice, or after its set was given up. It never joins this set.
        if (!frame || arv_buffer_get_system_timestamp(frame) >= firedNs)
            return frame;
        discardStray(frame);
    }
}

void GenicamSource::discardStray(ArvBuffer* frame)
{
    // The count is timestamped, so strays_ can decide when a summary line is due.
    strays_.count(g_get_monotonic_time());
    arv_stream_push_buffer(stream_.get(), frame);
}

void GenicamSource::copyFrame(std::uint64_t, std::uint32_t exposure, std::uint8_t* dst) const
{
    // at() throws if exposure is beyond the frames held; frameBytes is copied, not the whole
    // payload.
    std::memcpy(dst, arv_buffer_get_data(held_.at(exposure), nullptr), mode_.frameBytes());
}

// Reports the memory of all queued stream buffers, held or not.
std::uint64_t GenicamSource::bytes() const { return std::uint64_t(streamBuffers_) * payload_; }

} // namespace zrsim
