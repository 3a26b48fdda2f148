/*
 * Paints the application icon at 16, 32, 48 and 64 pixels into one QIcon, each size drawn from the
 * same 32-unit design.
 */
#include "app_icon.h"

#include <QPainter>
#include <QPixmap>

namespace {

// Three exposures of rising brightness behind a lens: an HDR camera.
QPixmap drawIcon(int side)
{
    QPixmap pixmap(side, side);
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    // One design unit in pixels: at side 64, s is 2, so the 30-unit body spans 60 pixels.
    const qreal s = side / 32.0;
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(38, 50, 72));
    p.drawRoundedRect(QRectF(1 * s, 6 * s, 30 * s, 21 * s), 4 * s, 4 * s);
    const QColor exposures[] = {QColor(70, 90, 130), QColor(140, 160, 200), QColor(235, 240, 250)};
    for (int i = 0; i < 3; ++i) {
        p.setBrush(exposures[i]);
        // Each bar sits 3 units further right and 1 unit lower, and is 2 units shorter: heights
        // 15, 13 and 11.
        p.drawRect(QRectF((4 + 3 * i) * s, (9 + i) * s, 5 * s, (15 - 2 * i) * s));
    }
    p.setBrush(QColor(20, 24, 32));
    p.drawEllipse(QPointF(22 * s, 16.5 * s), 7 * s, 7 * s);
    p.setBrush(QColor(255, 196, 64));
    p.drawEllipse(QPointF(22 * s, 16.5 * s), 3.5 * s, 3.5 * s);
    return pixmap;
}

} // namespace

QIcon applicationIcon()
{
    QIcon icon;
    for (int side : {16, 32, 48, 64})
        icon.addPixmap(drawIcon(side));
    return icon;
}
