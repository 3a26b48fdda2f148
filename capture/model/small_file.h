// Reading the station's small input files whole, without trusting what the path names.
#pragma once

#include <cstddef>
#include <optional>
#include <string>

// The bytes of the regular file at `path` when it holds at most `maxBytes`; nothing
// when it is missing, unreadable, larger, or not a regular file (a directory, or a
// FIFO or device that could block or never end).
std::optional<std::string> readSmallFile(const std::string& path, std::size_t maxBytes);
