// Files of the station's outputs are written whole or not at all: a file that could
// not be written completely (a full disk, a removed folder) never appears, so none is
// left behind truncated for a user to mistake for a result.
#pragma once

#include <cstddef>
#include <string>

#include <opencv2/core.hpp>

// `data` put at `path` only once it is written whole, through a fresh temporary file
// beside it (created exclusively, so never through a planted link or into a FIFO): a
// failure leaves whatever was at `path` as it was. An existing file is replaced unless
// `replace` is false (then EEXIST). False, with errno set, when any part failed.
bool writeWholeFile(const std::string& path, const void* data, std::size_t size, bool replace = true);

// `image` encoded as the file name's extension says (".jpg", ".hdr", ".bmp"), written
// whole. False when it could not be encoded or written.
bool writeImageFile(const std::string& path, const cv::Mat& image);
