// The last stage of the capture pipeline: where each merged HDR image goes.
#pragma once

#include <cstdint>

#include "capture_job.h"

// Delivers one HDR image of `length` bytes (preview, pipe or dump file); false when it
// was lost. The processing thread's delivery thread.
bool OutputHdrImage(CaptureJob& job, const unsigned char* data, std::int32_t length);
