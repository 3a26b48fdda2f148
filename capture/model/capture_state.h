// The station's operation state; the gate of the five buttons depends on it alone.
#pragma once

enum CaptureState : int {
    NotConfigured = 0,
    Configured = 1,
    ResponseReady = 2,
    Capturing = 3,
    Stopped = 4,
};
