/*
 * Draws exposure coverage as a bar chart: a legend row, a plot with 0, 50 and 100 percent lines, a
 * black and a white bar for each exposure, one bar for the unmeasured share, and that share as
 * text below. setCoverage stores the data and schedules a repaint; with no coverage, only the grid
 * and a placeholder are drawn.
 */
#include "coverage_chart.h"

#include <QPainter>

#include <algorithm>
#include <cmath>

namespace {

constexpr int margin = 6;

} // namespace

CoverageChart::CoverageChart(QWidget* parent) : QWidget(parent)
{
    // paintEvent fills the whole rect with the base colour first, so Qt need not clear the
    // background.
    setAttribute(Qt::WA_OpaquePaintEvent);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Expanding);
}

QSize CoverageChart::sizeHint() const { return {280, 260}; }

void CoverageChart::setCoverage(ExposureCoverage coverage)
{
    coverage_ = std::move(coverage);
    update();
}

void CoverageChart::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.fillRect(rect(), palette().color(QPalette::Base));
    const QFontMetrics metrics = painter.fontMetrics();
    const int line = metrics.height();
    const int axisWidth = metrics.horizontalAdvance("100% ");  // the percentages left of the bars

    // Legend on top, the unmeasured share as text at the bottom, bars in between.
    int x = margin;
    for (const auto& [colour, name] :
         {std::pair{lowColour, "black"}, {highColour, "white"}, {unmeasuredColour, "none"}}) {
        painter.fillRect(x, margin + 2, line - 4, line - 4, colour);
        x += line;
        painter.setPen(palette().color(QPalette::Text));
        painter.drawText(x, margin + metrics.ascent(), name);
        x += metrics.horizontalAdvance(name) + line;
    }
    // The plot starts two lines down; taking five lines off its height leaves three below it, one
    // for the slot labels and two for the closing text.
    const QRect plot(margin + axisWidth, margin + 2 * line, width() - 2 * margin - axisWidth,
                     height() - 2 * margin - 5 * line);

    painter.setPen(palette().color(QPalette::Mid));
    for (int tick = 0; tick <= 100; tick += 50) {
        const int y = plot.bottom() - tick * plot.height() / 100;
        painter.drawLine(plot.left(), y, plot.right(), y);
        painter.drawText(QRect(margin, y - line / 2, axisWidth - 4, line), Qt::AlignRight | Qt::AlignVCenter,
                         QString::number(tick) + '%');
    }
    painter.setPen(palette().color(QPalette::Text));
    if (!coverage_) {
        painter.drawText(plot, Qt::AlignCenter, "Shown while capturing");
        return;
    }

    // One slot per exposure (its black and white bars side by side), one for "none".
    const auto& exposures = coverage_->exposures;
    const int slotCount = static_cast<int>(exposures.size()) + 1;
    const double slotWidth = static_cast<double>(plot.width()) / slotCount;
    // Two bars together fill 80% of a slot, centred on its middle, and each bar is at least 1
    // pixel wide.
    const int barWidth = std::max(1, static_cast<int>(slotWidth * 0.4));
    auto bar = [&](double left, double share, const QColor& colour) {
        // A share of 0.25 on a 200-pixel plot gives a 50-pixel bar with its top at bottom+1-50, so
        // it ends on the bottom line.
        const int h = static_cast<int>(std::lround(std::clamp(share, 0.0, 1.0) * plot.height()));
        painter.fillRect(QRect(static_cast<int>(left), plot.bottom() + 1 - h, barWidth, h), colour);
    };
    auto label = [&](int index, const QString& text) {
        painter.drawText(QRectF(plot.left() + index * slotWidth, plot.bottom() + 2, slotWidth, line),
                         Qt::AlignHCenter, text);
    };
    // If "e20 " needs 30 pixels and slots are 12 wide, ceil(2.5) is 3, so only e1, e4, e7 and so
    // on are labelled.
    const int labelEvery = static_cast<int>(std::ceil(metrics.horizontalAdvance("e20 ") / slotWidth));  // as fit
    for (int k = 0; k < slotCount - 1; ++k) {
        const double left = plot.left() + k * slotWidth + slotWidth / 2 - barWidth;
        bar(left, exposures[k].low, lowColour);
        bar(left + barWidth, exposures[k].high, highColour);
        if (k % labelEvery == 0)
            label(k, QStringLiteral("e%1").arg(k + 1));
    }
    // The single unmeasured bar is centred in the last slot, half a bar width left of the slot's
    // middle.
    bar(plot.left() + (slotCount - 1) * slotWidth + slotWidth / 2 - barWidth / 2.0, coverage_->unmeasured,
        unmeasuredColour);
    label(slotCount - 1, "none");

    painter.drawText(QRect(margin, plot.bottom() + 2 + line, width() - 2 * margin, 2 * line),
                     Qt::AlignLeft | Qt::TextWordWrap,
                     "Measured by no exposure: " + QString::number(coverage_->unmeasured * 100, 'f', 1) + '%');
}
