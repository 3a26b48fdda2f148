// Status of every grabber SDK operation: 0 success, 1 to 0xFFFF an error,
// 0x10000 and above a non-error status.
#pragma once

#include <cstdint>

#define GRABBER_API __attribute__((visibility("default")))

typedef std::int32_t ZRStatus;

constexpr ZRStatus ZR_OK = 0;
constexpr bool zrIsError(ZRStatus s) { return s >= 1 && s <= 0xFFFF; }

// Errors. Every one of them except the time-out also writes one "ZR: " line through
// the debug output saying which operation failed and why.
constexpr ZRStatus ZR_ERR_ARGUMENT = 0x0001;         // null pointer, unknown code, value out of range
constexpr ZRStatus ZR_ERR_NO_BOARD = 0x0002;         // no board of that type and number
constexpr ZRStatus ZR_ERR_BOARD_HANDLE = 0x0003;     // not the handle of an open board
constexpr ZRStatus ZR_ERR_BOARD_BUSY = 0x0004;       // the board is already open
constexpr ZRStatus ZR_ERR_CAMERA_FILE = 0x0010;      // camera file missing or unreadable
constexpr ZRStatus ZR_ERR_CAMERA_SYNTAX = 0x0011;    // syntax error in the camera file
constexpr ZRStatus ZR_ERR_CAMERA_MODE = 0x0012;      // no such mode in the camera file
constexpr ZRStatus ZR_ERR_CAMERA_VALUE = 0x0013;     // a value the camera cannot have
constexpr ZRStatus ZR_ERR_CAMERA_STRING = 0x0014;    // camera string not "directory/mode@file"
constexpr ZRStatus ZR_ERR_BUFFER_ARRAY = 0x0020;     // buffer array not assigned on this board
constexpr ZRStatus ZR_ERR_BUFFERS_ASSIGNED = 0x0021; // the board already has buffers
constexpr ZRStatus ZR_ERR_SEQUENCE_STATE = 0x0022;   // call out of order for the acquisition
constexpr ZRStatus ZR_ERR_MODE_KIND = 0x0023;        // sequence call in a circular mode or back
constexpr ZRStatus ZR_ERR_FRAME_NOT_HELD = 0x0024;   // frame record not held by the program
constexpr ZRStatus ZR_ERR_NO_MEMORY = 0x0030;        // the board could not get memory
constexpr ZRStatus ZR_ERR_SMALL_BUFFER = 0x0031;     // caller's text buffer too small
constexpr ZRStatus ZR_ERR_TIMEOUT = 0x00DE;          // a wait ended before its event

// Non-error statuses of the acquisition waits.
constexpr ZRStatus ZR_STAT_STOPPED = 0x10004;    // the acquisition was stopped
constexpr ZRStatus ZR_STAT_ABORTED = 0x10005;    // buffers taken back or board closed meanwhile
constexpr ZRStatus ZR_STAT_CLEANED_UP = 0x10006; // the acquisition was cleaned up

extern "C" {
// A short English meaning of a status ("time-out: the wait ended before its
// event"); never null, static storage. Any thread.
GRABBER_API const char* ZRStatusText(ZRStatus status);
}
