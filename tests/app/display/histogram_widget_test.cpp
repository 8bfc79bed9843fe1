// The histogram pictures rendered offscreen: the EV grid with its label step and its light 0 EV line, the
// marker drawn over the picture without redrawing it, and the RGB outline with its clipped spikes dropped.

#include "display/histogram_widget.h"

#include "color/colorspace.h"
#include "image/bitmap_image.h"
#include "image/internal_image.h"
#include "support/app_test_support.h"
#include "transform/histograms/ldr_histogram.h"
#include "transform/histograms/qoz_histogram.h"

#include <gtest/gtest.h>

#include <QFontMetrics>
#include <QImage>

#include <algorithm>
#include <memory>

namespace {

constexpr float k_ln2 = 0.693147182f;

// Brightness running from lo to hi EV across the columns.
std::unique_ptr<qel::image::_internal_image> ramp(float lo, float hi)
{
    auto image = std::make_unique<qel::image::_internal_image>(128, 96, -30.f);
    for (int i = 0; i < image->chnb().size(); ++i)
        image->chnb().data()[i] = (lo + static_cast<float>(i % 128) / 127.f * (hi - lo)) * k_ln2;
    return image;
}

// Display white on 0 EV with an 8 EV band (−8 … 0 EV) and an image of +1 … +5 EV: the window, one EV
// beyond both, is −9 … +6 EV, and nothing of the image lies at or below 0 EV.
std::unique_ptr<qel::image::_qoz_histogram> fifteenEvHistogram(int bins)
{
    auto histogram = std::make_unique<qel::image::_qoz_histogram>(*ramp(1.f, 5.f), bins, 0.f, 0.f, 8.f);
    EXPECT_NEAR(histogram->window_span(), 15.f, 0.02f);
    EXPECT_NEAR(histogram->zero_offset(), -6.f, 0.02f);
    return histogram;
}

int grey(QRgb pixel)
{
    return (qRed(pixel) + qGreen(pixel) + qBlue(pixel)) / 3;
}

// The application's look: a dark background (the style sheet's) and the platform's mid-grey dark colour.
void darken(QWidget& widget)
{
    QPalette palette = widget.palette();
    palette.setColor(QPalette::Window, QColor(38, 38, 38));
    palette.setColor(QPalette::Dark, QColor(160, 160, 160));
    widget.setPalette(palette);
}

class HistogramWidgets : public ::testing::Test {
protected:
    void SetUp() override { nvt_app_test::startCore(); }
};

TEST_F(HistogramWidgets, WithoutHistogramOnlyTheBackgroundAndNoMarker)
{
    HistogramWidget widget;
    darken(widget);
    widget.resize(326, 150);
    widget.fixSize();
    widget.clear();
    const QImage picture = widget.cache().toImage();
    const QRgb background = picture.pixel(0, 0);
    for (int y = 0; y < picture.height(); y += 7)
        for (int x = 0; x < picture.width(); x += 7)
            ASSERT_EQ(picture.pixel(x, y), background) << x << "," << y;
    widget.setMarker(3.f);
    EXPECT_EQ(widget.markerEv(), 0.f);
    EXPECT_FALSE(widget.hasHistogram());
}

TEST_F(HistogramWidgets, LabelStepFollowsTheLabelWidth)
{
    // 15 EV on 326 pixels: 21.73 pixels per EV. A label narrower than two EVs gets step 2; one that needs
    // three EVs gets 3, raised to 4; one narrower than a single EV gets 1.
    struct Case {
        int lo, hi; // the accepted label widths for this case
        int step;
    };
    const Case cases[] = { { 1, 21, 1 }, { 22, 43, 2 }, { 44, 65, 4 } };
    const auto histogram = fifteenEvHistogram(326);
    for (const Case& c : cases) {
        HistogramWidget widget;
        darken(widget);
        widget.resize(326, 150);
        widget.fixSize();
        // The pixel size whose "+XX EV" width falls inside the case's range.
        QFont font = widget.font();
        bool found = false;
        for (int size = 4; size < 80 && !found; ++size) {
            font.setPixelSize(size);
            const int width = QFontMetrics(font).horizontalAdvance(QStringLiteral("+XX EV"));
            found = width >= c.lo && width <= c.hi;
        }
        ASSERT_TRUE(found) << "no font size for labels " << c.lo << "-" << c.hi;
        widget.setFont(font);
        widget.updateHistogram(histogram.get(), 0.f);
        EXPECT_EQ(widget.labelStep(), c.step) << c.lo << "-" << c.hi;
    }
}

TEST_F(HistogramWidgets, GridBandAndZeroLine)
{
    HistogramWidget widget;
    darken(widget);
    widget.resize(326, 150);
    widget.fixSize();
    const auto histogram = fifteenEvHistogram(326);
    widget.updateHistogram(histogram.get(), 0.f);
    // Window −9 … +6 EV on 326 pixels: 0 EV and the display white at 326 − 6·326/15 = 195.6, the band's
    // left end 8 EV lower at 195 − 8·21.73 = 21.1.
    EXPECT_EQ(widget.whiteX(), 195);
    EXPECT_EQ(widget.blackX(), 21);

    const QImage picture = widget.cache().toImage();
    auto brightest = [&](int x) {
        int best = 0;
        for (int y = 0; y < 40; ++y) // above the bins of this image
            best = std::max(best, grey(picture.pixel(x, y)));
        return best;
    };
    auto darkest = [&](int x) {
        int best = 255;
        for (int y = 0; y < 40; ++y)
            best = std::min(best, grey(picture.pixel(x, y)));
        return best;
    };
    // Dotted lines: the 0 EV line light grey, the −4 EV line (195 − 4 × 21.7 → 107) darker, each standing
    // out of the plot, whose band is brighter than the rest.
    const int plotInBand = grey(picture.pixel(115, 20));
    const int plotOutside = grey(picture.pixel(200, 20));
    EXPECT_GT(plotInBand, plotOutside + 20);
    EXPECT_GT(brightest(107), plotInBand + 15);
    EXPECT_LE(darkest(107), plotInBand);
    EXPECT_GT(brightest(195), brightest(107) + 20);
    EXPECT_GT(brightest(195), plotOutside + 100);
    // The label strip holds white label text under 0 EV.
    int white = 0;
    for (int y = picture.height() - 16; y < picture.height(); ++y)
        for (int x = 185; x < 206; ++x)
            white += grey(picture.pixel(x, y)) > 240 ? 1 : 0;
    EXPECT_GT(white, 3);
}

// White label text at column x of the drawn picture, below the histogram's outline (which runs along the
// strip's top row where the bins are empty).
bool labelInkAt(const QImage& picture, int x)
{
    for (int y = picture.height() - 16; y < picture.height(); ++y)
        if (grey(picture.pixel(x, y)) > 200)
            return true;
    return false;
}

// Every label is shown whole or not at all: whatever the window, no label text reaches past either
// side, and the text line of each drawn label lies inside the widget (its baseline too, so digits and
// letters are not cut at the bottom). Only a label that would not fit is left out: the leftmost one shown
// lies less than one and a half label spacings from the left edge. Windows of images from −40 … +1 EV to
// 0 … +8 EV.
TEST_F(HistogramWidgets, EveryLabelLiesWhollyInsideTheWidget)
{
    HistogramWidget widget;
    darken(widget);
    widget.resize(326, 150);
    widget.fixSize();
    const QFontMetrics metrics(widget.font());
    for (int lo = -40; lo <= 0; ++lo)
        for (int hi : { 1, 3, 8 }) {
            SCOPED_TRACE(testing::Message() << "image " << lo << " … " << hi << " EV");
            const qel::image::_qoz_histogram histogram(
                *ramp(static_cast<float>(lo), static_cast<float>(hi)), 326, 0.f, 0.f, 8.f);
            widget.updateHistogram(&histogram, 0.f);
            std::vector<HistogramWidget::Label> labels = widget.labels();
            ASSERT_GE(labels.size(), 2u);
            for (const HistogramWidget::Label& label : labels) {
                EXPECT_GE(label.rect.left(), 0) << label.text.toStdString();
                EXPECT_LT(label.rect.right(), widget.width()) << label.text.toStdString();
                EXPECT_GE(label.rect.top(), widget.height() - HistogramWidget::k_label_strip);
                EXPECT_LT(label.rect.top() + metrics.ascent(), widget.height()) << label.text.toStdString();
            }
            std::sort(labels.begin(), labels.end(),
                [](const auto& a, const auto& b) { return a.rect.center().x() < b.rect.center().x(); });
            const int spacing = labels[1].rect.center().x() - labels[0].rect.center().x();
            EXPECT_LE(labels[0].rect.center().x(), spacing * 3 / 2 + 3) << labels[0].text.toStdString();
            const QImage picture = widget.cache().toImage();
            EXPECT_FALSE(labelInkAt(picture, 0));
            EXPECT_FALSE(labelInkAt(picture, picture.width() - 1));
        }
}

TEST_F(HistogramWidgets, MarkerMovesWithoutRedrawingAndCanBeHidden)
{
    HistogramWidget widget;
    darken(widget);
    widget.resize(326, 150);
    widget.fixSize();
    auto histogram = fifteenEvHistogram(326);
    widget.updateHistogram(histogram.get(), 0.f);
    // The widget keeps what it draws: the histogram may go.
    histogram.reset();
    const qint64 key = widget.cache().cacheKey();
    widget.setMarker(2.f);
    EXPECT_EQ(widget.cache().cacheKey(), key);

    // +2 EV lies at 195.6 + 2·21.73 = 239; the mark's tip row is H − 17, its base H − 13.
    const QImage shown = widget.grab().toImage();
    const QImage cache = widget.cache().toImage();
    const int H = widget.height();
    EXPECT_NE(shown.pixel(239, H - 14), cache.pixel(239, H - 14));
    EXPECT_EQ(shown.pixel(250, H - 14), cache.pixel(250, H - 14));

    widget.setMarkerVisible(false);
    EXPECT_EQ(widget.grab().toImage(), cache);
}

std::unique_ptr<qel::image::_bitmap_image_uint8> bitmap(int width, int height)
{
    return std::make_unique<qel::image::_bitmap_image_uint8>(
        std::make_unique<qel::image::_bitmap_image_meta>(width, height, qel::color::_colorspace_sRGB::create(true)));
}

TEST_F(HistogramWidgets, ClippedWhitesAreDroppedAndTheRestFillsThreeQuarters)
{
    // 60 % of the 1200 samples white, the other 480 spread evenly over the greys 100 … 159 (8 each).
    auto picture = bitmap(20, 20);
    const int samples = 20 * 20 * 3;
    for (int i = 0; i < samples; ++i)
        picture->data()[i] = i < samples * 6 / 10 ? 255 : static_cast<unsigned char>(100 + i % 60);
    const qel::image::_ldr_histogram histogram(*picture);

    RGBHistogramWidget widget;
    darken(widget);
    widget.resize(256, 200);
    widget.updateHistogram(histogram, 0.f);
    const QImage drawn = widget.cache().toImage();
    const QRgb background = drawn.pixel(5, 5);
    // The greys, now the tallest bins, reach 0.75 of 200 pixels: their top at y = 50.
    EXPECT_NE(drawn.pixel(120, 53), background);
    EXPECT_EQ(drawn.pixel(120, 46), background);
    EXPECT_EQ(drawn.pixel(90, 150), background);
    // The white spike at the right end is gone, and nothing is drawn beyond the greys.
    for (int x = 162; x < 256; ++x)
        ASSERT_EQ(drawn.pixel(x, 195), background) << x;
    // The outline is filled down to the bottom between the greys.
    EXPECT_NE(drawn.pixel(130, 198), background);
}

TEST_F(HistogramWidgets, NoDataTextAndDisabledHistogram)
{
    RGBHistogramWidget widget;
    darken(widget);
    widget.resize(360, 200);
    widget.drawNoDataText();
    const QImage text = widget.cache().toImage();
    int white = 0;
    for (int y = 0; y < text.height(); ++y)
        for (int x = 0; x < text.width(); ++x)
            white += grey(text.pixel(x, y)) > 240 && text.pixel(x, y) != text.pixel(0, 0) ? 1 : 0;
    EXPECT_GT(white, 20);
    // Nothing outside the text's margins.
    for (int y = 0; y < text.height(); ++y)
        ASSERT_EQ(text.pixel(5, y), text.pixel(0, 0));

    widget.disableHistogram();
    const QImage empty = widget.cache().toImage();
    EXPECT_FALSE(widget.hasHistogram());
    for (int y = 0; y < empty.height(); y += 5)
        for (int x = 0; x < empty.width(); x += 5)
            ASSERT_EQ(empty.pixel(x, y), empty.pixel(0, 0));
}

} // namespace
