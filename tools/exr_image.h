// Writes a pipe image (rows top down, three floats B, G, R per pixel) as an OpenEXR
// file with channels R, G and B, as compositing and grading tools expect them.
#pragma once

#include <cstddef>
#include <string>

enum class ExrPixelType { Half, Float };

// Empty on success; otherwise why the file could not be written (the codec's or the
// system's reason). Never replaces an existing file ("File exists"). Never throws.
std::string writeExrImage(const std::string& path, const float* bgr, int width, int height, ExrPixelType type);

// Whether any of the values is too large for a half float (beyond +-65504), which
// OpenEXR stores as infinity.
bool exceedsHalf(const float* values, std::size_t count);
