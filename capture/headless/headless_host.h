// A station host without a display: it records everything the dialog shows, answers
// the parameters dialog from a script and closes modal previews at once. Used by the
// tests and as the base of the console runner. Thread-safe.
#pragma once

#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "station_host.h"

class HeadlessHost : public StationHost {
public:
    struct ProgressCall {
        enum Kind { Range, Position, State, Step } kind;
        int a = 0, b = 0;
        bool operator==(const ProgressCall&) const = default;
    };
    struct Preview {
        std::string title;
        cv::Mat image;
        int width = 0, height = 0;
    };

    void setStatusText(std::string_view text) override;
    void setItemText(int controlId, std::string_view text) override;
    void setProgressRange(int lower, int upper) override;
    void setProgressPosition(int position) override;
    void setProgressState(int state) override;
    void stepProgress() override;
    bool runParametersDialog(CaptureParameters& parameters) override;
    void showModalPreview(std::string_view title, const cv::Mat& image, int width, int height) override;
    void postPreview(std::string_view title, const cv::Mat& image) override;
    void closePreviews() override;
    void postCoverage(const ExposureCoverage& coverage) override;

    // Script of the parameters dialog: each run takes the next answer (a record for OK,
    // nullopt for Cancel); with none left it answers OK with the record unchanged.
    void answerParametersDialog(std::optional<CaptureParameters> answer);

    std::vector<std::string> statusHistory() const;
    std::string status() const;
    std::string itemText(int controlId) const;  // empty if never set
    std::vector<ProgressCall> progressCalls() const;
    int progressPosition() const;  // as the control would show it
    int progressState() const;
    std::vector<Preview> modalPreviews() const;
    std::size_t postedPreviews() const;
    std::size_t previewCloses() const;
    std::optional<ExposureCoverage> coverage() const;  // the latest posted
    std::size_t postedCoverages() const;
    int parametersDialogRuns() const;
    void clearHistory();

protected:
    // Hooks for hosts that also print (the console runner); called under no lock.
    virtual void onStatus(std::string_view) {}

private:
    mutable std::mutex mutex_;
    std::vector<std::string> statusHistory_;
    std::map<int, std::string> items_;
    std::vector<ProgressCall> progress_;
    int position_ = 0, state_ = 1, upper_ = 100;
    std::deque<std::optional<CaptureParameters>> answers_;
    int dialogRuns_ = 0;
    std::vector<Preview> modal_;
    std::size_t posted_ = 0, closes_ = 0;
    std::optional<ExposureCoverage> coverage_;
    std::size_t coverages_ = 0;
};
