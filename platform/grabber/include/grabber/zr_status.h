// Status of every grabber SDK operation: 0 success, 1 to 0xFFFF an error,
// 0x10000 and above a non-error status.
#pragma once

#include <cstdint>

#define GRABBER_API __attribute__((visibility("default")))

typedef std::int32_t ZRStatus;

constexpr ZRStatus ZR_OK = 0;
constexpr bool zrIsError(ZRStatus s) { return s >= 1 && s <= 0xFFFF; }
