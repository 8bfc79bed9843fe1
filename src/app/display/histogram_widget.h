#pragma once
// The two histogram pictures: the brightness histogram of a working image on an exposure axis (EV grid,
// labels, the monitor's band and a marker at the exposure under the mouse), and the sample histogram of an
// 8-bit picture as a filled outline. Both draw into a picture of their own size when their content changes
// and only copy it when painted.

#include "transform/histograms/ldr_histogram.h"

#include <QPixmap>
#include <QRect>
#include <QString>
#include <QWidget>

#include <optional>
#include <vector>

namespace qel::image {
class _qoz_histogram;
}

/// The brightness histogram on an exposure axis. Keeps a copy of what it draws, so the histogram it was
/// given may be deleted once `updateHistogram` returned.
class HistogramWidget : public QWidget {
    Q_OBJECT

public:
    /// The height in pixels of the label strip below the plot.
    static constexpr int k_label_strip = 20;
    /// The monitor band every histogram is built with, in EV.
    static constexpr float k_monitor_range = 8.f;

    explicit HistogramWidget(QWidget* parent = nullptr);

    /// Lays the grid out on the current width from now on and fixes the widget's size: the current width
    /// becomes its maximum width, the current height its only height.
    void fixSize();
    /// Shows nothing.
    void clear();
    /// Moves the marker to `ev` (repaints without redrawing the histogram); nothing without a histogram.
    void setMarker(float ev);
    /// Whether the marker is drawn.
    void setMarkerVisible(bool visible);

    /// True while a histogram is shown.
    bool hasHistogram() const { return shown_.has_value(); }
    float markerEv() const { return markerEv_; }
    bool markerVisible() const { return markerVisible_; }
    /// The width the grid is laid out on: the width fixed by `fixSize`, else the current width.
    int plotWidth() const;
    /// The left and right ends of the monitor band, in pixels (0 before a histogram was drawn).
    int blackX() const { return blackX_; }
    int whiteX() const { return whiteX_; }
    /// The EV between two labels in the last drawn grid (1 before one was drawn).
    int labelStep() const { return labelStep_; }
    /// The drawn picture without the marker.
    const QPixmap& cache() const { return cache_; }

    /// One EV label of the drawn grid: its text and the rectangle its text line covers, in widget pixels.
    struct Label {
        QString text;
        QRect rect;
    };
    /// The labels of the last drawn grid: from 0 EV leftwards, then rightwards from the first one above 0 EV
    /// (none without a histogram).
    const std::vector<Label>& labels() const { return labels_; }

public slots:
    /// Shows `histogram` (null shows nothing). The second value is not used.
    void updateHistogram(const qel::image::_qoz_histogram* histogram, float brightness);

protected:
    void resizeEvent(QResizeEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;

private:
    // The values of the shown histogram that drawing reads.
    struct Shown {
        float span = 0.f;
        float whiteOffset = 0.f;
        float zeroOffset = 0.f;
        std::vector<float> bins;
    };

    void rebuildCache();
    void drawGrid(QPainter& painter);
    void drawBins(QPainter& painter);
    void drawMonitorRange(QPainter& painter);
    void drawMarker(QPainter& painter);

    QPixmap cache_;
    std::optional<Shown> shown_;
    int plotWidth_ = -1;
    int blackX_ = 0;
    int whiteX_ = 0;
    int labelStep_ = 1;
    std::vector<Label> labels_;
    float markerEv_ = 0.f;
    bool markerVisible_ = true;
};

/// The sample histogram of an 8-bit picture as a filled outline, or a text saying that none could be made.
/// Keeps a copy of the histogram it was given.
class RGBHistogramWidget : public QWidget {
    Q_OBJECT

public:
    explicit RGBHistogramWidget(QWidget* parent = nullptr);

    bool hasHistogram() const { return histogram_.has_value(); }
    /// The drawn picture.
    const QPixmap& cache() const { return cache_; }

public slots:
    /// Shows `histogram`; the second value is not used.
    void updateHistogram(const qel::image::_ldr_histogram& histogram, float brightness);
    /// Shows nothing.
    void disableHistogram();
    /// Replaces the picture by a text saying that no histogram could be made; shown at the next repaint.
    void drawNoDataText();
    /// Accepted for the wiring of its owners; changes nothing.
    void slotEnableHistogram(bool enable);

protected:
    void resizeEvent(QResizeEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    void rebuildCache();
    void drawBins(QPainter& painter);

    QPixmap cache_;
    std::optional<qel::image::_ldr_histogram> histogram_;
};
