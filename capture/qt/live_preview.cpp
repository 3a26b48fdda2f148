/*
 * Passes images from any thread to the GUI thread through one mutex-guarded slot. post converts
 * the image, stores it as the latest, and queues a wake-up only when the slot was empty.
 * showPending empties the slot and shows its image, creating the window on first use. close
 * empties the slot and hides the window.
 */
#include "live_preview.h"

#include <QGuiApplication>
#include <QScreen>

#include "exception_report.h"
#include "image_view.h"
#include "preview_image.h"

LivePreview::LivePreview(QWidget* owner) : QObject(owner), owner_(owner) {}

void LivePreview::post(const QString& title, const cv::Mat& image)
{
    QImage converted = toDisplayImage(image);
    bool wake;
    {
        std::lock_guard lock(mutex_);
        wake = !pending_;  // otherwise a wake-up is already queued and will take this one
        pending_ = Pending{title, std::move(converted)};
    }
    if (wake)
        QMetaObject::invokeMethod(
            this,
            [this] {
                try {
                    showPending();
                } catch (...) {  // never into Qt's event loop
                    reportCaughtException("Could not show the preview");
                }
            },
            Qt::QueuedConnection);
}

void LivePreview::showPending()
{
    std::optional<Pending> next;
    {
        std::lock_guard lock(mutex_);
        // Swapping leaves pending_ empty, so the next post queues a fresh wake-up.
        next.swap(pending_);
    }
    if (!next)
        return;  // closed meanwhile
    // window_ is a QPointer: if the window was destroyed it reads null, and a new one is made.
    if (!window_) {
        window_ = new ImageView(owner_, Qt::Window);
        QSize size = next->image.isNull() ? QSize(640, 360) : next->image.size();
        // A camera frame may be larger than the screen: start at most 2/3 of it.
        const QScreen* screen = QGuiApplication::primaryScreen();
        // E.g. a 1920x1080 available area gives a 1280x720 limit; a 4096x2160 frame then opens at
        // 1280x675.
        const QSize limit = screen ? screen->availableSize() * 2 / 3 : QSize();
        if (!limit.isEmpty() && (size.width() > limit.width() || size.height() > limit.height()))
            size = size.scaled(limit, Qt::KeepAspectRatio);
        window_->resize(size);
    }
    window_->setWindowTitle(next->title);
    window_->setImage(std::move(next->image));
    window_->show();
}

void LivePreview::close()
{
    {
        std::lock_guard lock(mutex_);
        pending_.reset();
    }
    if (window_)
        window_->hide();
}
