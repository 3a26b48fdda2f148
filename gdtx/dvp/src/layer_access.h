// What the rest of libGDTX, and its tests, may reach inside the DVP layer.
#pragma once

#include <cstddef>

#include "driver.h"

namespace dvp {

// The resolved driver calls, initialising the layer first; null if that fails.
const DriverApi* driverApi();

// Buffers and sync objects currently recorded (what a leak would leave behind).
std::size_t liveHandleCount();

} // namespace dvp
