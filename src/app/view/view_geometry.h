#pragma once
// The arithmetic of the image views, kept apart from the widgets and from OpenGL so it can be
// checked on its own: the texture grid, the placement and scroll bars of the scrollable view,
// the navigator's rectangle and the exposure steps of the dynamic-range animation.

#include <QPoint>
#include <QRect>
#include <QVector>

#include <cstddef>
#include <vector>

namespace view_geometry {

/// The texture edge for a driver limit: limit / 4, at most 512. Pass 1024 when the driver
/// gives no answer (which yields 256).
int tileEdgeForMaxTextureSize(int maxTextureSize);

/// The smallest power of two that is at least n (1 for n <= 1).
int nextPowerOfTwo(int n);

/// One cell of the texture grid, in bitmap pixels, with the used part of its power-of-two
/// texture.
struct TextureCell {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
    float extentX = 0.f; ///< width / texture width
    float extentY = 0.f; ///< height / texture height

    /// Whether the cell overlaps the rectangle of inclusive edges.
    bool intersects(int left, int top, int right, int bottom) const
    {
        return left < x + width && x <= right && top < y + height && y <= bottom;
    }
};

/// The cells of a width × height bitmap cut with edge T, row by row from the top. Empty for
/// an empty bitmap or an edge below 1.
std::vector<TextureCell> textureGrid(int width, int height, int edge);

/// Scroll bar of one direction after a layout.
struct BarSetup {
    int maximum = 0;
    int pageStep = 0;
    bool visible = false;
};

/// The state the scrollable view's geometry depends on. N × M is the image size (the virtual
/// size when a stand-in bitmap is shown), V × U the view, P × Q its host widget.
struct ScrollState {
    int imageWidth = 0; ///< N
    int imageHeight = 0; ///< M
    int viewWidth = 0; ///< V
    int viewHeight = 0; ///< U
    int hostWidth = 0; ///< P (0 without a host)
    int hostHeight = 0; ///< Q
    bool hasHost = false;
    float scale = 1.f;
    int scrollX = -1; ///< bar value in screen pixels, -1 while the bar is hidden
    int scrollY = -1;
    int maxX = 0; ///< bar maxima
    int maxY = 0;
};

/// Scale that shows the whole image in the host, at most 1; 0 without a host or image.
float zoomToFitScale(const ScrollState& s);
/// min(host width / w, host height / h), not capped; 0 without a host or for a zero size.
float fitScale(const ScrollState& s, int w, int h);

/// Screen position (from the view's left, or top) of image coordinate 0 along one axis:
/// centred when the image fits, or when the bar sits at half its range; otherwise it follows
/// the bar value with a one-pixel margin. Image pixel p covers start + int(p·s) onwards.
int axisStart(int imageSize, int viewSize, float scale, int barValue, int barMaximum);
/// The image pixel under a view position along one axis: the inverse of axisStart (floor, so
/// positions before the image give negative pixels).
int axisToImage(int position, int imageSize, int viewSize, float scale, int barValue, int barMaximum);

/// Both axes: image coordinate 0 in view coordinates.
QPoint imageStart(const ScrollState& s);
/// The image pixel under a view position.
QPoint mapToImage(const ScrollState& s, QPoint position);
/// Whether a pixel lies inside the N × M image.
bool isInside(const ScrollState& s, QPoint pixel);
/// The visible size: view size / scale, truncated.
QPoint visibleSize(const ScrollState& s);

/// Both bars for the current scale (horizontal first, as the view sets them up).
struct BarsSetup {
    BarSetup horizontal;
    BarSetup vertical;
};
BarsSetup setUpBars(const ScrollState& s);

/// The bar value after a scale change along one axis: half the range when the image just
/// started to overflow, else the value that keeps the view's centre on the same image point;
/// clamped to 0 … maximum.
int rescaledBarValue(int oldValue, int maximum, int imageSize, int viewSize, float scale, float previousScale);

/// One step of a pan drag along one axis: start value + start mouse − mouse, clamped to 0 … maximum.
int panValue(int startValue, int startMouse, int mouse, int maximum);

/// The navigator: the thumbnail (w × h) of a full image (F × G) in a V × U viewport, and the
/// main view's visible area in thumbnail pixels.
struct NavigatorState {
    int thumbWidth = 0; ///< w
    int thumbHeight = 0; ///< h
    int fullWidth = 0; ///< F
    int fullHeight = 0; ///< G
    int viewWidth = 0; ///< V
    int viewHeight = 0; ///< U
    float scale = 0.f; ///< viewport pixels per thumbnail pixel; 0 while there is no thumbnail
    QRect area; ///< visible area in thumbnail pixels (x, y from the top-left, width, height)
    bool dragging = false;
    QPoint dragStartMouse;
    QPoint dragStartArea;

    /// Whether there is anything to map (a thumbnail, a full size and a viewport).
    bool usable() const;
    /// Recomputes the scale after a change of thumbnail or viewport.
    void updateScale();
    /// The thumbnail's top-left corner in the viewport (centred).
    QPoint imageOrigin() const;
    /// The area is smaller than the thumbnail by more than 5 pixels in width or height.
    bool rectangleNeeded() const;
    /// The red rectangle in viewport coordinates from the top-left, clamped to stay inside
    /// the viewport's one-pixel border (left and top at least 1, right at most V − 1, bottom
    /// at most U).
    QRectF rectangle() const;
    /// Takes the main view's visible area (full-image pixels).
    void changeParams(QPoint origin, int width, int height);
    /// A press at a viewport position: starts a drag inside the area (false: nothing to
    /// report), else centres the area on it (true: report).
    bool press(QPoint position);
    /// A move with the left button: true when the area moved and is to be reported.
    bool move(QPoint position);
    /// Keeps the area inside the thumbnail (centred when larger).
    void clampArea();
    /// The area in full-image pixels: origin, width, height.
    void report(QPoint& origin, int& width, int& height) const;
};

/// The exposure list of the dynamic-range animation for limits lo … hi (EV): about one step
/// per 2 EV, the first value, the intermediate ones and the last value twice.
QVector<float> animationSteps(float lo, float hi);

/// One cross-fade frame: out = from·(1 − x) + to·x for every byte, truncated.
void blendBytes(const unsigned char* from, const unsigned char* to, unsigned char* out, std::size_t n, float x);

} // namespace view_geometry
