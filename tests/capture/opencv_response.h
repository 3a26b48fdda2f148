// A response file exactly as OpenCV's FileStorage writes one.
#pragma once

#include <string>

#include <opencv2/core.hpp>

inline std::string writtenByOpenCv(const cv::Mat& curve)
{
    cv::FileStorage storage(".yml", cv::FileStorage::WRITE | cv::FileStorage::MEMORY);
    storage << "sensorTransfer" << curve;
    return storage.releaseAndGetString();
}
