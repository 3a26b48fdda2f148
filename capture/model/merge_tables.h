// The lookup tables of the HDR merge, filled the same way by sensor transfer and by
// the processing thread: the log response, the log exposure times and the hat weights.
#pragma once

#include <optional>
#include <vector>

#include <opencv2/core/mat.hpp>

#include "response_levels.h"

constexpr int mergeLevels = 256;
constexpr int mergeResponseFloats = mergeLevels * 3;

// The linear response of sensor transfer: entry z = (z, z, z), entry 0 = entry 1, so
// that its logarithm is finite everywhere.
cv::Mat linearResponseCurve();

// True for the only shape the merge can read: 256 x 1, three float channels.
bool isValidResponseCurve(const cv::Mat& curve);

// Natural logarithm of a valid response curve, 768 floats entry-major (B, G, R).
void fillLogResponse(const cv::Mat& curve, float* logResponse);
void fillLogExposureTimes(const std::vector<float>& exposureTimes, float* logExposureTimes);
// w(z) = z + 1 below 128, 256 - z from 128 on.
void fillHatWeights(float* weights);
// The weights for a response: the hat above without levels; with them, the same hat
// shape between the levels (w = min(z - black, white - z)) and a small floor at and
// beyond them, so that clipped values count next to nothing yet a pixel clipped in
// every exposure still gets a finite value.
void fillMergeWeights(float* weights, const std::optional<ResponseLevels>& levels);
constexpr float clippedWeight = 1.0f / 256;
