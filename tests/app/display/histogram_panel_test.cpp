// The histogram panel: its form and buttons, the image range, and the readouts of the pixel under the mouse
// (percentages and numbers, brightness in EV, hue, "N/A" outside the image or without a state).

#include "display/histogram_panel.h"

#include "base/nvt_core_lib.h"
#include "display/bitmap_image_rgb32.h"
#include "display/current_image_ex.h"
#include "display/histogram_widget.h"
#include "display/historic_image.h"
#include "display/image_converter.h"
#include "image/internal_image.h"
#include "runtime/task_controller.h"
#include "support/app_test_support.h"
#include "transform/histograms/qoz_histogram.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QLabel>
#include <QPushButton>
#include <QSettings>
#include <QToolButton>

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <numbers>

namespace {

// Drives a HistogramPanel through direct slot calls and compares its texts, buttons and marker
// with values worked out by hand. Data reaches the panel in two ways: a test hands it a histogram,
// and slotUpdateRGB makes the panel emit queries that an attached FakeDocument answers by filling
// in the signals' reference arguments. The helper state() supplies the pictures behind those
// answers, with one pixel whose brightness, hue and display bytes are chosen. A test therefore
// attaches the document and fills its sets before moving the mouse, and needs the core and the
// monitor profile that the fixture sets up.
constexpr float k_ln2 = 0.693147182f;

// A 4 × 3 state; pixel (1, 1) has the brightness `ev`, chroma radius 0.3 at hue `hueDegrees`, and display
// bytes (r, g, b). The display bitmap is written directly, so the bytes do not depend on the monitor.
std::unique_ptr<HistoricImage> state(float ev, float hueDegrees, unsigned char r, unsigned char g, unsigned char b)
{
    auto image = std::make_unique<qel::image::_internal_image>(4, 3, -30.f);
    // All three planes of the 4 × 3 = 12 pixels start at zero, so that only the pixel written
    // below stands out.
    for (int i = 0; i < 12; ++i) {
        image->chnb().data()[i] = 0.f;
        image->chne().data()[i] = 0.f;
        image->chnf().data()[i] = 0.f;
    }
    // The image's ownership moves into the state here, so the working image is fetched again from
    // the state before it is written.
    auto made = HistoricImage::adopt(std::move(image), qel::dummy_task_controller, BitmapImageRgb32::k_order_rgb);
    qel::image::_internal_image* working = HistoricImage::get_image(made.get());
    const float hue = hueDegrees * std::numbers::pi_v<float> / 180.f;
    // Index 5 is pixel (1, 1): 1 · 4 + 1. The plane holds natural logarithms, so 1.5 EV is stored
    // as 1.5 · 0.693 = 1.04.
    working->chnb().data()[5] = ev * k_ln2;
    // The two colour planes take the hue and radius as Cartesian coordinates: −30° gives about
    // 0.26 here and −0.15 in the next plane, an angle the panel has to show as 330.0.
    working->chne().data()[5] = 0.3f * std::cos(hue);
    working->chnf().data()[5] = 0.3f * std::sin(hue);
    BitmapImageRgb32* bitmap = HistoricImage::get_rgb_image(made.get());
    // Four bytes per pixel and rows without padding: the pixel starts at byte (1 · 4 + 1) · 4 =
    // 20. Its fourth byte is left as it is.
    unsigned char* pixel = BitmapImageRgb32::getData(bitmap) + (1 * 4 + 1) * 4;
    // The order is asked of the bitmap itself, so red and blue land in the right bytes whichever
    // of the two orders it holds.
    const bool rgb = bitmap->getPixelOrder() == BitmapImageRgb32::k_order_rgb;
    pixel[0] = rgb ? r : b;
    pixel[1] = g;
    pixel[2] = rgb ? b : r;
    return made;
}

// Answers the panel's queries like a document list holding one document: its state goes into slot `kind` of
// the source set and, when given, of the processed set.
struct FakeDocument {
    bool open = true;
    bool preview = false;
    // Used both by the setters, as the slot to fill, and by the answer to the panel. Changing it
    // after a setter has run points the panel at a slot that was not filled.
    enumImageType kind = IMAGE_SCREEN_SIZE;
    CurrentImageExPointer sourceSet = CurrentImageExPointer::create();
    // Null until setProcessed runs, which stands for a document without a processed set; an empty
    // set is a different case and is tested separately.
    CurrentImageExPointer processedSet;
    // Starts at −2 because the panel passes in −1: a value still at −2 proves that the kind was
    // not asked for.
    int askedKind = -2;

    void setSource(std::unique_ptr<HistoricImage> state) { sourceSet->set_image(kind, state.release()); }
    // Starts a fresh set on each call, so no state from an earlier call remains in another slot.
    void setProcessed(std::unique_ptr<HistoricImage> state)
    {
        processedSet = CurrentImageExPointer::create();
        processedSet->set_image(kind, state.release());
    }

    // The lambdas keep `this`, so the document must stay in place for as long as the panel sends
    // queries. The panel is the context object, which ends the connections when it is destroyed.
    void attach(HistogramPanel& panel)
    {
        QObject::connect(&panel, &HistogramPanel::signalGetImageTypeMode, &panel, [this](enumImageType& k) {
            // The incoming value has to be recorded before the answer overwrites it.
            askedKind = k;
            k = kind;
        });
        QObject::connect(&panel, &HistogramPanel::signalGetImageSets, &panel,
            [this](CurrentImageExPointer& s, CurrentImageExPointer& p, bool& previewOn) {
                // A closed document leaves the arguments untouched, so the panel sees the values
                // it passed in itself.
                if (!open)
                    return;
                s = sourceSet;
                p = processedSet;
                previewOn = preview;
            });
    }
};

class HistogramPanels : public ::testing::Test {
protected:
    void SetUp() override
    {
        nvt_app_test::startCore();
        // Settings outlive a test: the RGBValues entry written by one of them would otherwise turn
        // the percentages expected by others into numbers.
        nvt_app_test::clearSettings();
        ASSERT_TRUE(
            NVTCoreLib::instance()->imageConverter()->setProfile(nvt_app_test::dataPath("icc/colord-sRGB.icc")));
    }

    // The order matters to callers: mid(0, 3) picks red, green and blue, and unavailable() must
    // have as many entries.
    static QStringList readouts(const HistogramPanel& panel)
    {
        return { panel.textR(), panel.textG(), panel.textB(), panel.textBrightness(), panel.textChroma(),
            panel.textHue() };
    }
    static QStringList unavailable() { return QStringList(6, QStringLiteral("N/A")); }
};

TEST_F(HistogramPanels, FormButtonsAndThresholdSettings)
{
    // Both thresholds are switched on before the panel exists, because it is the constructor that
    // has to reset them.
    QSettings().setValue(QStringLiteral("Settings/Threshold/dark"), true);
    QSettings().setValue(QStringLiteral("Settings/Threshold/light"), true);
    HistogramPanel panel;
    EXPECT_FALSE(QSettings().value(QStringLiteral("Settings/Threshold/dark")).toBool());
    EXPECT_FALSE(QSettings().value(QStringLiteral("Settings/Threshold/light")).toBool());
    // A missing key also reads as false, so this tells a stored false from a removed entry.
    EXPECT_TRUE(QSettings().contains(QStringLiteral("Settings/Threshold/dark")));

    EXPECT_EQ(panel.histogramWidget()->plotWidth(), 326);
    EXPECT_EQ(panel.histogramWidget()->size(), QSize(326, 150));
    EXPECT_EQ(panel.darkThresholdButton()->text(), QStringLiteral("S"));
    // The button covers columns 300 … 324 of the 326 pixel plot, in the plot's own coordinates
    // since the plot is its parent.
    EXPECT_EQ(panel.lightThresholdButton()->geometry(), QRect(300, 0, 25, 19));
    EXPECT_EQ(panel.darkThresholdButton()->parentWidget(), panel.histogramWidget());
    EXPECT_EQ(panel.findChild<QLabel*>(QStringLiteral("valueImageRange"))->text(), QStringLiteral("N/A"));
    EXPECT_EQ(panel.playButton()->toolTip(), QStringLiteral("Play dynamic range animation"));

    // Both animation buttons hidden until an animation starts; then they swap.
    EXPECT_TRUE(panel.playButton()->isHidden());
    // isHidden() is used because the panel is never shown here: isVisible() would be false for
    // every child, whatever its own state.
    EXPECT_TRUE(panel.stopButton()->isHidden());
    panel.slotPlayClicked();
    EXPECT_TRUE(panel.playButton()->isHidden());
    EXPECT_FALSE(panel.stopButton()->isHidden());
    // A real click, unlike the direct slot call above, also checks that the button is connected.
    panel.stopButton()->click();
    EXPECT_FALSE(panel.playButton()->isHidden());
    EXPECT_TRUE(panel.stopButton()->isHidden());

    // Disabling switches the buttons off and leaves the histogram and readouts alone.
    panel.slotEnableHistogramPanel(false);
    EXPECT_FALSE(panel.playButton()->isEnabled());
    EXPECT_FALSE(panel.stopButton()->isEnabled());
    EXPECT_FALSE(panel.darkThresholdButton()->isEnabled());
    EXPECT_FALSE(panel.lightThresholdButton()->isEnabled());
    EXPECT_TRUE(panel.histogramWidget()->isEnabled());
    EXPECT_TRUE(panel.findChild<QLabel*>(QStringLiteral("m_editR"))->isEnabled());
    panel.slotEnableHistogramPanel(true);
    EXPECT_TRUE(panel.lightThresholdButton()->isEnabled());
}

TEST_F(HistogramPanels, ImageRangeAndNoHistogram)
{
    HistogramPanel panel;
    // An image whose brightness runs over 8 EV.
    auto image = std::make_unique<qel::image::_internal_image>(128, 96, -30.f);
    for (int i = 0; i < image->chnb().size(); ++i)
        image->chnb().data()[i] = (-3.f + static_cast<float>(i % 128) / 127.f * 8.f) * k_ln2;
    auto histogram = std::make_unique<qel::image::_qoz_histogram>(*image, 326, 0.f, 0.f, 8.f);
    panel.setHistogram(histogram.get(), 0.f);
    // Freed before the text is read: the panel must not depend on the histogram living on after
    // setHistogram.
    histogram.reset();
    const QString range = panel.textImageRange();
    ASSERT_TRUE(range.endsWith(QStringLiteral(" EV"))) << range.toStdString();
    // The dot comes six characters before the end: itself, two decimals and the three of " EV".
    // For "8.00 EV" that is index 7 − 6 = 1.
    EXPECT_EQ(range.indexOf(QLatin1Char('.')), range.size() - 6) << "two decimals: " << range.toStdString();
    EXPECT_NEAR(range.chopped(3).toDouble(), 8., 0.021);
    EXPECT_TRUE(panel.histogramWidget()->hasHistogram());

    FakeDocument document;
    document.setSource(state(1.f, 0.f, 128, 64, 0));
    document.attach(panel);
    panel.slotUpdateRGB(QPoint(1, 1));
    // Makes sure the readouts hold values first; otherwise the N/A check after the reset would
    // pass on a panel that was never filled.
    EXPECT_NE(readouts(panel), unavailable());

    panel.setHistogram(nullptr, 0.f);
    EXPECT_EQ(panel.textImageRange(), QStringLiteral("N/A"));
    EXPECT_EQ(readouts(panel), unavailable());
    EXPECT_FALSE(panel.histogramWidget()->hasHistogram());
}

// At the panel's smallest and default widths the whole histogram shows, and every EV label on it: an image of
// −27 … +3 EV, whose window starts at −28 EV.
TEST_F(HistogramPanels, EveryLabelShowsWholeAtTheSmallestAndDefaultWidths)
{
    auto image = std::make_unique<qel::image::_internal_image>(128, 96, -30.f);
    for (int i = 0; i < image->chnb().size(); ++i)
        image->chnb().data()[i] = (-27.f + static_cast<float>(i % 128) / 127.f * 30.f) * k_ln2;
    const qel::image::_qoz_histogram histogram(*image, 326, 0.f, 0.f, 8.f);
    for (int width : { 0, 329 }) {
        SCOPED_TRACE(width);
        HistogramPanel panel;
        panel.resize(width, 214); // 0: the smallest width the panel takes
        panel.show();
        // Lets the pending layout and resize events run, so that the geometry read below is final.
        QCoreApplication::processEvents();
        ASSERT_EQ(panel.width(), std::max(width, panel.minimumWidth()));
        EXPECT_LE(panel.minimumWidth(), 329);
        panel.setHistogram(&histogram, 0.f);
        const HistogramWidget& plot = *panel.histogramWidget();
        // The panel's area in plot coordinates, cut with the plot: whatever the panel's edge hides
        // is missing from it, so equality with plot.rect() means nothing is cut off.
        const QRect shown = plot.rect() & QRect(plot.mapFrom(&panel, QPoint(0, 0)), panel.size());
        EXPECT_EQ(shown, plot.rect());
        EXPECT_TRUE(panel.rect().contains(panel.lightThresholdButton()->geometry().translated(plot.pos())));
        ASSERT_FALSE(plot.labels().empty());
        // A height of 1 limits the check to the label's horizontal extent and its top row.
        for (const HistogramWidget::Label& label : plot.labels())
            EXPECT_TRUE(shown.contains(QRect(label.rect.left(), label.rect.top(), label.rect.width(), 1)))
                << label.text.toStdString() << " at " << label.rect.left() << "…" << label.rect.right() << " of "
                << shown.left() << "…" << shown.right();
    }
}

TEST_F(HistogramPanels, PercentTextsAreCutNotRounded)
{
    // value / 255 × 100: 128 → 50.196, 64 → 25.098, 1 → 0.392, 254 → 99.608.
    const std::pair<int, const char*> cases[] = { { 128, "50.1%" }, { 64, "25.0%" }, { 0, "0%" }, { 255, "100%" },
        { 1, "0.3%" }, { 254, "99.6%" }, { 51, "20%" } };
    // Cutting shows in 128 (50.196 would round to 50.2) and in 1 (0.392 would round to 0.4). Whole
    // results such as 51 → 20 carry no decimal.
    for (const auto& [value, text] : cases)
        EXPECT_EQ(HistogramPanel::percentText(value), QLatin1String(text)) << value;
}

TEST_F(HistogramPanels, ReadoutsOfThePixelUnderTheMouse)
{
    HistogramPanel panel;
    FakeDocument document;
    document.attach(panel);
    document.setSource(state(1.5f, -30.f, 128, 64, 0));

    panel.slotUpdateRGB(QPoint(1, 1));
    // −1 is what the panel put into the argument before the document answered.
    EXPECT_EQ(document.askedKind, -1);
    EXPECT_EQ(readouts(panel).mid(0, 3), (QStringList { "50.1%", "25.0%", "0%" }));
    EXPECT_EQ(panel.textBrightness(), QStringLiteral("1.50"));
    EXPECT_EQ(panel.textHue(), QStringLiteral("330.0"));
    bool number = false;
    // Only the sign and the single decimal are checked, not the figure that the radius of 0.3
    // leads to.
    EXPECT_GT(panel.textChroma().toDouble(&number), 0.);
    EXPECT_TRUE(number);
    EXPECT_EQ(panel.textChroma().section(QLatin1Char('.'), 1).size(), 1);

    // Changed while the panel exists: the next update must already follow it, without a new panel.
    QSettings().setValue(QStringLiteral("Settings/RGBValues"), 1);
    panel.slotUpdateRGB(QPoint(1, 1));
    EXPECT_EQ(readouts(panel).mid(0, 3), (QStringList { "128", "64", "0" }));

    // One pixel right of the last column: the six readouts read N/A, the range stays.
    panel.setHistogram(nullptr, 0.f);
    auto image = std::make_unique<qel::image::_internal_image>(64, 64, -30.f);
    for (int i = 0; i < image->chnb().size(); ++i)
        image->chnb().data()[i] = static_cast<float>(i % 64) / 16.f;
    const qel::image::_qoz_histogram histogram(*image, 326, 0.f, 0.f, 8.f);
    panel.setHistogram(&histogram, 0.f);
    const QString range = panel.textImageRange();
    // Fills the readouts from a valid pixel, so that the N/A that follows comes from leaving the
    // image.
    panel.slotUpdateRGB(QPoint(1, 1));
    panel.slotUpdateRGB(QPoint(4, 1));
    EXPECT_EQ(readouts(panel), unavailable());
    EXPECT_EQ(panel.textImageRange(), range);
    panel.slotUpdateRGB(QPoint(-1, 0));
    EXPECT_EQ(readouts(panel), unavailable());
}

TEST_F(HistogramPanels, BlackPixelReadsMinusTwentyAndMovesTheMarker)
{
    HistogramPanel panel;
    auto image = std::make_unique<qel::image::_internal_image>(64, 64, -30.f);
    for (int i = 0; i < image->chnb().size(); ++i)
        image->chnb().data()[i] = static_cast<float>(i % 64) / 16.f;
    const qel::image::_qoz_histogram histogram(*image, 326, 0.f, 0.f, 8.f);
    // Needed for the marker check: without a histogram the widget keeps its marker at 0 EV.
    panel.setHistogram(&histogram, 0.f);

    FakeDocument document;
    document.attach(panel);
    auto black = state(0.f, 0.f, 0, 0, 0);
    // The logarithm of zero light. Text and marker must both get the finite −20 EV in its place.
    HistoricImage::get_image(black.get())->chnb().data()[5] = -std::numeric_limits<float>::infinity();
    document.setSource(std::move(black));
    panel.slotUpdateRGB(QPoint(1, 1));
    EXPECT_EQ(panel.textBrightness(), QStringLiteral("-20.00"));
    EXPECT_EQ(panel.histogramWidget()->markerEv(), -20.f);
}

TEST_F(HistogramPanels, StateChoiceAndMissingDocument)
{
    HistogramPanel panel;
    FakeDocument document;
    document.attach(panel);

    // No document: nothing changes.
    document.open = false;
    panel.slotUpdateRGB(QPoint(1, 1));
    EXPECT_EQ(readouts(panel), unavailable());
    // The panel asks for the sets first and, having received none, does not go on to ask for the
    // kind.
    EXPECT_EQ(document.askedKind, -2);
    document.open = true;

    // The source state shows white, the processed one black.
    document.setSource(state(1.f, 0.f, 255, 255, 255));
    struct Case {
        bool preview;
        bool withProcessed;
        const char* red;
    };
    // Only preview together with a processed set shows the processed black. The last case has
    // preview on but no set, so the source's white is expected.
    const Case cases[] = { { false, true, "100%" }, { true, true, "0%" }, { true, false, "100%" } };
    for (const Case& c : cases) {
        document.preview = c.preview;
        if (c.withProcessed)
            document.setProcessed(state(1.f, 0.f, 0, 0, 0));
        else
            document.processedSet.reset();
        panel.slotUpdateRGB(QPoint(1, 1));
        EXPECT_EQ(panel.textR(), QLatin1String(c.red)) << c.preview << c.withProcessed;
    }
    // Preview on with a processed set that lacks the kind shown: the source's state.
    document.preview = true;
    // A set that exists but has no states, unlike the null pointer of the last case above.
    document.processedSet = CurrentImageExPointer::create();
    panel.slotUpdateRGB(QPoint(1, 1));
    EXPECT_EQ(panel.textR(), QStringLiteral("100%"));

    // A document without a state of that kind: everything, the range too, reads N/A.
    auto image = std::make_unique<qel::image::_internal_image>(64, 64, -30.f);
    for (int i = 0; i < image->chnb().size(); ++i)
        image->chnb().data()[i] = static_cast<float>(i % 64) / 16.f;
    const qel::image::_qoz_histogram histogram(*image, 326, 0.f, 0.f, 8.f);
    // Gives the range a real text first, so that its change to N/A below can be seen.
    panel.setHistogram(&histogram, 0.f);
    // The source state was stored in the IMAGE_SCREEN_SIZE slot and the processed set is empty, so
    // neither has a state for this kind.
    document.kind = IMAGE_NAVIGATOR;
    panel.slotUpdateRGB(QPoint(1, 1));
    EXPECT_EQ(readouts(panel), unavailable());
    // Differs from a mouse position outside the image, where the range keeps its text.
    EXPECT_EQ(panel.textImageRange(), QStringLiteral("N/A"));
}

} // namespace
