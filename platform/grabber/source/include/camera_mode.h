// One camera mode of a camera file: what every camera shares (frame size, timing,
// scene), the backend that runs it and that backend's settings.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "sensor_response.h"

namespace zrsim {

struct CameraBackend;

struct Interval {
    double ms = 0;
    std::int32_t kind = 0; // TM2_KIND_SHOOT or TM2_KIND_RESET
};

// A GenICam camera through Aravis in place of the simulated one.
struct GenicamSettings {
    std::string device;                  // Aravis device id
    std::uint32_t offsetX = 0, offsetY = 0; // region of interest: width x height from here
    std::optional<double> gain;          // the camera's Gain feature, in its own unit
};

struct CameraMode {
    std::string name;      // as opened: "Seq3", or "Seq3_Cir" for its circular variant
    const CameraBackend* backend = nullptr; // what shoots its frames (camera_backend.h)
    bool circular = false; // circular variant: the sequencer repeats by itself

    std::uint32_t width = 0, height = 0;
    std::uint32_t bitDepth = 8, pixelBytes = 1;

    // CoaXPress register values.
    std::uint32_t widthRegister = 0, heightRegister = 0;
    std::uint32_t analogGain = 0, digitalGain = 1024, exposureMode = 2;

    std::vector<Interval> sequence;

    // Scene: radiance from sceneMin to sceneMin x sceneRange (digital numbers per
    // second at gain 1), scrolling sceneMotion pixels per exposure set.
    double sceneMin = 100, sceneRange = 10000;
    std::uint32_t sceneMotion = 2;

    // Noise in digital numbers: shot variance = shotNoise x signal, read sigma.
    double shotNoise = 1, readNoise = 0.5;
    std::uint64_t seed = 1;

    SensorResponse sensor;

    GenicamSettings genicam;

    std::uint64_t framePixels() const { return std::uint64_t(width) * height; }
    std::uint64_t frameBytes() const { return framePixels() * pixelBytes; }
    double gain() const { return (analogGain + 1.0) * digitalGain / 1024.0; }
    double periodMs() const;
    std::uint32_t shootCount() const;
    std::uint32_t resetCount() const;
    // Exposure time and end (from the start of the set) of each shoot interval, ms.
    std::vector<double> shootMs() const;
    std::vector<double> shootEndsMs() const;
    // Gives the shoot intervals these lengths, in order (one per shoot); the resets
    // stay, so the period becomes the new shoots plus the resets.
    void setShootMs(const std::vector<double>& ms);
};

} // namespace zrsim
