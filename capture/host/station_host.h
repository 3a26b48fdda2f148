// What the dialog core needs from the window that shows it. The Qt front-end
// implements it; tests and the console runner implement it without a display.
#pragma once

#include <string_view>

#include <opencv2/core/mat.hpp>

#include "capture_parameters.h"
#include "exposure_coverage.h"

class StationHost {
public:
    virtual ~StationHost() = default;

    // Window texts and the progress control. Called from the dialog's thread and from
    // the worker threads; must never block on the dialog's thread, which may be
    // joining the caller (post the change and return).
    virtual void setStatusText(std::string_view text) = 0;  // status pane 0, shown at once
    virtual void setItemText(int controlId, std::string_view text) = 0;
    virtual void setProgressRange(int lower, int upper) = 0;
    virtual void setProgressPosition(int position) = 0;
    virtual void setProgressState(int state) = 0;  // 1 normal, 2 error (drawn red)
    virtual void stepProgress() = 0;

    // The modal parameters dialog, on the dialog's thread: true on OK, with the edited
    // record in `parameters`; on Cancel `parameters` is left as it was.
    virtual bool runParametersDialog(CaptureParameters& parameters) = 0;

    // A modal preview window of `width` x `height`, showing `image` (8-bit or float
    // 0..1, B, G, R); returns when the operator presses a key or closes it.
    virtual void showModalPreview(std::string_view title, const cv::Mat& image, int width, int height) = 0;
    // Live preview from a worker thread: never blocks, the latest image wins; the host
    // copies what it keeps.
    virtual void postPreview(std::string_view title, const cv::Mat& image) = 0;
    virtual void closePreviews() = 0;

    // The exposure coverage of a recent set, from the acquisition thread a few times a
    // second: never blocks; the latest figures replace the ones shown.
    virtual void postCoverage(const ExposureCoverage& coverage) = 0;
};
