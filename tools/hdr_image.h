// Writes a pipe image (rows top down, three floats B, G, R per pixel) as a Radiance
// .hdr file (RGBE pixels, uncompressed scanlines), encoded in memory: OpenCV's encoder
// goes through a file of its own in /tmp.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// The file's bytes. Negative and NaN values become 0; values beyond RGBE's range
// (about 1.7e38), infinity included, its largest value.
std::vector<uint8_t> encodeHdrImage(const float* bgr, int width, int height);

// Empty on success; otherwise why the file could not be written (the system's reason).
// Never replaces an existing file ("File exists"). Never throws.
std::string writeHdrImage(const std::string& path, const float* bgr, int width, int height);
