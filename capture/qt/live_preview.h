// The live "Capture" window of a running capture. Worker threads post images; the
// window shows the latest one. Posting never waits for the GUI thread: at most one
// image is pending, a newer one replaces it, and frames in between are dropped.
#pragma once

#include <QImage>
#include <QObject>
#include <QPointer>
#include <QString>

#include <mutex>
#include <optional>

#include <opencv2/core/mat.hpp>

#include "image_view.h"

class LivePreview : public QObject {
    Q_OBJECT

public:
    // The window is created on the first image, as a top-level window of `owner`.
    explicit LivePreview(QWidget* owner);

    // Any thread. Converts `image` on the caller's thread, then hands it over.
    void post(const QString& title, const cv::Mat& image);
    // GUI thread: hides the window and drops a pending image.
    void close();

    ImageView* window() const { return window_; }

private:
    void showPending();  // GUI thread

    QWidget* owner_;
    QPointer<ImageView> window_;
    std::mutex mutex_;  // guards pending_ only; held for a move, never across a call
    struct Pending {
        QString title;
        QImage image;
    };
    std::optional<Pending> pending_;
};
