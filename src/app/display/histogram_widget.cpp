/*
 * Paints two histogram widgets, each from a cached pixmap that is rebuilt when its data or size
 * changes and copied to the screen on every paint. HistogramWidget copies the numbers it needs
 * from a histogram, then draws the EV grid, the curve and the monitor band into the cache; its
 * marker is painted on top, so moving it costs no rebuild. The grid and the marker share one
 * mapping: an EV value e lies at W + W · zero offset / span + e · W / span. RGBHistogramWidget
 * keeps a copy of its histogram and draws it as a filled shape, scaled to its tallest bin.
 */
#include "display/histogram_widget.h"

#include "transform/histograms/qoz_histogram.h"

#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPolygonF>
#include <QStyleOptionFocusRect>

#include <algorithm>
#include <cmath>

namespace {

// The style's focus frame over the whole widget, on the palette's dark colour.
void drawFocusFrame(QWidget* widget, QPainter& painter)
{
    QStyleOptionFocusRect option;
    option.initFrom(widget);
    option.backgroundColor = widget->palette().color(QPalette::Dark);
    widget->style()->drawPrimitive(QStyle::PE_FrameFocusRect, &option, &painter, widget);
}

// A new picture of the widget's size filled with its background.
QPixmap background(const QWidget* widget)
{
    // At least one pixel, because a painter cannot be opened on the null pixmap an empty size
    // would give.
    QPixmap pixmap(widget->size().expandedTo(QSize(1, 1)));
    pixmap.fill(widget->palette().color(widget->backgroundRole()));
    return pixmap;
}

} // namespace

// ---- HistogramWidget -----------------------------------------------------------------------------------

HistogramWidget::HistogramWidget(QWidget* parent)
    : QWidget(parent)
{
    setFocusPolicy(Qt::StrongFocus);
    setAttribute(Qt::WA_Hover);
}

// A negative plotWidth_ means that fixSize() has not run yet; the plot then follows the widget's
// width.
int HistogramWidget::plotWidth() const
{
    return plotWidth_ >= 0 ? plotWidth_ : width();
}

// Call it once the widget has its final size. The height is fixed both ways but the width only
// upwards, so a layout may still make the widget narrower while the plot keeps its scale.
void HistogramWidget::fixSize()
{
    plotWidth_ = width();
    blackX_ = whiteX_ = 0;
    setMaximumWidth(width());
    setMinimumHeight(height());
    setMaximumHeight(height());
}

// Copies the values and the bins, so the caller may delete the histogram afterwards.
void HistogramWidget::updateHistogram(const qel::image::_qoz_histogram* histogram, float)
{
    if (histogram)
        shown_ = Shown { histogram->window_span(), histogram->white_offset(), histogram->zero_offset(),
            histogram->bins() };
    else
        shown_.reset();
    // drawGrid() may return before it sets the band's edges; equal edges make drawMonitorRange()
    // leave the band out instead of showing that of the previous histogram.
    blackX_ = whiteX_ = 0;
    rebuildCache();
}

void HistogramWidget::clear()
{
    updateHistogram(nullptr, 0.f);
}

void HistogramWidget::setMarker(float ev)
{
    if (!shown_)
        return;
    markerEv_ = ev;
    update();
}

void HistogramWidget::setMarkerVisible(bool visible)
{
    markerVisible_ = visible;
}

void HistogramWidget::resizeEvent(QResizeEvent*)
{
    rebuildCache();
}

void HistogramWidget::mouseMoveEvent(QMouseEvent* event)
{
    // Moves over the histogram are not the parent's.
    event->accept();
}

void HistogramWidget::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.drawPixmap(0, 0, cache_);
    if (markerVisible_ && shown_)
        drawMarker(painter);
    if (hasFocus())
        drawFocusFrame(this, painter);
}

// The order matters: drawGrid() computes blackX_ and whiteX_, which drawMonitorRange() needs, and
// the latter tints what is already in the picture, so it comes last.
void HistogramWidget::rebuildCache()
{
    cache_ = background(this);
    labels_.clear();
    {
        // The inner scope closes the painter before the pixmap is used for painting the widget.
        QPainter painter(&cache_);
        painter.setFont(font());
        if (shown_) {
            drawGrid(painter);
            drawBins(painter);
            drawMonitorRange(painter);
        }
    }
    update();
}

void HistogramWidget::drawGrid(QPainter& painter)
{
    const float span = shown_->span;
    if (!std::isfinite(span) || !std::isfinite(shown_->whiteOffset) || span <= 0.f)
        return;
    const int W = plotWidth();
    const int H = height();
    const int baseline = H - k_label_strip;
    // Pixels per EV. With a width of 326, a span of 16 and a zero offset of -8, p is 20.375 and 0
    // EV falls at x = 163.
    const float p = static_cast<float>(W) / span;
    whiteX_ = static_cast<int>(W + W * shown_->whiteOffset / span);
    blackX_ = static_cast<int>(whiteX_ - k_monitor_range * p);
    const float zeroX = W + W * shown_->zeroOffset / span;
    // Beyond this limit the conversion to int could overflow, and the lines would be far outside
    // the plot.
    if (!std::isfinite(zeroX) || std::fabs(zeroX) > 1e7f)
        return;
    const int x0 = static_cast<int>(zeroX);

    // The label step: the smallest whole EV count whose width holds the widest label, even above 1.
    const int labelWidth = painter.fontMetrics().horizontalAdvance(QStringLiteral("+XX EV"));
    int k = 1;
    bool found = false;
    // With p = 20.375 and a label 60 pixels wide, step 3 is the first that fits (61.1), and the
    // rounding to even below makes it 4. If no step below the span fits, every EV gets a label.
    for (int step = 1; static_cast<float>(step) < span; ++step)
        if (static_cast<float>(step) * p > static_cast<float>(labelWidth)) {
            k = step;
            found = true;
            break;
        }
    if (!found)
        k = 1;
    if (k > 1 && k % 2 != 0)
        ++k;
    labelStep_ = k;
    const float labelSpacing = static_cast<float>(k) * p;
    const int boxWidth = static_cast<int>(labelSpacing);

    const QColor dark = palette().color(QPalette::Dark).darker(200);
    const QPen zeroPen(QColor(192, 192, 192), 1, Qt::DotLine);
    const QPen linePen(dark, 1, Qt::DotLine);
    auto label = [&](int centre, int ev) {
        const QString text = QStringLiteral("%1 EV").arg(ev);
        const QRect box(centre - boxWidth / 2, H - 16, boxWidth, 19);
        // A label that would reach past either side is left out rather than shown cut: both its box and its
        // text (wider than the box when a label needs more digits than "+XX") must lie inside.
        const QRect covered = painter.boundingRect(box, Qt::AlignCenter, text);
        if (box.left() < 0 || centre + boxWidth / 2 > width() || covered.left() < 0 || covered.right() >= width())
            return;
        painter.setPen(Qt::white);
        painter.drawText(box, Qt::AlignCenter, text);
        labels_.push_back({ text, covered });
    };

    // From 0 EV to the left.
    int x = x0;
    int labelX = x0;
    // The line count ends the loop where x no longer moves: with p = 0.5, truncation turns 0 - 0.5
    // back into 0. The remainder of a negative n is zero at multiples of k too, so the same test
    // serves both directions.
    for (int n = 0, lines = 0; x >= 0 && lines <= W + 1; --n, ++lines) {
        painter.setPen(n == 0 ? zeroPen : linePen);
        painter.drawLine(x, 0, x, baseline);
        if (n == 0 || n % k == 0) {
            label(labelX, n);
            labelX = static_cast<int>(labelX - labelSpacing);
        }
        x = static_cast<int>(x - p);
    }
    // From +1 EV to the right.
    x = static_cast<int>(x0 + p);
    // Labels advance by their own spacing, and each step is truncated. From 163, four lines of
    // 20.375 reach 243, while one label step of 81.5 reaches 244, so a label may sit a pixel or so
    // off its line.
    labelX = static_cast<int>(x0 + labelSpacing);
    for (int n = 1, lines = 0; x <= width() && lines <= W + 1; ++n, ++lines) {
        painter.setPen(linePen);
        painter.drawLine(x, 0, x, baseline);
        if (n % k == 0) {
            label(labelX, n);
            labelX = static_cast<int>(labelX + labelSpacing);
        }
        x = static_cast<int>(x + p);
    }
}

void HistogramWidget::drawBins(QPainter& painter)
{
    const std::vector<float>& bins = shown_->bins;
    if (bins.empty())
        return;
    const double plot = height() - k_label_strip;
    const double count = static_cast<double>(bins.size());
    QPolygonF outline;
    outline.reserve(static_cast<qsizetype>(bins.size()) + 1);
    // The outline starts on the baseline at the left edge. Bins spread over the width, bin i at i
    // · width / count, and values above 1 are held at the top: with a plot height of 100, a bin of
    // 0.25 lies at y = 75.
    outline << QPointF(0., plot);
    for (std::size_t i = 0; i < bins.size(); ++i)
        outline << QPointF(
            static_cast<double>(i) * width() / count, plot * (1. - std::min(static_cast<double>(bins[i]), 1.)));
    painter.setPen(QPen(palette().color(QPalette::Dark).lighter(150), 1));
    painter.drawPolyline(outline);
}

void HistogramWidget::drawMonitorRange(QPainter& painter)
{
    painter.save();
    painter.setPen(Qt::NoPen);
    painter.setRenderHint(QPainter::Antialiasing);
    // The whole plot darkened, then the band the monitor shows brightened again.
    painter.setCompositionMode(QPainter::CompositionMode_Multiply);
    painter.fillRect(QRect(QPoint(0, 0), QPoint(width() - 1, height() - 18)), QColor(71, 71, 71, 50));
    // A rectangle made from two points includes both, hence the - 1: the column at whiteX_ stays
    // outside the band.
    if (whiteX_ > blackX_) {
        painter.setCompositionMode(QPainter::CompositionMode_Plus);
        painter.fillRect(QRect(QPoint(blackX_, 0), QPoint(whiteX_ - 1, height() - 18)), QColor(225, 225, 225, 70));
    }
    painter.restore();
}

void HistogramWidget::drawMarker(QPainter& painter)
{
    const float span = shown_->span;
    if (!std::isfinite(span) || span <= 0.f)
        return;
    const float W = static_cast<float>(plotWidth());
    // The same mapping as the grid, applied to the copied values. In the example of drawGrid(),
    // the -20 EV the panel sends for a black pixel lands at -244, left of the widget, and no
    // marker is seen.
    const float position = W + W * shown_->zeroOffset / span + (W / span) * markerEv_;
    if (!std::isfinite(position) || std::fabs(position) > 1e7f)
        return;
    const int x = static_cast<int>(position);
    const int H = height();
    const QPoint corners[3] = { QPoint(x - 4, H - 13), QPoint(x, H - 17), QPoint(x + 4, H - 13) };
    painter.save();
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(255, 255, 255, 100));
    painter.drawPolygon(corners, 3);
    painter.restore();
}

// ---- RGBHistogramWidget --------------------------------------------------------------------------------

RGBHistogramWidget::RGBHistogramWidget(QWidget* parent)
    : QWidget(parent)
{
}

void RGBHistogramWidget::updateHistogram(const qel::image::_ldr_histogram& histogram, float)
{
    // The widget works on its own copy, because drawBins() calls clip_peaks() on it.
    histogram_ = histogram;
    rebuildCache();
}

void RGBHistogramWidget::disableHistogram()
{
    histogram_.reset();
    rebuildCache();
}

void RGBHistogramWidget::drawNoDataText()
{
    // The message replaces the cached picture and lasts until the next rebuildCache().
    cache_ = background(this);
    QPainter painter(&cache_);
    painter.setFont(font());
    painter.setPen(Qt::white);
    painter.drawText(QRect(10, 0, std::max(0, width() - 20), height()), Qt::AlignCenter | Qt::TextWordWrap,
        tr("Unable to generate histogram for selected image"));
}

void RGBHistogramWidget::slotEnableHistogram(bool) { }

void RGBHistogramWidget::resizeEvent(QResizeEvent*)
{
    rebuildCache();
}

void RGBHistogramWidget::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.drawPixmap(0, 0, cache_);
    if (hasFocus())
        drawFocusFrame(this, painter);
}

void RGBHistogramWidget::rebuildCache()
{
    cache_ = background(this);
    if (histogram_) {
        QPainter painter(&cache_);
        drawBins(painter);
    }
    update();
}

void RGBHistogramWidget::drawBins(QPainter& painter)
{
    const int count = width();
    if (count <= 0)
        return;
    const QColor colour = palette().color(QPalette::Dark).lighter(150);
    painter.setPen(QPen(colour, 1));
    painter.setBrush(colour);

    histogram_->clip_peaks();
    std::vector<float> bins(static_cast<std::size_t>(count));
    // One bin for each pixel column, so an index into bins is also an x position.
    histogram_->resample(bins);
    // Drops faint tails, so that the search for the first and last filled column finds the visible
    // part.
    for (float& bin : bins)
        if (bin < 0.01f)
            bin = 0.f;
    // Spikes of clipped blacks and whites at either end would flatten the rest.
    const int edge = static_cast<int>(count * 0.05);
    // Looks at a twentieth of the columns on each side: 10 of 200, and none when the widget is
    // narrower than 20 pixels.
    for (int i = 0; i < edge; ++i) {
        if (bins[i] > 0.98f)
            bins[i] = 0.f;
        if (bins[count - 1 - i] > 0.98f)
            bins[count - 1 - i] = 0.f;
    }
    // Stops when nothing is left to draw. This also guarantees a filled bin for the two searches
    // below, which have no bounds check and would otherwise leave the vector.
    const float largest = *std::max_element(bins.begin(), bins.end());
    if (!(largest > 0.f))
        return;
    // The tallest bin reaches three quarters of the height: with a largest value of 0.6, a bin of
    // 0.3 becomes 0.375.
    for (float& bin : bins)
        bin = bin / largest * 0.75f;

    int first = 0;
    while (bins[first] == 0.f)
        ++first;
    int last = count - 1;
    while (bins[last] == 0.f)
        --last;
    // Takes in one empty column on each side where there is one, so the shape slopes down to the
    // bottom: filled columns 20 to 150 of 200 are drawn from 19 to 151.
    const int left = first > 0 ? first - 1 : 0;
    const int right = last < count - 1 ? last + 1 : count - 1;

    const double H = height();
    QPainterPath path;
    path.moveTo(left, H - 1.);
    path.lineTo(left, H - H * bins[left]);
    for (int j = left; j <= right; ++j)
        path.lineTo(j, H - H * std::min(static_cast<double>(bins[j]), 1.));
    path.lineTo(right, H - 1.);
    path.closeSubpath();
    painter.drawPath(path);
}
