/*
 * Stores one image and repaints after each change, drawing it centred on black and scaled to fit.
 */
#include "image_view.h"

#include <QPainter>

ImageView::ImageView(QWidget* parent, Qt::WindowFlags flags) : QWidget(parent, flags)
{
    setAttribute(Qt::WA_OpaquePaintEvent);
    setMinimumSize(64, 36);
}

void ImageView::setImage(QImage image)
{
    image_ = std::move(image);
    update();
}

void ImageView::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.fillRect(rect(), Qt::black);
    if (image_.isNull())
        return;
    // E.g. a 1920x1080 image in a 400x300 widget scales to 400x225, then is centred vertically.
    QRect target(QPoint(), image_.size().scaled(size(), Qt::KeepAspectRatio));
    target.moveCenter(rect().center());
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.drawImage(target, image_);
}
