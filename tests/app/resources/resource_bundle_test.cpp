// The compiled-in bundle: every picture the program names is there and reads as an image
// of the size its user lays out, the style sheet's pictures resolve, and the dark sheet
// parses and styles every widget class without a single Qt warning.

#include "qt_test_app.h"

#include "resources/resource_bundle.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QDirIterator>
#include <QDockWidget>
#include <QDoubleSpinBox>
#include <QFile>
#include <QGroupBox>
#include <QHeaderView>
#include <QImage>
#include <QImageReader>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpression>
#include <QScrollBar>
#include <QSet>
#include <QSizeGrip>
#include <QSlider>
#include <QSpinBox>
#include <QStatusBar>
#include <QTabWidget>
#include <QTableWidget>
#include <QTextEdit>
#include <QToolBar>
#include <QToolButton>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

namespace {

// Namespace-scope initialisation runs this call before main, so the environment is registered
// before the tests start and its set-up precedes the first of them. Googletest takes ownership of
// the object and deletes it, so nothing here may free it; the variable exists only to give the
// call a place to run.
const auto* const g_env = ::testing::AddGlobalTestEnvironment(new hdrz_test::QtAppEnvironment);

// A plain aggregate, so the table below can be written as brace lists. The path points at a string
// literal and is turned into a QString at each use.
struct Picture {
    const char* path;
    int width; // 0: any
    int height; // 0: any
};

// Every picture path the program's parts name, once. Sizes where the layout that uses the
// picture fixes them: 16 x 16 delete buttons, 100 x 66 placeholder thumbnail, 46 x 22 type
// badges, 48 x 48 welcome buttons, 32 x 32 preference tabs, and the thickness of lines
// that are stretched along the other axis.
const Picture k_named_pictures[] = {
    { ":/cursor/sources/themes/cursor_grab.png", 0, 0 },
    { ":/cursor/sources/themes/cursor_grabbing.png", 0, 0 },
    { ":/cursor/sources/themes/cursor_lupa.png", 0, 0 },
    { ":/cursor/sources/themes/cursor_white_pipette.png", 0, 0 },
    { ":/filmstrip/res/filmstrip/deletepreset-hover.png", 16, 16 },
    { ":/filmstrip/res/filmstrip/deletepreset-normal.png", 16, 16 },
    { ":/filmstrip/res/filmstrip/plus-hover.png", 0, 0 },
    { ":/filmstrip/res/filmstrip/plus-normal.png", 0, 0 },
    { ":/filmstrip/res/filmstrip/plus-press.png", 0, 0 },
    { ":/filmstrip/res/filmstrip/plus.png", 0, 0 },
    { ":/filmstrip/res/filmstrip/update.png", 0, 0 },
    { ":/icons/sources/themes/close_item_button.png", 0, 0 },
    { ":/icons/sources/themes/help-icon.png", 0, 0 },
    { ":/icons/sources/themes/hline.png", 0, 2 },
    { ":/icons/sources/themes/minusicon.png", 0, 0 },
    { ":/icons/sources/themes/operationTitlebar/disableTitlebar_close.png", 0, 0 },
    { ":/icons/sources/themes/operationTitlebar/disableTitlebar_moves.png", 0, 0 },
    { ":/icons/sources/themes/operationTitlebar/disableTitlebar_open.png", 0, 0 },
    { ":/icons/sources/themes/operationTitlebar/operationTitlebar_close.png", 0, 0 },
    { ":/icons/sources/themes/operationTitlebar/operationTitlebar_moves.png", 0, 0 },
    { ":/icons/sources/themes/operationTitlebar/operationTitlebar_open.png", 0, 0 },
    { ":/icons/sources/themes/operationTitlebar/selectTitlebar_close.png", 0, 0 },
    { ":/icons/sources/themes/operationTitlebar/selectTitlebar_moves.png", 0, 0 },
    { ":/icons/sources/themes/operationTitlebar/selectTitlebar_open.png", 0, 0 },
    { ":/icons/sources/themes/plusicon.png", 0, 0 },
    { ":/icons/sources/themes/pref-icon.png", 0, 0 },
    { ":/icons/sources/themes/settings/export.png", 32, 32 },
    { ":/icons/sources/themes/settings/exportbutton.png", 0, 0 },
    { ":/icons/sources/themes/settings/general.png", 32, 32 },
    { ":/icons/sources/themes/settings/importbutton.png", 0, 0 },
    { ":/icons/sources/themes/settings/performance.png", 32, 32 },
    { ":/icons/sources/themes/settings/presets.png", 32, 32 },
    { ":/icons/sources/themes/shadow/shadow_cb.png", 0, 0 },
    { ":/icons/sources/themes/shadow/shadow_ct.png", 0, 0 },
    { ":/icons/sources/themes/shadow/shadow_lb.png", 0, 0 },
    { ":/icons/sources/themes/shadow/shadow_lc.png", 0, 0 },
    { ":/icons/sources/themes/shadow/shadow_lt.png", 0, 0 },
    { ":/icons/sources/themes/shadow/shadow_rb.png", 0, 0 },
    { ":/icons/sources/themes/shadow/shadow_rc.png", 0, 0 },
    { ":/icons/sources/themes/shadow/shadow_rt.png", 0, 0 },
    { ":/icons/sources/themes/titlebar/titlebar_close.png", 0, 0 },
    { ":/icons/sources/themes/titlebar/titlebar_moves.png", 0, 0 },
    { ":/icons/sources/themes/titlebar/titlebar_open.png", 0, 0 },
    { ":/images/res/about/company.png", 0, 0 },
    { ":/images/res/about/product_tm.png", 0, 0 },
    { ":/pipette/sources/themes/pipette/bright.png", 0, 0 },
    { ":/pipette/sources/themes/pipette/dragpip.png", 0, 0 },
    { ":/pipette/sources/themes/pipette/midtone.png", 0, 0 },
    { ":/pipette/sources/themes/pipette/midtone_disabled.png", 0, 0 },
    { ":/presets/res/presets/styles-frame-selected.png", 0, 0 },
    { ":/presets/res/presets/styles-frame.png", 0, 0 },
    { ":/statusbar/sources/themes/statusbar/1x1-hover-pressed.png", 0, 0 },
    { ":/statusbar/sources/themes/statusbar/1x1.png", 0, 0 },
    { ":/statusbar/sources/themes/statusbar/b_w_arrow.png", 0, 0 },
    { ":/statusbar/sources/themes/statusbar/bandw.png", 0, 0 },
    { ":/statusbar/sources/themes/statusbar/plus-hover-pressed.png", 0, 0 },
    { ":/statusbar/sources/themes/statusbar/plus.png", 0, 0 },
    { ":/statusbar/sources/themes/statusbar/profile-hover.png", 0, 0 },
    { ":/statusbar/sources/themes/statusbar/profile.png", 0, 0 },
    { ":/statusbar/sources/themes/statusbar/to0-hover-pressed.png", 0, 0 },
    { ":/statusbar/sources/themes/statusbar/to0.png", 0, 0 },
    { ":/statusbar/sources/themes/statusbar/toscreen.png", 0, 0 },
    { ":/stylesheet/sources/themes/black_line.png", 0, 1 },
    { ":/stylesheet/sources/themes/buttons/blue.png", 0, 0 },
    { ":/stylesheet/sources/themes/buttons/grey.png", 0, 0 },
    { ":/stylesheet/sources/themes/dark/down_arrow_disabled.png", 0, 0 },
    { ":/stylesheet/sources/themes/dark/up_arrow_disabled.png", 0, 0 },
    { ":/stylesheet/sources/themes/plusminus/minusicon.png", 0, 0 },
    { ":/stylesheet/sources/themes/sizeGrip.png", 0, 0 },
    { ":/stylesheet/sources/themes/tab/close-edited-hover.png", 0, 0 },
    { ":/stylesheet/sources/themes/tab/close-edited.png", 0, 0 },
    { ":/stylesheet/sources/themes/tab/close-hover-pressed.png", 0, 0 },
    { ":/stylesheet/sources/themes/tab/close.png", 0, 0 },
    { ":/stylesheet/themes/buttons/cancel-button.png", 0, 0 },
    { ":/thumbnail/res/thumbnail/default-thumbnail.png", 100, 66 },
    { ":/thumbnail/res/thumbnail/jpg.png", 46, 22 },
    { ":/thumbnail/res/thumbnail/qoz.png", 46, 22 },
    { ":/thumbnail/res/thumbnail/raw.png", 46, 22 },
    { ":/thumbnail/res/thumbnail/tif.png", 46, 22 },
    { ":/welcome/res/welcome/hdr-zentor-title.png", 0, 0 },
    { ":/welcome/res/welcome/line.png", 2, 0 },
    { ":/welcome/res/welcome/merge-icon-48x48.png", 48, 48 },
    { ":/welcome/res/welcome/nvt-logo.png", 0, 0 },
    { ":/welcome/res/welcome/openfile-icon-48x48.png", 48, 48 },
    { ":/welcome/res/welcome/slideshow-48x48.png", 48, 48 },
};

// Returns a null image on failure and only then writes the reason to *error, which must not be
// null. Going through QImageReader instead of the QImage constructor is what makes that reason
// available to the failure messages.
QImage readPicture(const QString& path, QString* error)
{
    QImageReader reader(path);
    QImage image = reader.read();
    if (image.isNull())
        *error = reader.errorString();
    return image;
}

// True when the picture holds something to see: some pixel is not fully transparent.
bool hasVisiblePixels(const QImage& image)
{
    // In ARGB32 each pixel carries its own alpha, and a picture stored without an alpha channel
    // converts to alpha 255, so it counts as visible. A null image stays null, has height 0 and
    // falls through to false.
    const QImage argb = image.convertToFormat(QImage::Format_ARGB32);
    // The first pixel with any alpha ends the scan; only a wholly transparent picture is read to
    // its end.
    for (int y = 0; y < argb.height(); ++y)
        for (int x = 0; x < argb.width(); ++x)
            if (qAlpha(argb.pixel(x, y)) > 0)
                return true;
    return false;
}

// Reads the whole sheet afresh for each caller. The ASSERT macros contain a bare return and cannot
// be used in a function that returns a value, so a failed open is recorded as a non-fatal failure
// and the caller then receives an empty string.
QString darkSheet()
{
    QFile file(QString::fromLatin1(hdrz::resources::k_dark_grey_style_sheet));
    EXPECT_TRUE(file.open(QIODevice::ReadOnly));
    return QString::fromUtf8(file.readAll());
}

TEST(ResourceBundle, EveryNamedPictureIsAValidImageOfItsSize)
{
    // Fatal on purpose: if the bundle is not registered, the test stops here with that cause
    // rather than at the first picture with a mere read error.
    ASSERT_TRUE(hdrz::resources::isBundleRegistered());
    for (const Picture& picture : k_named_pictures) {
        // Adds the path to every failure message raised in this pass, including the checks below
        // that do not print it themselves.
        SCOPED_TRACE(picture.path);
        QString error;
        const QImage image = readPicture(QString::fromLatin1(picture.path), &error);
        // An unreadable picture ends the test, so the entries after it go unchecked in that run.
        // The visibility and size checks are non-fatal and let the loop carry on.
        ASSERT_FALSE(image.isNull()) << error.toStdString();
        EXPECT_TRUE(hasVisiblePixels(image));
        // A zero in the table skips the check for that axis alone. The hline.png entry { 0, 2 }
        // tests only the height, the welcome line.png entry { 2, 0 } only the width.
        if (picture.width) {
            EXPECT_EQ(image.width(), picture.width);
        }
        if (picture.height) {
            EXPECT_EQ(image.height(), picture.height);
        }
    }
}

// Everything the program bundles lives under the bundle's prefixes; the progress widget's
// cancel button is the one picture named under a prefix of its own.
TEST(ResourceBundle, EveryBundledFileLivesUnderAKnownPrefix)
{
    // A file passes when its path starts with one of these strings. The last is a complete file
    // name, so it admits that one picture and not its whole folder. A new resource folder needs an
    // entry here.
    const QStringList prefixes = { ":/stylesheet/sources/themes/", ":/icons/sources/themes/",
        ":/statusbar/sources/themes/", ":/filmstrip/res/", ":/presets/res/", ":/welcome/res/", ":/images/res/",
        ":/cursor/sources/themes/", ":/pipette/sources/themes/", ":/thumbnail/res/", ":/histogram/sources/themes/",
        ":/stylesheet/themes/buttons/cancel-button.png" };
    int files = 0;
    // The root ":/" covers every resource registered in the process, not only the program's own,
    // which is why the loop has to leave some paths out. Directories are walked but not returned.
    QDirIterator it(QStringLiteral(":/"), QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        if (path.startsWith(QLatin1String(":/qt-project.org/")) || path.startsWith(QLatin1String(":/qpdf/")))
            continue; // Qt's own
        if (path.startsWith(QLatin1String(":/display/profiles/")))
            continue; // the display's fallback colour profile, not artwork
        // Counted after the exclusions, so files that Qt or the colour profile contribute cannot
        // help reach the minimum checked after the loop.
        ++files;
        const bool known = std::any_of(
            prefixes.begin(), prefixes.end(), [&](const QString& prefix) { return path.startsWith(prefix); });
        EXPECT_TRUE(known) << path.toStdString();
        // The style sheet is the only kind of file exempt from the .png rule; anything else with
        // another extension fails, even under a known prefix.
        if (!path.endsWith(QLatin1String(".qss"))) {
            EXPECT_TRUE(path.endsWith(QLatin1String(".png"))) << path.toStdString();
        }
    }
    // Guards against a walk that finds little or nothing, in which case the checks inside the loop
    // would hardly run and the test would pass. The table names each picture once, so the bundle
    // must hold at least that many files. The cast keeps the comparison between signed values.
    EXPECT_GE(files, int(std::size(k_named_pictures)));
}

// Covers pictures that the table above does not list, so a missing one shows up here. No separate
// null check is needed: an image that failed to load has size 0 x 0 and fails the comparison.
TEST(ResourceBundle, TitleBarButtonsAndApplicationIconHaveTheirSizes)
{
    const char* buttons[] = { "minimize", "minimize_hover", "minimize_pressed", "maximize", "maximize_hover",
        "maximize_pressed", "restore", "restore_hover", "close", "close_hover", "close_pressed" };
    for (const char* name : buttons) {
        // The name fills the %1, so "close_hover" becomes
        // ":/stylesheet/sources/themes/dark/close_hover.png".
        const QImage image(QStringLiteral(":/stylesheet/sources/themes/dark/%1.png").arg(QLatin1String(name)));
        EXPECT_EQ(image.size(), QSize(14, 14)) << name;
    }
    // The path for each size comes from the program's own function, so this checks both that the
    // function names an existing picture and that the picture has the size asked for.
    for (int size : { 16, 32, 48, 256 })
        EXPECT_EQ(QImage(hdrz::resources::applicationIconPath(size)).size(), QSize(size, size));
}

// WCAG 2 relative luminance of an sRGB colour.
double luminance(QRgb c)
{
    // Turns an 8-bit channel back into linear light. Values up to 10 take the straight branch (10
    // / 255 = 0.0392), 11 and above the power curve; the background's 48 gives about 0.0296.
    auto channel = [](int v) {
        const double s = v / 255.0;
        return s <= 0.03928 ? s / 12.92 : std::pow((s + 0.055) / 1.055, 2.4);
    };
    // The three weights add up to 1, so black yields 0, white yields 1 and a grey yields the value
    // of its single channel.
    return 0.2126 * channel(qRed(c)) + 0.7152 * channel(qGreen(c)) + 0.0722 * channel(qBlue(c));
}

// Every picture that carries a symbol stands out from the dark grey background: its
// strongest pixel, laid over #303030, reaches the 4.5:1 contrast that WCAG 2 asks of
// normal text. Dim disabled states, shadows, separator lines, button backgrounds (their
// text carries the contrast) and the neutral preset frame are meant to recede.
TEST(ResourceBundle, SymbolsStandOutFromTheBackground)
{
    const QRgb background = qRgb(0x30, 0x30, 0x30);
    // About 0.0296 for this grey. A pixel therefore needs a luminance of roughly 0.308 to reach
    // 4.5, while pure black reaches only about 1.59: on this background a symbol can pass only by
    // being light.
    const double backgroundLuminance = luminance(background);
    for (const Picture& picture : k_named_pictures) {
        const QString path = QString::fromLatin1(picture.path);
        // These are substring matches on the whole path, folders included. "disable" covers both
        // the disableTitlebar and the _disabled pictures, and "line" covers hline, black_line and
        // line. A new picture whose path happens to contain one of these words is left out as
        // well.
        if (path.contains(QLatin1String("disable")) || path.contains(QLatin1String("shadow"))
            || path.contains(QLatin1String("line")) || path.contains(QLatin1String("styles-frame-selected"))
            || path.contains(QLatin1String("/buttons/grey")))
            continue;
        // The blend below multiplies each colour by its alpha, so it needs colours that are not
        // already premultiplied, which is what ARGB32 delivers.
        const QImage image = QImage(path).convertToFormat(QImage::Format_ARGB32);
        // 1.0 is the lowest contrast there can be, that of two equal luminances. A picture that
        // fails to load has no pixels, keeps this value and so fails the final check.
        double best = 1.0;
        for (int y = 0; y < image.height(); ++y) {
            for (int x = 0; x < image.width(); ++x) {
                const QRgb p = image.pixel(x, y);
                const int a = qAlpha(p);
                // Blends the pixel over the background by its alpha, in whole numbers. White at
                // alpha 128 gives (255 * 128 + 48 * 127) / 255 = 151 per channel, a contrast of
                // about 4.52, so it just passes. A fully transparent pixel becomes the background
                // itself and counts as 1.0.
                const QRgb over = qRgb((qRed(p) * a + qRed(background) * (255 - a)) / 255,
                    (qGreen(p) * a + qGreen(background) * (255 - a)) / 255,
                    (qBlue(p) * a + qBlue(background) * (255 - a)) / 255);
                const double l = luminance(over);
                // The lighter of the two goes on top, so the ratio is never below 1 whichever side
                // the pixel falls on. White on this background comes to about 13.2.
                const double ratio
                    = (std::max(l, backgroundLuminance) + 0.05) / (std::min(l, backgroundLuminance) + 0.05);
                best = std::max(best, ratio);
            }
        }
        // Only the best pixel counts, so one bright pixel is enough to pass; this says nothing
        // about how large or legible the symbol is. Being non-fatal, it reports every weak picture
        // in one run.
        EXPECT_GE(best, 4.5) << picture.path;
    }
}

// The states of one control must not be mistaken for each other: every pair differs.
TEST(ResourceBundle, StatesOfAControlAreDistinct)
{
    // Each inner list holds pictures that are compared only with one another, never with those of
    // another group. A new state belongs in the list of its control.
    const QStringList groups[] = {
        { ":/stylesheet/sources/themes/dark/minimize.png", ":/stylesheet/sources/themes/dark/minimize_hover.png",
            ":/stylesheet/sources/themes/dark/minimize_pressed.png" },
        { ":/stylesheet/sources/themes/dark/close.png", ":/stylesheet/sources/themes/dark/close_hover.png",
            ":/stylesheet/sources/themes/dark/close_pressed.png" },
        { ":/stylesheet/sources/themes/dark/checkbox_checked.png",
            ":/stylesheet/sources/themes/dark/checkbox_checked_hover.png",
            ":/stylesheet/sources/themes/dark/checkbox_checked_pressed.png",
            ":/stylesheet/sources/themes/dark/checkbox_checked_disabled.png",
            ":/stylesheet/sources/themes/dark/checkbox_unchecked.png" },
        { ":/stylesheet/sources/themes/dark/slider_handle.png",
            ":/stylesheet/sources/themes/dark/slider_handle_hover.png",
            ":/stylesheet/sources/themes/dark/slider_handle_pressed.png",
            ":/stylesheet/sources/themes/dark/slider_handle_disabled.png" },
        { ":/filmstrip/res/filmstrip/plus-normal.png", ":/filmstrip/res/filmstrip/plus-hover.png",
            ":/filmstrip/res/filmstrip/plus-press.png" },
        { ":/filmstrip/res/filmstrip/deletepreset-normal.png", ":/filmstrip/res/filmstrip/deletepreset-hover.png" },
        { ":/statusbar/sources/themes/statusbar/1x1.png",
            ":/statusbar/sources/themes/statusbar/1x1-hover-pressed.png" },
        { ":/pipette/sources/themes/pipette/midtone.png", ":/pipette/sources/themes/pipette/midtone_disabled.png",
            ":/pipette/sources/themes/pipette/dragpip.png" },
        { ":/presets/res/presets/styles-frame.png", ":/presets/res/presets/styles-frame-selected.png" },
        { ":/icons/sources/themes/operationTitlebar/operationTitlebar_open.png",
            ":/icons/sources/themes/operationTitlebar/selectTitlebar_open.png",
            ":/icons/sources/themes/operationTitlebar/disableTitlebar_open.png" },
        { ":/icons/sources/themes/titlebar/titlebar_open.png", ":/icons/sources/themes/titlebar/titlebar_close.png",
            ":/icons/sources/themes/titlebar/titlebar_moves.png" },
    };
    for (const QStringList& group : groups) {
        for (int i = 0; i < group.size(); ++i) {
            // Starting at i + 1 visits each pair once and never compares a picture with itself,
            // which would always fail. The five checkbox pictures make ten comparisons.
            for (int j = i + 1; j < group.size(); ++j) {
                // QImage treats images of different pixel formats as unequal. Without the common
                // format, two pictures that look the same but are stored differently would pass as
                // distinct.
                const QImage a = QImage(group[i]).convertToFormat(QImage::Format_ARGB32);
                const QImage b = QImage(group[j]).convertToFormat(QImage::Format_ARGB32);
                // Both null checks must come before the comparison: a missing picture differs from
                // any loaded one, so the pair would otherwise pass unnoticed.
                ASSERT_FALSE(a.isNull()) << group[i].toStdString();
                ASSERT_FALSE(b.isNull()) << group[j].toStdString();
                // Exact comparison: a single differing pixel, or a different size, is enough to
                // count as distinct.
                EXPECT_NE(a, b) << group[i].toStdString() << " looks like " << group[j].toStdString();
            }
        }
    }
}

// The cursor's hot spot must lie on what the user aims with: the grab hand's is (2, 2),
// the magnifier's and the pipette's the picture centre.
TEST(ResourceBundle, CursorsCarryTheirShapeAtTheHotSpot)
{
    // The hot spots are written out here and not read from the code that builds the cursors, so a
    // change there has to be repeated in this table.
    struct Case {
        const char* path;
        QPoint hotSpot;
        // Measured along each axis, so the area searched is a square: a reach of 2 examines up to
        // 25 pixels, a reach of 1 up to 9.
        int reach; // the shape lies within this many pixels of the hot spot
    };
    const Case cases[] = {
        { ":/cursor/sources/themes/cursor_grab.png", { 2, 2 }, 2 },
        { ":/cursor/sources/themes/cursor_white_pipette.png", { 16, 16 }, 1 },
        { ":/cursor/sources/themes/cursor_lupa.png", { 16, 16 }, 2 },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        const QImage image = QImage(QString::fromLatin1(c.path)).convertToFormat(QImage::Format_ARGB32);
        // Must hold before any pixel is read, because it keeps the search inside the picture: (2,
        // 2) with reach 2 covers 0 to 4, and (16, 16) with reach 2 covers 14 to 18. A larger reach
        // around (2, 2) would run into negative coordinates.
        ASSERT_EQ(image.size(), QSize(32, 32));
        bool found = false;
        // Both loops also stop on found, so a hit is not overwritten by the next pixel's result.
        for (int dy = -c.reach; dy <= c.reach && !found; ++dy) {
            // Alpha 128 asks for a pixel at least about half opaque; a faint antialiased edge near
            // the hot spot does not count.
            for (int dx = -c.reach; dx <= c.reach && !found; ++dx)
                found = qAlpha(image.pixel(c.hotSpot + QPoint(dx, dy))) >= 128;
        }
        EXPECT_TRUE(found);
    }
    // The grabbing hand is used with the same hot spot as the open one.
    EXPECT_EQ(QImage(":/cursor/sources/themes/cursor_grabbing.png").size(), QSize(32, 32));
}

TEST(ResourceBundle, EveryUrlOfTheDarkSheetResolvesToAPicture)
{
    const QString sheet = darkSheet();
    // An empty sheet has no url to check, so the test stops here with the plain cause instead of a
    // low count at the end.
    ASSERT_FALSE(sheet.isEmpty());
    // Captures what stands between the parentheses, without surrounding blanks: "url( :/a.png )"
    // yields ":/a.png". Quotes would be captured as part of the path and make the check for ":/"
    // fail, so the sheet must write its paths unquoted.
    static const QRegularExpression url(QStringLiteral(R"(url\(\s*([^)\s]+)\s*\))"));
    int count = 0;
    for (auto it = url.globalMatch(sheet); it.hasNext();) {
        // next() both returns the match and moves on, so it may be called only once in each pass.
        const QString path = it.next().captured(1);
        SCOPED_TRACE(path.toStdString());
        ++count;
        // A path without ":/" would be looked up on disk and could load on one machine and not on
        // another, so it is rejected before any attempt to read it.
        ASSERT_TRUE(path.startsWith(QLatin1String(":/"))) << "outside the bundle";
        QString error;
        EXPECT_FALSE(readPicture(path, &error).isNull()) << error.toStdString();
    }
    // Counts occurrences, so a picture used by two rules counts twice. The floor of 41 catches a
    // pattern that no longer matches the way the sheet writes its urls.
    EXPECT_GT(count, 40);
}

TEST(ResourceBundle, DarkSheetHoldsTheFrameRules)
{
    const QString sheet = darkSheet();
    // Collapse whitespace so the checks read the rules, not their layout.
    QString flat = sheet;
    // Turns every run of blanks and line breaks into one space, so a rule spread over several
    // lines reads "QMainWindow { background: #303030; color: white; }". The expected strings must
    // therefore use single spaces throughout.
    flat.replace(QRegularExpression(QStringLiteral("\\s+")), QStringLiteral(" "));
    // Each string only has to occur somewhere, in exactly this spelling and case; their order in
    // the sheet is not checked. Strings with a closing brace fix the entire body of the rule, so
    // adding a property there breaks the match, while the QDockWidget one is left open and allows
    // more properties after the background.
    const char* expected[] = {
        "CustomFrame { background: #303030; }",
        "QDialog CustomFrame { background: #3b3b3b; }",
        "QMainWindow { background: #303030; color: white; }",
        "stop: 0 rgba(48, 48, 48, 255), stop: 0.482955 rgba(48, 48, 48, 255), stop: 0.494318 rgba(94, 95, 97, 255), "
        "stop: 1 rgba(147, 149, 152, 255)",
        "TitleBar#DockTitleBar { background: #474747; border: 1px solid #3b3b3b; }",
        "QDockWidget { background: #474747;",
        "#303030",
        "#4a4745",
    };
    for (const char* rule : expected)
        EXPECT_TRUE(flat.contains(QLatin1String(rule))) << rule;
    // First rule: every widget in Arial, light, 12 pixels, white, no etched disabled text.
    const QString first = flat.mid(flat.indexOf(QLatin1String("* {")), 120);
    // The properties may come in any order but must lie within the 120 characters taken from "*
    // {". Lengthening that rule can push one out of the window, and the window then has to grow
    // with it.
    for (const char* part :
        { "font-family: \"Arial\"", "font-weight: 300", "font-size: 12px", "color: white", "etch-disabled-text: 0" })
        EXPECT_TRUE(first.contains(QLatin1String(part))) << part;
    // Title-bar buttons exactly 14 x 14, the title in bold Verdana.
    const QString titleButtons = flat.mid(flat.indexOf(QLatin1String("TitleBar QPushButton {")), 160);
    // The same windowed search, with 160 characters counted in the collapsed text, including the
    // selector itself.
    for (const char* part : { "min-width: 14px", "max-width: 14px", "min-height: 14px", "max-height: 14px" })
        EXPECT_TRUE(titleButtons.contains(QLatin1String(part))) << part;
    const QString title = flat.mid(flat.indexOf(QLatin1String("TitleBar #title {")), 120);
    // The inner quotes are part of what is searched for, so the sheet has to write the font name
    // in double quotes.
    EXPECT_TRUE(title.contains(QLatin1String("\"Verdana\"")));
    EXPECT_TRUE(title.contains(QLatin1String("bold")));
}

// Qt reports a sheet it cannot parse, and unknown properties, only as warnings when a
// widget is polished; so style one widget of every class the sheet names and paint it.
TEST(ResourceBundle, DarkSheetStylesEveryWidgetClassWithoutWarnings)
{
    // Called only for its effect: the returned list is dropped, so that warnings from earlier
    // tests are not blamed on the sheet.
    hdrz_test::takeQtWarnings();
    // Set on the application, so it reaches every widget created below, top-level windows
    // included. It outlives the test's own widgets and has to be taken off again at the end.
    qApp->setStyleSheet(darkSheet());

    // Window and dialog live on the stack. The widgets made with new below are handed to a parent
    // through a layout, the status bar, the dock or the window, and are destroyed with it.
    QMainWindow window;
    window.setWindowTitle(QStringLiteral("sampler"));
    auto* menu = window.menuBar()->addMenu(QStringLiteral("File"));
    auto* checkable = menu->addAction(QStringLiteral("Checkable"));
    checkable->setCheckable(true);
    checkable->setChecked(true);
    menu->addSeparator();
    menu->addMenu(QStringLiteral("Recent"))->addAction(QStringLiteral("a.tif"));
    window.addToolBar(QStringLiteral("tools"))->addAction(QStringLiteral("Tool"));
    window.statusBar()->addPermanentWidget(new QPushButton(QStringLiteral("status")));
    auto* dock = new QDockWidget(QStringLiteral("Dock"), &window);
    dock->setWidget(new QLabel(QStringLiteral("dock")));
    window.addDockWidget(Qt::RightDockWidgetArea, dock);

    auto* central = new QWidget;
    auto* layout = new QVBoxLayout(central);
    auto* button = new QPushButton(QStringLiteral("Push"));
    auto* disabledButton = new QPushButton(QStringLiteral("Disabled"));
    // Brings the sheet's rules for the disabled state into play, which an enabled button would not
    // do.
    disabledButton->setEnabled(false);
    auto* flat = new QPushButton(QStringLiteral("Flat"));
    flat->setFlat(true);
    auto* check = new QCheckBox(QStringLiteral("Check"));
    check->setTristate(true);
    // The partly checked state has an indicator of its own, apart from checked and unchecked.
    check->setCheckState(Qt::PartiallyChecked);
    auto* radio = new QRadioButton(QStringLiteral("Radio"));
    radio->setChecked(true);
    auto* combo = new QComboBox;
    combo->addItems({ QStringLiteral("One"), QStringLiteral("Two") });
    auto* slider = new QSlider(Qt::Horizontal);
    auto* vslider = new QSlider(Qt::Vertical);
    auto* progress = new QProgressBar;
    progress->setValue(40);
    auto* edit = new QLineEdit(QStringLiteral("text"));
    auto* spin = new QSpinBox;
    auto* dspin = new QDoubleSpinBox;
    auto* text = new QTextEdit(QStringLiteral("text"));
    auto* group = new QGroupBox(QStringLiteral("Group"));
    // Only a checkable group box draws an indicator next to its title.
    group->setCheckable(true);
    auto* tabs = new QTabWidget;
    tabs->addTab(new QWidget, QStringLiteral("General"));
    tabs->addTab(new QWidget, QStringLiteral("Export"));
    // The rows give the table something to scroll, which the later setValue(10) relies on, and
    // enabling sorting lets the header show its sort arrow.
    auto* table = new QTableWidget(30, 3);
    table->setSortingEnabled(true);
    auto* tree = new QTreeWidget;
    // The tree owns this item and the item owns its child, so neither needs deleting. Having a
    // child makes the row draw a branch indicator, in its closed form because nothing expands it.
    auto* parent = new QTreeWidgetItem(tree, { QStringLiteral("EXIF") });
    new QTreeWidgetItem(parent, { QStringLiteral("Make") });
    auto* list = new QListWidget;
    list->addItems({ QStringLiteral("a"), QStringLiteral("b") });
    auto* tool = new QToolButton;
    tool->setCheckable(true);
    tool->setChecked(true);
    auto* closeButton = new QPushButton;
    // An object name is what an id selector such as #CloseButton matches; the class alone would
    // not select this button.
    closeButton->setObjectName(QStringLiteral("CloseButton"));
    auto* grip = new QSizeGrip(central);
    // Adding a widget to the layout gives it central as its parent. One created above but left out
    // of this list would be neither painted nor deleted, apart from the grip, which already has
    // central as parent.
    for (QWidget* w : std::initializer_list<QWidget*> { button, disabledButton, flat, check, radio, combo, slider,
             vslider, progress, edit, spin, dspin, text, group, tabs, table, tree, list, tool, closeButton, grip })
        layout->addWidget(w);
    window.setCentralWidget(central);

    // A second top-level window with no link to the first, so that rules for QDialog and its
    // contents are applied as well.
    QDialog dialog;
    dialog.setLayout(new QVBoxLayout);
    dialog.layout()->addWidget(new QLabel(QStringLiteral("dialog")));

    window.resize(600, 1200);
    window.show();
    dialog.show();
    // Paint everything once, so every rule with its pictures is used.
    EXPECT_FALSE(window.grab().isNull());
    EXPECT_FALSE(dialog.grab().isNull());
    // The menu is a popup that stays closed, so the picture of the window does not contain its
    // items. Grabbing it directly paints the checked entry, the separator and the submenu arrow
    // without opening it.
    EXPECT_FALSE(menu->grab().isNull());
    // Moves the content and paints again, so the table is also drawn away from its starting
    // position.
    table->verticalScrollBar()->setValue(10);
    EXPECT_FALSE(table->grab().isNull());

    // Has to follow the last grab, since warnings appear only while widgets are polished and
    // painted.
    const QStringList warnings = hdrz_test::takeQtWarnings();
    EXPECT_TRUE(warnings.isEmpty()) << warnings.join(QLatin1Char('\n')).toStdString();
    // The application object is shared by the tests, so the sheet must not stay on it. The checks
    // above are all non-fatal for the same reason: a fatal one would return early and skip this
    // line.
    qApp->setStyleSheet(QString());
}

} // namespace
