/*
 * Works out where the image, its texture tiles, the scroll bars and the navigator's rectangle go,
 * from plain numbers and without drawing. For scrolling, setUpBars() picks the bar ranges,
 * rescaledBarValue() and panValue() pick a value within them, and axisStart() turns that value
 * into the image's position, which axisToImage() inverts for mouse positions. NavigatorState holds
 * its area in thumbnail pixels: changeParams() converts it from full-image pixels, press() and
 * move() shift it, and report() converts it back. Its updateScale() has to run after a size
 * change, before the mouse methods or the rectangle are used.
 */
#include "view/view_geometry.h"

#include <algorithm>
#include <cmath>

namespace view_geometry {

int tileEdgeForMaxTextureSize(int maxTextureSize)
{
    // A limit of 4096 gives min(1024, 512) = 512.
    return std::min(maxTextureSize / 4, 512);
}

int nextPowerOfTwo(int n)
{
    int p = 1;
    // The cap at 2^30 keeps the shift from overflowing int; for a larger n the result is smaller
    // than n. 300 gives 512, and 512 stays 512.
    while (p < n && p < (1 << 30))
        p <<= 1;
    return p;
}

std::vector<TextureCell> textureGrid(int width, int height, int edge)
{
    std::vector<TextureCell> cells;
    if (width <= 0 || height <= 0 || edge < 1)
        return cells;
    // Rounding up gives a partial tile its own cell: 1000 × 600 with edge 512 makes 2 columns and
    // 2 rows. The last cell is 488 × 88 in a 512 × 128 texture, so its extents are 0.953125 and
    // 0.6875.
    const int columns = (width + edge - 1) / edge;
    const int rows = (height + edge - 1) / edge;
    cells.reserve(static_cast<std::size_t>(columns) * rows);
    for (int r = 0; r < rows; ++r) {
        for (int c = 0; c < columns; ++c) {
            TextureCell cell;
            cell.x = c * edge;
            cell.y = r * edge;
            cell.width = std::min(edge, width - cell.x);
            cell.height = std::min(edge, height - cell.y);
            cell.extentX = static_cast<float>(cell.width) / static_cast<float>(nextPowerOfTwo(cell.width));
            cell.extentY = static_cast<float>(cell.height) / static_cast<float>(nextPowerOfTwo(cell.height));
            cells.push_back(cell);
        }
    }
    return cells;
}

float zoomToFitScale(const ScrollState& s)
{
    if (!s.hasHost || s.imageWidth <= 0 || s.imageHeight <= 0)
        return 0.f;
    // Measured against the host rather than the view, so showing a bar does not change the fit.
    // Host 800 × 600 and image 1600 × 900 give min(0.5, 0.667) = 0.5.
    const float fit = std::min(static_cast<float>(s.hostWidth) / static_cast<float>(s.imageWidth),
        static_cast<float>(s.hostHeight) / static_cast<float>(s.imageHeight));
    return std::min(fit, 1.f);
}

float fitScale(const ScrollState& s, int w, int h)
{
    if (!s.hasHost || w <= 0 || h <= 0)
        return 0.f;
    return std::min(static_cast<float>(s.hostWidth) / static_cast<float>(w),
        static_cast<float>(s.hostHeight) / static_cast<float>(h));
}

namespace {

bool centred(int imageSize, int viewSize, float scale, int barValue, int barMaximum)
{
    // A hidden bar (value -1) leaves the image centred even when it overflows by a pixel or two.
    return static_cast<float>(imageSize) * scale <= static_cast<float>(viewSize) || barValue < 0
        || barValue == barMaximum / 2;
}

} // namespace

int axisStart(int imageSize, int viewSize, float scale, int barValue, int barMaximum)
{
    // Take image 1000, view 800, scale 1 and bar maximum 202: the margin is -100. Bar value 0
    // gives -100 + 101 = 1, and 202 gives -100 - 101 = -201, so the image ends at 799. Either end
    // of the range therefore leaves one empty pixel.
    const float extent = static_cast<float>(imageSize) * scale;
    const int margin = static_cast<int>((static_cast<float>(viewSize) - extent) / 2.f);
    if (centred(imageSize, viewSize, scale, barValue, barMaximum))
        return margin;
    return margin
        + static_cast<int>((extent - static_cast<float>(viewSize)) / 2.f - static_cast<float>(barValue) + 1.f);
}

int axisToImage(int position, int imageSize, int viewSize, float scale, int barValue, int barMaximum)
{
    if (!(scale > 0.f))
        return 0;
    const int start = axisStart(imageSize, viewSize, scale, barValue, barMaximum);
    // Truncation would round towards 0 and count positions just before the image as pixel 0: start
    // 10, position 9 and scale 2 give -0.5, which floor turns into -1.
    return static_cast<int>(std::floor(static_cast<float>(position - start) / scale));
}

QPoint imageStart(const ScrollState& s)
{
    return { axisStart(s.imageWidth, s.viewWidth, s.scale, s.scrollX, s.maxX),
        axisStart(s.imageHeight, s.viewHeight, s.scale, s.scrollY, s.maxY) };
}

QPoint mapToImage(const ScrollState& s, QPoint position)
{
    return { axisToImage(position.x(), s.imageWidth, s.viewWidth, s.scale, s.scrollX, s.maxX),
        axisToImage(position.y(), s.imageHeight, s.viewHeight, s.scale, s.scrollY, s.maxY) };
}

bool isInside(const ScrollState& s, QPoint pixel)
{
    return pixel.x() >= 0 && pixel.x() < s.imageWidth && pixel.y() >= 0 && pixel.y() < s.imageHeight;
}

QPoint visibleSize(const ScrollState& s)
{
    if (!(s.scale > 0.f))
        return { 0, 0 };
    return { static_cast<int>(static_cast<float>(s.viewWidth) / s.scale),
        static_cast<int>(static_cast<float>(s.viewHeight) / s.scale) };
}

BarsSetup setUpBars(const ScrollState& s)
{
    BarsSetup bars;
    if (s.imageWidth <= 0 || s.imageHeight <= 0)
        return bars;
    const float n = static_cast<float>(s.imageWidth);
    const float m = static_cast<float>(s.imageHeight);
    // Room for the image: the host less the other bar's 5 pixels when the other direction
    // overflows the host, else the view as it is.
    const bool tallerThanHost = s.scale - 0.00001f > static_cast<float>(s.hostHeight) / m;
    // The small tolerance keeps float rounding at a scale that just fills the host from counting
    // as overflow.
    const bool widerThanHost = s.scale - 0.00001f > static_cast<float>(s.hostWidth) / n;
    const int availableWidth = tallerThanHost ? s.hostWidth - 5 : s.viewWidth;
    const int availableHeight = widerThanHost ? s.hostHeight - 5 : s.viewHeight;
    const float fit = zoomToFitScale(s);
    const auto one = [&](float extent, int available) {
        BarSetup bar;
        // The extra 2 pixels are the one-pixel margins that axisStart() leaves at both ends of the
        // range.
        const float overflow = extent - static_cast<float>(available) + 2.f;
        // An image one pixel too large still gets no bar: 801 in 800 gives 3, 802 gives 4. The
        // test against fit matters when the view is still narrowed by an old bar: at scale 0.5 a
        // 1600 × 600 image in an 800 × 600 host is 800 wide, and a view of 795 would otherwise
        // give an overflow of 7. It compares floats exactly, so the scale must be the unchanged
        // result of zoomToFitScale().
        if (overflow > 3.f && s.scale != fit) {
            bar.maximum = static_cast<int>(overflow);
            bar.pageStep = available;
            bar.visible = true;
        }
        return bar;
    };
    bars.horizontal = one(n * s.scale, availableWidth);
    bars.vertical = one(m * s.scale, availableHeight);
    return bars;
}

int rescaledBarValue(int oldValue, int maximum, int imageSize, int viewSize, float scale, float previousScale)
{
    const float view = static_cast<float>(viewSize);
    const float image = static_cast<float>(imageSize);
    int value = 0;
    // The image fitted before, or had no valid scale, and overflows now, so there is no earlier
    // scroll position to keep.
    if (image * scale > view && (!(previousScale > 0.f) || view > image * previousScale)) {
        value = maximum / 2;
    } else {
        // The old value plus half the view is the centre in old screen pixels. Old value 300, view
        // 800 and a zoom from 1 to 2 give 2 × 700 - 400 = 1000.
        const float kept = (scale / previousScale) * (static_cast<float>(oldValue) + view / 2.f) - view / 2.f;
        // A previous scale of 0 makes the division infinite or not a number, and converting that
        // to int is undefined.
        value = std::isfinite(kept) ? static_cast<int>(kept) : 0;
    }
    // std::clamp needs its upper bound to be at least the lower one, hence the max with 0.
    return std::clamp(value, 0, std::max(maximum, 0));
}

int panValue(int startValue, int startMouse, int mouse, int maximum)
{
    // Dragging left or up raises the value, so the image follows the pointer: start 100 with the
    // mouse going from 400 to 370 gives 130.
    return std::clamp(startValue + startMouse - mouse, 0, std::max(maximum, 0));
}

bool NavigatorState::usable() const
{
    return thumbWidth > 0 && thumbHeight > 0 && fullWidth > 0 && fullHeight > 0 && scale > 0.f;
}

void NavigatorState::updateScale()
{
    if (thumbWidth <= 0 || thumbHeight <= 0 || viewWidth <= 0 || viewHeight <= 0) {
        scale = 0.f;
        return;
    }
    // The smaller ratio keeps the whole thumbnail visible, and small thumbnails are enlarged: 100
    // × 50 in a 200 × 150 viewport gives min(2, 3) = 2, which puts imageOrigin() at (0, 25).
    scale = std::min(static_cast<float>(viewWidth) / static_cast<float>(thumbWidth),
        static_cast<float>(viewHeight) / static_cast<float>(thumbHeight));
}

QPoint NavigatorState::imageOrigin() const
{
    return { static_cast<int>((static_cast<float>(viewWidth) - static_cast<float>(thumbWidth) * scale) / 2.f),
        static_cast<int>((static_cast<float>(viewHeight) - static_cast<float>(thumbHeight) * scale) / 2.f) };
}

bool NavigatorState::rectangleNeeded() const
{
    // For a thumbnail 100 wide, an area 94 wide needs the rectangle, while one of 95 does not.
    return area.width() + 5 < thumbWidth || area.height() + 5 < thumbHeight;
}

QRectF NavigatorState::rectangle() const
{
    const QPoint origin = imageOrigin();
    // The far edges use x + width because QRect::right() is one pixel less. Each edge is clamped
    // on its own, so an area reaching past the thumbnail is cut, not moved.
    const double s = scale;
    double left = area.x() * s + origin.x();
    double right = (area.x() + area.width()) * s + origin.x();
    double top = area.y() * s + origin.y();
    double bottom = (area.y() + area.height()) * s + origin.y();
    left = std::max(left, 1.0);
    right = std::min(right, static_cast<double>(viewWidth - 1));
    top = std::max(top, 1.0);
    bottom = std::min(bottom, static_cast<double>(viewHeight));
    return QRectF(QPointF(left, top), QPointF(right, bottom));
}

void NavigatorState::changeParams(QPoint origin, int width, int height)
{
    if (fullWidth <= 0 || fullHeight <= 0) {
        area = QRect(0, 0, 0, 0);
        return;
    }
    const float w = static_cast<float>(thumbWidth);
    const float h = static_cast<float>(thumbHeight);
    const float f = static_cast<float>(fullWidth);
    const float g = static_cast<float>(fullHeight);
    // The area is not clamped here; the view reports a negative origin when its image has a
    // margin. With full width 4000 and thumbnail width 200, a width of 1000 becomes int(49.95) =
    // 49.
    area = QRect(static_cast<int>(w * static_cast<float>(origin.x()) / f),
        static_cast<int>(h * static_cast<float>(origin.y()) / g),
        static_cast<int>(w * static_cast<float>(width - 1) / f),
        static_cast<int>(h * static_cast<float>(height - 1) / g));
}

bool NavigatorState::press(QPoint position)
{
    if (!usable())
        return false;
    dragStartArea = area.topLeft();
    dragStartMouse = position;
    const float x = static_cast<float>(position.x());
    const float y = static_cast<float>(position.y());
    const float v = static_cast<float>(viewWidth);
    const float u = static_cast<float>(viewHeight);
    // Converts the press to a thumbnail pixel by taking off half the empty room around the
    // thumbnail. The hit test below includes both edges of the area.
    const int px = static_cast<int>(x / scale - (v / scale - static_cast<float>(thumbWidth)) / 2.f);
    const int py = static_cast<int>(y / scale - (u / scale - static_cast<float>(thumbHeight)) / 2.f);
    if (area.x() <= px && px <= area.x() + area.width() && area.y() <= py && py <= area.y() + area.height()) {
        dragging = true;
        return false;
    }
    dragging = false;
    const QPoint origin = imageOrigin();
    const int width = area.width();
    const int height = area.height();
    // Puts the middle of the area under the pointer: at scale 2 with origin 0, a press at 120 and
    // an area 20 wide give 60 - 10 = 50. Since dragging is false, later moves do nothing until a
    // press lands inside the area.
    area.moveTo(static_cast<int>(x / scale - static_cast<float>(width / 2) - static_cast<float>(origin.x()) / scale),
        static_cast<int>(y / scale - static_cast<float>(height / 2) - static_cast<float>(origin.y()) / scale));
    clampArea();
    return true;
}

bool NavigatorState::move(QPoint position)
{
    if (!usable() || !dragging)
        return false;
    // Measured from the press, so clamping in one step does not carry over to the next. At scale
    // 2, a mouse move of 30 shifts an area that started at 10 to 25. The method returns true
    // during a drag even when clamping leaves the area in place.
    const int x = std::max(0,
        static_cast<int>(
            static_cast<float>(position.x() - dragStartMouse.x()) / scale + static_cast<float>(dragStartArea.x())));
    const int y = std::max(0,
        static_cast<int>(
            static_cast<float>(position.y() - dragStartMouse.y()) / scale + static_cast<float>(dragStartArea.y())));
    area.moveTo(x, y);
    clampArea();
    return true;
}

void NavigatorState::clampArea()
{
    int x = std::max(area.x(), 0);
    int y = std::max(area.y(), 0);
    x = std::min(x, thumbWidth - area.width());
    y = std::min(y, thumbHeight - area.height());
    // For an area larger than the thumbnail the limit above is negative and would align the far
    // edges, so centring replaces it: thumbnail 100 and area 140 give -20.
    if (area.width() > thumbWidth)
        x = (thumbWidth - area.width()) / 2;
    if (area.height() > thumbHeight)
        y = (thumbHeight - area.height()) / 2;
    area.moveTo(x, y);
}

void NavigatorState::report(QPoint& origin, int& width, int& height) const
{
    if (thumbWidth <= 0 || thumbHeight <= 0) {
        origin = {};
        width = height = 0;
        return;
    }
    const float w = static_cast<float>(thumbWidth);
    const float h = static_cast<float>(thumbHeight);
    const float f = static_cast<float>(fullWidth);
    const float g = static_cast<float>(fullHeight);
    origin = QPoint(
        static_cast<int>(f * static_cast<float>(area.x()) / w), static_cast<int>(g * static_cast<float>(area.y()) / h));
    // Adds back the pixel that changeParams() took off, but truncation is not undone: the 1000
    // from the example there became 49 and comes back as 980 + 1 = 981.
    width = static_cast<int>(f * static_cast<float>(area.width()) / w + 1.f);
    height = static_cast<int>(g * static_cast<float>(area.height()) / h + 1.f);
}

QVector<float> animationSteps(float lo, float hi)
{
    QVector<float> steps;
    // Rounds half the range to the nearest count: limits -2 and 4 give 3 steps of 2 and the list
    // -2, 0, 2, 4, 4. A range from 0 to just under 1 gives count 0 and the single value lo.
    const int count = static_cast<int>((hi - lo) * 0.5f + 0.5f);
    const float step = count > 0 ? (hi - lo) / static_cast<float>(count) : 1.f;
    steps.append(lo);
    if (count == 0)
        return steps;
    float value = lo;
    for (int i = 0; i < count; ++i) {
        // Repeated addition can leave the last value a rounding error away from hi.
        value += step;
        steps.append(value);
    }
    steps.append(steps.last());
    return steps;
}

void blendBytes(const unsigned char* from, const unsigned char* to, unsigned char* out, std::size_t n, float x)
{
    // x must lie in 0 to 1, or a sum may not fit in a byte. Bytes 100 and 200 at x = 0.25 give 75
    // + 50 = 125. All three buffers need n bytes, and out may be the same buffer as from or to,
    // since each byte is read before it is written.
    const float keep = 1.f - x;
    for (std::size_t i = 0; i < n; ++i)
        out[i] = static_cast<unsigned char>(static_cast<float>(from[i]) * keep + static_cast<float>(to[i]) * x);
}

} // namespace view_geometry
