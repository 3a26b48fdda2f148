// The station's main window: the five operations, the "Capture Setup Info" and
// "Details" fields, the status bar with its progress bar, the About box, and the
// previews. It is the dialog core's host: the core runs the operations and shows
// its results through the StationHost calls below.
#pragma once

#include <QDialog>

#include "station_host.h"

class CoverageChart;
class Kelmora_CaptureDlg;
class ImageView;
class LivePreview;
class QLabel;
class QProgressBar;

class StationWindow : public QDialog, public StationHost {
    Q_OBJECT

public:
    explicit StationWindow(QWidget* parent = nullptr);
    ~StationWindow() override;

    // Routes the five buttons to the core's click handlers. GUI thread; `dlg` must
    // outlive the window's event processing.
    void connectHandlers(Kelmora_CaptureDlg& dlg);

    // Texts and progress: any thread. On the GUI thread they apply at once (the status
    // repaints even while a handler keeps the event loop busy); from another thread
    // they are posted and the caller never waits.
    void setStatusText(std::string_view text) override;
    void setItemText(int controlId, std::string_view text) override;
    void setProgressRange(int lower, int upper) override;
    void setProgressPosition(int position) override;
    void setProgressState(int state) override;
    void stepProgress() override;

    // Modal windows: GUI thread only (the operations run there).
    bool runParametersDialog(CaptureParameters& parameters) override;
    void showModalPreview(std::string_view title, const cv::Mat& image, int width, int height) override;

    // The live preview: any thread, never waits.
    void postPreview(std::string_view title, const cv::Mat& image) override;
    void closePreviews() override;
    // The coverage chart and the exposure ratios under it: any thread, never waits.
    void postCoverage(const ExposureCoverage& coverage) override;

    // The live preview window once an image has been shown, else null.
    ImageView* livePreviewWindow() const;

private:
    template <class Change>
    void onGuiThread(Change&& change);
    void showAbout();

    QLabel* status_;
    QProgressBar* progress_;
    LivePreview* live_;
    CoverageChart* coverage_;
    QLabel* ratios_;
};
