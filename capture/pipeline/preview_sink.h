// The live preview as a sink: each image tone-mapped for the host's "Capture" window.
#pragma once

#include "camera_setup.h"
#include "output_sink.h"
#include "station_host.h"

class PreviewSink : public OutputSink {
public:
    PreviewSink(StationHost& host, const CameraSetup& camera) : host_(host), camera_(camera) {}
    bool deliver(const unsigned char* data, std::int32_t length) override;

private:
    StationHost& host_;
    const CameraSetup& camera_;
};
