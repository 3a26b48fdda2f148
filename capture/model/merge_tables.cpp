/*
 * Fills the merge's lookup tables. Each fill writes through a raw pointer, so the caller supplies
 * 768 floats for the log response, one float per exposure time and 256 weights.
 */
#include "merge_tables.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include <opencv2/core.hpp>

cv::Mat linearResponseCurve()
{
    cv::Mat curve(mergeLevels, 1, CV_32FC3);
    for (int z = 0; z < mergeLevels; ++z)
        curve.at<cv::Vec3f>(z) = cv::Vec3f(float(z), float(z), float(z));
    // Entry 0 would be 0, whose log is minus infinity; copying entry 1 keeps it finite.
    curve.at<cv::Vec3f>(0) = curve.at<cv::Vec3f>(1);
    return curve;
}

bool isValidResponseCurve(const cv::Mat& curve)
{
    return !curve.empty() && curve.rows == mergeLevels && curve.cols == 1 && curve.type() == CV_32FC3;
}

void fillLogResponse(const cv::Mat& curve, float* logResponse)
{
    cv::Mat logCurve;
    cv::log(curve, logCurve);
    // memcpy needs the floats as one continuous block.
    logCurve = logCurve.isContinuous() ? logCurve : logCurve.clone();
    std::memcpy(logResponse, logCurve.ptr<float>(), mergeResponseFloats * sizeof(float));
}

void fillLogExposureTimes(const std::vector<float>& exposureTimes, float* logExposureTimes)
{
    for (std::size_t k = 0; k < exposureTimes.size(); ++k)
        logExposureTimes[k] = std::log(exposureTimes[k]);
}

void fillHatWeights(float* weights)
{
    for (int z = 0; z < mergeLevels; ++z)
        weights[z] = z < 128 ? float(z + 1) : float(256 - z);
}

void fillMergeWeights(float* weights, const std::optional<ResponseLevels>& levels)
{
    if (!levels) {
        fillHatWeights(weights);
        return;
    }
    for (int z = 0; z < mergeLevels; ++z)
        weights[z] = z > levels->black && z < levels->white ? float(std::min(z - levels->black, levels->white - z))
                                                            : clippedWeight;
}
