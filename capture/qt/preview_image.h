// Images the station hands its preview windows (OpenCV matrices, B, G, R) turned
// into what Qt paints.
#pragma once

#include <QImage>

#include <opencv2/core/mat.hpp>

// A deep copy of `image` as 8-bit RGB. Accepts 8-bit or float (0..1, clamped) with
// one channel (grey) or three (B, G, R); anything else gives a null QImage.
QImage toDisplayImage(const cv::Mat& image);
