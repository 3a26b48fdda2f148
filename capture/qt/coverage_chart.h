// The exposure coverage of the running capture as a bar chart: per exposure, the share
// of pixels clipped black and the share clipped white, and the share of the scene that
// no exposure measures.
#pragma once

#include <QColor>
#include <QWidget>

#include <optional>

#include "exposure_coverage.h"

class CoverageChart : public QWidget {
    Q_OBJECT

public:
    static inline const QColor lowColour{40, 70, 200};      // clipped black
    static inline const QColor highColour{230, 120, 20};    // clipped white
    static inline const QColor unmeasuredColour{200, 30, 30};

    explicit CoverageChart(QWidget* parent = nullptr);

    void setCoverage(ExposureCoverage coverage);  // GUI thread
    const std::optional<ExposureCoverage>& coverage() const { return coverage_; }

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    std::optional<ExposureCoverage> coverage_;  // none before the first capture
};
