// Files of the station's outputs are written whole or not at all: a file that could
// not be written completely (a full disk, a removed folder) is removed, never left
// behind truncated for a user to mistake for a result.
#pragma once

#include <cstddef>
#include <string>

#include <opencv2/core.hpp>

// False, with nothing left at `path`, when any part of the write failed.
bool writeWholeFile(const std::string& path, const void* data, std::size_t size);

// `image` encoded as the file name's extension says (".jpg", ".hdr", ".bmp"), written
// whole. False when it could not be encoded or written.
bool writeImageFile(const std::string& path, const cv::Mat& image);
