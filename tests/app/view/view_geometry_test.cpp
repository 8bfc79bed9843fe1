// The arithmetic of the image views: texture grid, placement, bars, navigator and animation
// steps. Expected values are worked by hand from the layout rules (see each table's comment).

#include "view/view_geometry.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

using namespace view_geometry;

TEST(TextureGrid, EdgeFollowsTheDriverLimit)
{
    // limit / 4, at most 512; 1024 stands for "no answer".
    const std::pair<int, int> cases[] = { { 16384, 512 }, { 4096, 512 }, { 2048, 512 }, { 1024, 256 }, { 1200, 300 } };
    for (const auto& [limit, edge] : cases)
        EXPECT_EQ(tileEdgeForMaxTextureSize(limit), edge) << limit;
}

TEST(TextureGrid, OddSizedBitmapIsCutIntoPowerOfTwoCells)
{
    const std::vector<TextureCell> cells = textureGrid(1025, 600, 512);
    ASSERT_EQ(cells.size(), 6u); // 3 columns × 2 rows, row by row
    struct Expected {
        int x, y, w, h;
        float ex, ey;
    };
    // The last column is 1 pixel wide (texture 1, extent 1); the last row 88 high in a 128-high texture.
    const Expected expected[] = { { 0, 0, 512, 512, 1.f, 1.f }, { 512, 0, 512, 512, 1.f, 1.f },
        { 1024, 0, 1, 512, 1.f, 1.f }, { 0, 512, 512, 88, 1.f, 0.6875f }, { 512, 512, 512, 88, 1.f, 0.6875f },
        { 1024, 512, 1, 88, 1.f, 0.6875f } };
    for (std::size_t i = 0; i < cells.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(cells[i].x, expected[i].x);
        EXPECT_EQ(cells[i].y, expected[i].y);
        EXPECT_EQ(cells[i].width, expected[i].w);
        EXPECT_EQ(cells[i].height, expected[i].h);
        EXPECT_EQ(cells[i].extentX, expected[i].ex);
        EXPECT_EQ(cells[i].extentY, expected[i].ey);
    }
    EXPECT_TRUE(textureGrid(0, 600, 512).empty());
    EXPECT_TRUE(textureGrid(10, 10, 0).empty());
    // A rectangle touching one cell's last column selects that cell only (inclusive edges).
    EXPECT_TRUE(cells[0].intersects(511, 0, 511, 0));
    EXPECT_FALSE(cells[1].intersects(511, 0, 511, 0));
}

ScrollState state(int n, int m, int v, int u, float s)
{
    ScrollState st;
    st.imageWidth = n;
    st.imageHeight = m;
    st.viewWidth = v;
    st.viewHeight = u;
    st.hostWidth = v;
    st.hostHeight = u;
    st.hasHost = true;
    st.scale = s;
    return st;
}

TEST(ScrollGeometry, SmallImagesAreCentredAndMappedBack)
{
    struct Case {
        int n, m;
        float s;
        QPoint start; // int((V - N·s) / 2) per axis, for an 800 × 600 view
        QPoint position, pixel;
    };
    const Case cases[] = {
        { 400, 300, 1.f, { 200, 150 }, { 200, 150 }, { 0, 0 } },
        { 400, 300, 1.f, { 200, 150 }, { 199, 149 }, { -1, -1 } }, // the margin is outside
        { 400, 300, 0.5f, { 300, 225 }, { 301, 226 }, { 2, 2 } },
        { 401, 301, 1.f, { 199, 149 }, { 599, 449 }, { 400, 300 } },
        { 300, 200, 2.f, { 100, 100 }, { 99, 99 }, { -1, -1 } }, // enlarged: no rounding into the image
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.n << "x" << c.m << " @" << c.s);
        const ScrollState st = state(c.n, c.m, 800, 600, c.s);
        EXPECT_EQ(imageStart(st), c.start);
        EXPECT_EQ(mapToImage(st, c.position), c.pixel);
        EXPECT_EQ(
            isInside(st, c.pixel), c.pixel.x() >= 0 && c.pixel.y() >= 0 && c.pixel.x() < c.n && c.pixel.y() < c.m);
    }
}

TEST(ScrollGeometry, FitScaleIsCappedAtOneAndZeroWithoutHostOrImage)
{
    EXPECT_FLOAT_EQ(zoomToFitScale(state(2000, 1000, 800, 600, 1.f)), 0.4f);
    EXPECT_FLOAT_EQ(zoomToFitScale(state(400, 300, 800, 600, 1.f)), 1.f);
    EXPECT_FLOAT_EQ(fitScale(state(400, 300, 800, 600, 1.f), 400, 300), 2.f);
    ScrollState orphan = state(400, 300, 800, 600, 1.f);
    orphan.hasHost = false;
    EXPECT_EQ(zoomToFitScale(orphan), 0.f);
    EXPECT_EQ(fitScale(orphan, 400, 300), 0.f);
    EXPECT_EQ(zoomToFitScale(state(0, 300, 800, 600, 1.f)), 0.f);
}

TEST(ScrollGeometry, BarsAppearOnlyForAnOverflowBeyondThreePixels)
{
    struct Case {
        int n, m;
        float s;
        BarSetup h, v;
    };
    // Host and view 800 × 600. Room along one axis: the host less 5 when the other direction
    // overflows the host, else the view; overflow = extent − room + 2; a bar needs more than 3.
    const Case cases[] = {
        { 2000, 1000, 1.f, { 1207, 795, true }, { 407, 595, true } },
        { 802, 500, 1.f, { 4, 800, true }, {} }, // 802 − 800 + 2 = 4
        { 801, 500, 1.f, {}, {} }, // 3: no bar
        { 400, 300, 1.f, {}, {} }, { 2000, 1000, 0.4f, {}, {} }, // the fit scale never shows bars
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.n << "x" << c.m << " @" << c.s);
        const BarsSetup bars = setUpBars(state(c.n, c.m, 800, 600, c.s));
        EXPECT_EQ(bars.horizontal.visible, c.h.visible);
        EXPECT_EQ(bars.horizontal.maximum, c.h.maximum);
        EXPECT_EQ(bars.horizontal.pageStep, c.h.pageStep);
        EXPECT_EQ(bars.vertical.visible, c.v.visible);
        EXPECT_EQ(bars.vertical.maximum, c.v.maximum);
        EXPECT_EQ(bars.vertical.pageStep, c.v.pageStep);
    }
}

TEST(ScrollGeometry, ScrolledImageFollowsTheBarWithAOnePixelMargin)
{
    // 2000 pixels in a 795-pixel view, bar maximum 1207.
    EXPECT_EQ(axisStart(2000, 795, 1.f, 0, 1207), 1);
    EXPECT_EQ(axisStart(2000, 795, 1.f, 1207, 1207), -1205); // last pixel ends at the view's last column
    EXPECT_EQ(axisStart(2000, 795, 1.f, 603, 1207), -602); // half the range: centred
    EXPECT_EQ(axisStart(2000, 795, 1.f, -1, 0), -602); // a hidden bar leaves it centred
    // Mapping is the inverse of drawing: what is drawn at a column is what a click there hits.
    for (int v : { 0, 17, 603, 1207 }) {
        const int start = axisStart(2000, 795, 2.f, v, 1207);
        EXPECT_EQ(axisToImage(start + 2 * 150, 2000, 795, 2.f, v, 1207), 150) << v;
        EXPECT_EQ(axisToImage(start + 2 * 150 + 1, 2000, 795, 2.f, v, 1207), 150) << v;
        EXPECT_EQ(axisToImage(start - 1, 2000, 795, 2.f, v, 1207), -1) << v;
    }
}

TEST(ScrollGeometry, ZoomKeepsTheCentreAndStartsCentred)
{
    // From a fitting scale to an overflowing one: half the range.
    EXPECT_EQ(rescaledBarValue(-1, 202, 1000, 800, 1.f, 0.5f), 101);
    // Zooming further keeps the centre: 2 · (100 + 400) − 400 = 600.
    EXPECT_EQ(rescaledBarValue(100, 2000, 1000, 800, 2.f, 1.f), 600);
    // Clamped to the range.
    EXPECT_EQ(rescaledBarValue(900, 500, 1000, 800, 2.f, 1.f), 500);
    EXPECT_EQ(rescaledBarValue(0, 500, 1000, 800, 0.9f, 1.f), 0);
}

TEST(ScrollGeometry, PanMovesAgainstTheMouseWithinTheRange)
{
    EXPECT_EQ(panValue(100, 500, 540, 300), 60); // 40 pixels right: 40 down
    EXPECT_EQ(panValue(10, 500, 540, 300), 0);
    EXPECT_EQ(panValue(290, 500, 400, 300), 300);
}

NavigatorState navigator()
{
    NavigatorState n;
    n.thumbWidth = 300;
    n.thumbHeight = 200;
    n.fullWidth = 3000;
    n.fullHeight = 2000;
    n.viewWidth = 300;
    n.viewHeight = 200;
    n.updateScale();
    return n;
}

TEST(NavigatorGeometry, AreaFollowsTheMainViewAndHidesWhenItCoversTheThumbnail)
{
    NavigatorState n = navigator();
    ASSERT_FLOAT_EQ(n.scale, 1.f);
    // 300 · 1000 / 3000 = 100, 200 · 500 / 2000 = 50, 300 · 1000 / 3000 = 100, 200 · 600 / 2000 = 60.
    n.changeParams({ 1000, 500 }, 1001, 601);
    EXPECT_EQ(n.area, QRect(100, 50, 100, 60));
    EXPECT_TRUE(n.rectangleNeeded());
    EXPECT_EQ(n.rectangle(), QRectF(QPointF(100, 50), QPointF(200, 110)));

    struct Case {
        int width, height; // visible size in full pixels
        bool needed;
    };
    // Area width int(300 · (W − 1) / 3000), height int(200 · (H − 1) / 2000); hidden while both
    // come within 5 pixels of the thumbnail.
    const Case cases[] = { { 2951, 1951, false }, { 2941, 1951, true }, { 2951, 1941, true }, { 3000, 2000, false } };
    for (const Case& c : cases) {
        n.changeParams({ 0, 0 }, c.width, c.height);
        EXPECT_EQ(n.rectangleNeeded(), c.needed) << c.width << "x" << c.height;
    }
    // The rectangle keeps a one-pixel border at the left and top, and stays in the viewport.
    n.changeParams({ 0, 0 }, 3000, 2000);
    EXPECT_EQ(n.rectangle(), QRectF(QPointF(1, 1), QPointF(299, 199)));
}

TEST(NavigatorGeometry, ClicksCentreTheAreaAndDragsStopAtTheEdge)
{
    NavigatorState n = navigator();
    n.changeParams({ 1000, 500 }, 1001, 601); // area (100, 50) 100 × 60
    struct Case {
        QPoint press;
        QPoint area;
    };
    // Centred on the press (x − 50, y − 30), clamped to 0 … 200 and 0 … 140.
    const Case cases[] = { { { 250, 150 }, { 200, 120 } }, { { 290, 195 }, { 200, 140 } }, { { 10, 5 }, { 0, 0 } } };
    for (const Case& c : cases) {
        n.area.moveTo(100, 50);
        EXPECT_TRUE(n.press(c.press));
        EXPECT_EQ(n.area.topLeft(), c.area) << c.press.x() << "," << c.press.y();
        EXPECT_FALSE(n.dragging);
    }
    n.area.moveTo(200, 120);
    QPoint origin;
    int w = 0, h = 0;
    n.report(origin, w, h);
    EXPECT_EQ(origin, QPoint(2000, 1200));
    EXPECT_EQ(w, 1001);
    EXPECT_EQ(h, 601);

    // A press inside starts a drag and reports nothing; the drag stops at the edges.
    n.area.moveTo(100, 50);
    EXPECT_FALSE(n.press({ 150, 80 }));
    EXPECT_TRUE(n.dragging);
    EXPECT_TRUE(n.move({ 160, 90 }));
    EXPECT_EQ(n.area.topLeft(), QPoint(110, 60));
    EXPECT_TRUE(n.move({ 600, 400 }));
    EXPECT_EQ(n.area.topLeft(), QPoint(200, 140));
    EXPECT_TRUE(n.move({ -400, -400 }));
    EXPECT_EQ(n.area.topLeft(), QPoint(0, 0));
}

TEST(NavigatorGeometry, AnAreaLargerThanTheThumbnailIsCentred)
{
    NavigatorState n = navigator();
    n.area = QRect(40, 40, 320, 210);
    n.clampArea();
    EXPECT_EQ(n.area.topLeft(), QPoint(-10, -5));
}

TEST(NavigatorGeometry, AnEmptyNavigatorIgnoresTheMouse)
{
    NavigatorState n;
    n.viewWidth = 200;
    n.viewHeight = 100;
    n.updateScale();
    EXPECT_EQ(n.scale, 0.f);
    n.changeParams({ 10, 10 }, 100, 100);
    EXPECT_FALSE(n.press({ 50, 50 }));
    EXPECT_FALSE(n.move({ 60, 60 }));
    QPoint origin;
    int w = -1, h = -1;
    n.report(origin, w, h);
    EXPECT_EQ(w, 0);
    EXPECT_EQ(h, 0);
    EXPECT_FALSE(n.rectangleNeeded());
}

TEST(AnimationSteps, AboutOneStepPerTwoEvWithTheLastValueTwice)
{
    struct Case {
        float lo, hi;
        std::vector<float> steps;
    };
    const Case cases[] = {
        { -4.f, 4.f, { -4.f, -2.f, 0.f, 2.f, 4.f, 4.f } }, { 0.f, 0.9f, { 0.f } },
        { 0.f, 1.f, { 0.f, 1.f, 1.f } }, // count int(0.5 + 0.5) = 1
        { 0.f, 0.f, { 0.f } }, { 3.f, -1.f, { 3.f, 3.f } }, // a negative count: the first value twice
    };
    for (const Case& c : cases) {
        const QVector<float> steps = animationSteps(c.lo, c.hi);
        EXPECT_EQ(std::vector<float>(steps.begin(), steps.end()), c.steps) << c.lo << " … " << c.hi;
    }
}

TEST(AnimationSteps, CrossFadeBlendsEveryByteAndTruncates)
{
    const unsigned char from[] = { 0, 200, 255, 0 };
    const unsigned char to[] = { 255, 101, 0, 0 };
    unsigned char out[4] = {};
    blendBytes(from, to, out, 4, 0.5f);
    EXPECT_EQ(std::vector<int>(out, out + 4), (std::vector<int> { 127, 150, 127, 0 })); // 127.5 and 150.5 truncate
    blendBytes(from, to, out, 4, 0.1f);
    EXPECT_EQ(std::vector<int>(out, out + 4), (std::vector<int> { 25, 190, 229, 0 }));
    blendBytes(from, to, out, 4, 1.f);
    EXPECT_EQ(std::vector<int>(out, out + 4), (std::vector<int> { 255, 101, 0, 0 }));
}

} // namespace
