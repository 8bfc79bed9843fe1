// The image browser dialog: the first show in the pictures folder, folder and filter memory per
// name and mode, the elided folder label, folder searches of a mixed folder, sorted selections,
// the histogram page per file type, double click by display flag, Select All and explicit lists.

#include "browser/header_view.h"
#include "browser/open_image_browser.h"
#include "browser/thumbnail_graphics_item.h"
#include "browser/thumbnails_controller.h"
#include "browser/thumbnails_view.h"
#include "display/histogram_widget.h"

#include "browser_fixture_folder.h"
#include "support/app_test_support.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QSettings>
#include <QSignalSpy>
#include <QStackedWidget>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <cstdlib>
#include <functional>
#include <memory>
#include <utility>

using namespace browser_test;

namespace {

// Answers the next folder chooser once it is the active modal window. It is looked for on every turn
// of the event loop the chooser runs, so a chooser that is slow to come up is answered late, never
// missed.
void answerFolderChooser(QObject* context, std::function<void(QFileDialog*)> answer)
{
    // The timer is a child of `context`, so it goes away with the dialog if no chooser ever
    // appears. Start it before the click that opens the chooser, since that click does not return
    // until the chooser is closed.
    auto* look = new QTimer(context);
    look->setInterval(10);
    QObject::connect(look, &QTimer::timeout, look, [look, answer = std::move(answer)] {
        if (auto* chooser = qobject_cast<QFileDialog*>(QApplication::activeModalWidget())) {
            // No further tick may find the same chooser still modal and answer it again, so the
            // timer stops before `answer` runs.
            look->stop();
            look->deleteLater();
            answer(chooser);
        }
    });
    look->start();
}

// Every test gets a new fixture object, and with it an empty `dir_` and cleared settings, so
// folders and filters remembered by one test do not reach the next.
class OpenImageBrowserTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        nvt_app_test::startCore();
        nvt_app_test::clearSettings();
    }

    std::unique_ptr<OpenImageBrowser> makeDialog(const QString& name = QStringLiteral("FileOpen"), int mode = 0)
    {
        // `init` comes before the mode is set. Tests that check filter restoring pass -2 here,
        // fill the combo, and only then set the real mode, because an index can be restored only
        // into a combo that has entries.
        auto dialog = std::make_unique<OpenImageBrowser>(name);
        dialog->init();
        dialog->setBrowserMode(mode);
        return dialog;
    }

    // Browses `folder` and waits until its thumbnails are extracted.
    static bool browse(OpenImageBrowser& dialog, const QString& folder)
    {
        // The spy is in place before the browse starts, so that the finish is not missed. False
        // means that no finish came within 30 seconds; callers assert on it.
        QSignalSpy finished(dialog.controller(), &ThumbnailsController::signalThumbnailExtractedFinished);
        dialog.browseFolder(folder);
        if (!finished.wait(30000))
            return false;
        // Handles events still queued when the finish arrives, so the tiles and buttons are up to
        // date for the caller.
        QCoreApplication::processEvents();
        return true;
    }

    // A tile carries only its uuid, so the dialog translates it to a file name. The names come in
    // the order of the view's lists; tests that do not care about that order sort them first.
    static QStringList tileNames(OpenImageBrowser& dialog)
    {
        QStringList names;
        for (const auto& list : dialog.getThumbnailsView()->tileLists())
            for (const ThumbnailGraphicstItem* tile : list)
                names += dialog.getFileName(tile->uuid());
        return names;
    }

    // Tiles are keyed by the cache's hash of the file path, so a test can find one without knowing
    // its position.
    static ThumbnailGraphicstItem* tileOf(OpenImageBrowser& dialog, const QString& path)
    {
        return dialog.getThumbnailsView()->findTile(ThumbnailCache::hashOf(path));
    }

    // The file must already have a tile, since the result of `tileOf` is used unchecked. The
    // tile's scene centre is mapped to view coordinates, and the event goes to the viewport, where
    // a graphics view receives its mouse input.
    static void click(OpenImageBrowser& dialog, const QString& path, Qt::KeyboardModifiers mods = {})
    {
        ThumbnailsView* view = dialog.getThumbnailsView();
        const QPoint at = view->mapFromScene(tileOf(dialog, path)->sceneBoundingRect().center());
        QTest::mouseClick(view->viewport(), Qt::LeftButton, mods, at);
    }

    static bool okEnabled(OpenImageBrowser& dialog)
    {
        return dialog.getButtonBox()->button(QDialogButtonBox::Ok)->isEnabled();
    }

    QTemporaryDir dir_;
};

} // namespace

TEST_F(OpenImageBrowserTest, FirstShowBrowsesThePicturesFolderAndRemembersIt)
{
    // The pictures folder named through the user's folder list, inside the private config home.
    const QString pictures = dir_.filePath(QStringLiteral("Pictures"));
    QDir().mkpath(pictures);
    const QString config = qEnvironmentVariable("XDG_CONFIG_HOME");
    // With an empty value the path below would become "/user-dirs.dirs" in the root folder, so the
    // test stops before writing anything.
    ASSERT_FALSE(config.isEmpty());
    QDir().mkpath(config);
    ASSERT_TRUE(writeFile(
        config + QStringLiteral("/user-dirs.dirs"), QByteArray("XDG_PICTURES_DIR=\"") + pictures.toUtf8() + "\"\n"));
    // Confirms that Qt picked up the planted folder list; otherwise the expectations below would
    // be tested against some other pictures folder.
    ASSERT_EQ(pictures, QStandardPaths::writableLocation(QStandardPaths::PicturesLocation));
    landscape(90, 60, 0.5).save(QDir(pictures).filePath(QStringLiteral("holiday.jpg")), "JPEG");

    auto dialog = makeDialog();
    // With the settings cleared there is no remembered folder, so the pictures folder is the
    // fallback, already before the first show.
    EXPECT_EQ(pictures, dialog->getLastOpenDir());
    EXPECT_FALSE(okEnabled(*dialog));
    // Showing the dialog starts the browse by itself, so the spy has to exist before `show`.
    QSignalSpy finished(dialog->controller(), &ThumbnailsController::signalThumbnailExtractedFinished);
    dialog->show();
    ASSERT_TRUE(finished.wait(30000));
    QCoreApplication::processEvents();
    EXPECT_EQ(QStringList { QStringLiteral("holiday.jpg") }, tileNames(*dialog));
    EXPECT_EQ(pictures, dialog->getCurrentFolder());
    // The key is built around the dialog's name: "FileOpen" gives lastOpenFileOpenDir, and "Merge"
    // would give lastOpenMergeDir.
    EXPECT_EQ(pictures, QSettings().value(QStringLiteral("Settings/lastOpenFileOpenDir")).toString());
    // Another name keeps a folder of its own.
    EXPECT_FALSE(QSettings().contains(QStringLiteral("Settings/lastOpenMergeDir")));
    dialog->reject();
    // The list names a folder that is deleted with this test, so it must not stay behind for later
    // ones.
    QFile::remove(config + QStringLiteral("/user-dirs.dirs"));
}

TEST_F(OpenImageBrowserTest, GeometryFolderAndFilterAreKeptPerNameAndMode)
{
    // Each row pairs a mode with the setting that keeps its filter index. Mode 3 shares the name
    // "Merge" with mode 1 but keeps no filter, while size and folder are still remembered for it.
    const struct {
        const char* name;
        int mode;
        const char* key; // "" : the mode stores nothing
    } modes[] = {
        { "FileOpen", -1, "Settings/lastOpenFileFilter" },
        { "FileOpen", 0, "Settings/lastOpenFileFilterOpen" },
        { "Merge", 1, "Settings/lastOpenFileFilterMerge" },
        { "Slideshow", 2, "Settings/lastOpenFileFilterSlideShow" },
        { "Merge", 3, "" },
    };
    for (const auto& m : modes) {
        // Cleared for each row, so a value stored by the previous one cannot satisfy the checks.
        nvt_app_test::clearSettings();
        {
            // The inner block destroys this dialog before the settings are read and a second
            // dialog is built, as if the browser had been closed and opened again.
            auto dialog = makeDialog(QString::fromLatin1(m.name), m.mode);
            dialog->getSourceFilterCombo()->addItems({ "all", "jpeg", "tiff" });
            dialog->getSourceFilterCombo()->setCurrentIndex(2);
            dialog->resize(930, 610);
            dialog->setLastOpenDir(dir_.path());
        }
        // For the row without a key the lookup uses "none", which is never stored, so the default
        // -1 comes back; the other rows must hold the chosen index 2.
        EXPECT_EQ(*m.key ? 2 : -1, QSettings().value(QString::fromLatin1(*m.key ? m.key : "none"), -1).toInt())
            << m.name << " " << m.mode;
        // Built with -2 so that the combo can be filled before the real mode is set.
        // `setBrowserMode` then returns the restored index: 2, or 0 for the mode that stores
        // nothing.
        auto again = makeDialog(QString::fromLatin1(m.name), -2);
        again->getSourceFilterCombo()->addItems({ "all", "jpeg", "tiff" });
        EXPECT_EQ(*m.key ? 2 : 0, again->setBrowserMode(m.mode)) << m.name << " " << m.mode;
        EXPECT_EQ(QSize(930, 610), again->size()) << m.name;
        EXPECT_EQ(dir_.path(), again->getLastOpenDir()) << m.name;
        // Size and folder belong to the name, so a dialog called "Other" must not inherit either.
        auto other = makeDialog(QStringLiteral("Other"), -2);
        EXPECT_NE(QSize(930, 610), other->size());
        EXPECT_NE(dir_.path(), other->getLastOpenDir());
    }
    // A stored value that is no number restores index 0.
    QSettings().setValue(QStringLiteral("Settings/lastOpenFileFilterOpen"), QStringLiteral("tiff"));
    auto dialog = makeDialog(QStringLiteral("FileOpen"), -2);
    dialog->getSourceFilterCombo()->addItems({ "all", "jpeg", "tiff" });
    EXPECT_EQ(0, dialog->setBrowserMode(0));
    // Without entries the combo stays at -1.
    auto bare = makeDialog(QStringLiteral("FileOpen"), -2);
    QSettings().setValue(QStringLiteral("Settings/lastOpenFileFilterOpen"), 2);
    bare->setBrowserMode(0);
    EXPECT_EQ(-1, bare->getSourceFilterCombo()->currentIndex());
}

TEST_F(OpenImageBrowserTest, AMixedFolderListsItsImagesAndTheHistogramPageFollowsTheType)
{
    const MixedFolder made = makeMixedFolder(dir_.path(), QString());
    auto dialog = makeDialog();
    dialog->resize(1045, 676);
    dialog->show();
    QSignalSpy histogram(dialog.get(), &OpenImageBrowser::signalHistogramImage);
    QSignalSpy cleared(dialog.get(), &OpenImageBrowser::signalHistogramCleared);
    ASSERT_TRUE(browse(*dialog, dir_.path()));
    QStringList expected;
    for (const QString& path : made.jpegs + made.tiffs + QStringList { made.qoz, made.jpegNamedQoz, made.qozNamedTif })
        expected += QFileInfo(path).fileName();
    QStringList names = tileNames(*dialog);
    // Both lists are sorted because only the set of files matters here, not the order of the
    // tiles.
    names.sort();
    expected.sort();
    EXPECT_EQ(expected, names);
    EXPECT_FALSE(okEnabled(*dialog));

    // Page 1 is the luminance histogram, page 0 the RGB one. The Qoz file comes first and again
    // after the TIFF, so the page is seen changing in both directions.
    const struct {
        QString path;
        int page;
        bool luminance;
    } clicks[] = {
        { made.qoz, 1, true },
        { made.jpegs[0], 0, false },
        { made.tiffs[0], 0, false },
        { made.qoz, 1, true },
        // What the file holds decides, not its name.
        { made.jpegNamedQoz, 0, false },
        { made.qozNamedTif, 1, true },
    };
    for (const auto& c : clicks) {
        // Emptied before each click, so exactly one signal is counted per click and index 0 is the
        // current one. Its argument 1 is the thumbnail image, argument 2 the luminance flag.
        histogram.clear();
        click(*dialog, c.path);
        EXPECT_EQ(c.page, dialog->histogramStack()->currentIndex()) << c.path.toStdString();
        ASSERT_EQ(1, histogram.size()) << c.path.toStdString();
        EXPECT_EQ(c.luminance, histogram[0][2].toBool());
        EXPECT_FALSE(histogram[0][1].value<QImage>().isNull());
        // The page shown draws the thumbnail's histogram.
        if (c.luminance)
            EXPECT_TRUE(dialog->luminanceHistogramWidget()->hasHistogram()) << c.path.toStdString();
        else
            EXPECT_TRUE(dialog->rgbHistogramWidget()->hasHistogram()) << c.path.toStdString();
        EXPECT_TRUE(okEnabled(*dialog));
        EXPECT_EQ(c.path, dialog->getCurrentFilePath());
    }
    // An unknown uuid clears the histograms and shows the RGB page.
    cleared.clear();
    dialog->slotItemClicked(QStringLiteral("0123"));
    EXPECT_EQ(0, dialog->histogramStack()->currentIndex());
    EXPECT_EQ(1, cleared.size());
    EXPECT_FALSE(dialog->rgbHistogramWidget()->hasHistogram());
    EXPECT_FALSE(dialog->luminanceHistogramWidget()->hasHistogram());
    EXPECT_FALSE(dialog->luminanceHistogramWidget()->markerVisible());

    // A folder of unsupported files only leaves the view as it was.
    QTemporaryDir other;
    writeFile(QDir(other.path()).filePath(QStringLiteral("notes.txt")), "x");
    // `browseFolder` is called directly because the `browse` helper would wait for a finished
    // extraction, which this folder, with no image in it, is not expected to bring.
    dialog->browseFolder(other.path());
    QCoreApplication::processEvents();
    // The two states part here: the current folder moves on to `other`, while the tiles of the
    // mixed folder stay.
    EXPECT_EQ(expected.size(), tileNames(*dialog).size());
    EXPECT_EQ(other.path(), dialog->getCurrentFolder());
    dialog->reject();
}

TEST_F(OpenImageBrowserTest, SelectedFilesComeSortedUpperCaseFirst)
{
    const QString lower = dir_.filePath(QStringLiteral("b.jpg"));
    const QString upper = dir_.filePath(QStringLiteral("A.jpg"));
    landscape(60, 40, 0.3).save(lower, "JPEG");
    landscape(60, 40, 0.6).save(upper, "JPEG");
    auto dialog = makeDialog(QStringLiteral("Slideshow"), 2);
    // Without multi-selection the Ctrl click below could not add a second file to the first.
    dialog->getThumbnailsView()->setDisplayFlags(ThumbnailsView::kMultiSelect);
    dialog->show();
    ASSERT_TRUE(browse(*dialog, dir_.path()));
    // The files are clicked in both orders and must come back the same, which shows that the
    // result is sorted and not in click order.
    for (const auto& order : { QStringList { lower, upper }, QStringList { upper, lower } }) {
        dialog->getThumbnailsView()->slotClearSelection();
        click(*dialog, order[0]);
        click(*dialog, order[1], Qt::ControlModifier);
        EXPECT_EQ((QStringList { upper, lower }), dialog->getSelectedFiles());
        EXPECT_TRUE(okEnabled(*dialog));
    }
    // Ctrl+A toggles every thumbnail and re-evaluates Ok.
    click(*dialog, lower);
    dialog->activateWindow();
    // Qt matches shortcuts against the active window, so the key presses wait until the dialog is
    // active.
    ASSERT_TRUE(QTest::qWaitForWindowActive(dialog.get()));
    // Only b.jpg is selected at this point. The first Ctrl+A selects both files and the second,
    // with everything selected, clears them. The toggle works on the whole set: flipping each tile
    // separately would have left A.jpg alone.
    QTest::keyClick(dialog->getThumbnailsView(), Qt::Key_A, Qt::ControlModifier);
    EXPECT_EQ((QStringList { upper, lower }), dialog->getSelectedFiles());
    EXPECT_TRUE(okEnabled(*dialog));
    QTest::keyClick(dialog->getThumbnailsView(), Qt::Key_A, Qt::ControlModifier);
    EXPECT_TRUE(dialog->getSelectedFiles().isEmpty());
    EXPECT_FALSE(okEnabled(*dialog));
    dialog->reject();
}

TEST_F(OpenImageBrowserTest, DoubleClickAcceptsOnlyWithItsDisplayFlag)
{
    const QString picture = dir_.filePath(QStringLiteral("one.jpg"));
    landscape(60, 40, 0.5).save(picture, "JPEG");
    const struct {
        int flags;
        bool accepts;
    } cases[] = {
        { ThumbnailsView::kDoubleClickAccepts, true },
        { ThumbnailsView::kMultiSelect, false },
        { 7, false },
    };
    for (const auto& c : cases) {
        auto dialog = makeDialog();
        dialog->getThumbnailsView()->setDisplayFlags(c.flags);
        dialog->show();
        ASSERT_TRUE(browse(*dialog, dir_.path()));
        ThumbnailsView* view = dialog->getThumbnailsView();
        const QPoint at = view->mapFromScene(tileOf(*dialog, picture)->sceneBoundingRect().center());
        QTest::mouseDClick(view->viewport(), Qt::LeftButton, {}, at);
        // Accepting both sets the result and hides the dialog, so the two checks are opposites.
        // They must come before the `reject` below, which overwrites the result.
        EXPECT_EQ(c.accepts, dialog->result() == QDialog::Accepted) << c.flags;
        EXPECT_EQ(!c.accepts, dialog->isVisible()) << c.flags;
        dialog->reject();
    }
}

// The first file's content decides (a JPEG named ".tif" is a JPEG); its name only when there is no
// content to read.
TEST_F(OpenImageBrowserTest, ExplicitListsPickTheFilterByTheFirstFile)
{
    const QString jpeg = nvt_app_test::dataPath("browser/shooting.jpg");
    const QString tiff = nvt_app_test::dataPath("hdr/synthetic-bracket/small_1.tif");
    // The expected indexes are 1 for JPEG, 2 for TIFF and 0 for other files. Rows without content
    // go by name: "x.cr2" gives 0. With content the name no longer counts, so "j.cr2" holding a
    // JPEG gives 1. With no entries the index stays at -1.
    const struct {
        const char* first;
        int entries;
        int index;
        QString content; // the file copied under that name; none: no such file
    } cases[] = {
        { "x.tif", 3, 2, {} },
        { "x.jpg", 3, 1, {} },
        { "x.cr2", 3, 0, {} },
        { "x.jpg", 0, -1, {} },
        { "j.tif", 3, 1, jpeg },
        { "j.cr2", 3, 1, jpeg },
        { "t.jpg", 3, 2, tiff },
        { "t.tif", 3, 2, tiff },
    };
    for (const auto& c : cases) {
        if (!c.content.isEmpty()) {
            // QFile::copy refuses to replace an existing file, so a leftover of the same name is
            // removed first.
            QFile::remove(dir_.filePath(QString::fromLatin1(c.first)));
            ASSERT_TRUE(QFile::copy(c.content, dir_.filePath(QString::fromLatin1(c.first))));
        }
        auto dialog = makeDialog();
        for (int i = 0; i < c.entries; ++i)
            dialog->getSourceFilterCombo()->addItem(QString::number(i));
        // Starts each case from a known entry, so an index of 1 or 2 afterwards was picked by
        // `setFiles`.
        dialog->getSourceFilterCombo()->setCurrentIndex(c.entries ? 0 : -1);
        QSignalSpy set(dialog.get(), &OpenImageBrowser::signalSetFiles);
        QSignalSpy cleared(dialog.get(), &OpenImageBrowser::signaClearItems);
        const QStringList files { dir_.filePath(QString::fromLatin1(c.first)), dir_.filePath(QStringLiteral("y.jpg")) };
        dialog->setFiles(files, true);
        EXPECT_EQ(c.index, dialog->getSourceFilterCombo()->currentIndex()) << c.first;
        // The list is found under 0, or -1 for an empty combo, even where the current index has
        // moved to 1 or 2. The refresh below therefore goes back to that index first.
        EXPECT_EQ(files, dialog->filesByFilter().value(c.entries ? 0 : -1)) << c.first;
        EXPECT_EQ(1, cleared.size());
        ASSERT_EQ(1, set.size());
        EXPECT_EQ(files, set[0][0].toStringList());
        EXPECT_FALSE(set[0][1].toBool());
        // The third argument is true for this `setFiles` call and false when a refresh sends the
        // same list again.
        EXPECT_TRUE(set[0][2].toBool());
        EXPECT_TRUE(dialog->hasExplicitFiles());
        EXPECT_TRUE(dialog->sourceFolderLabel()->isHidden());
        if (c.entries) {
            // The entry that was picked also carries a mark under a custom role.
            EXPECT_TRUE(dialog->getSourceFilterCombo()->itemData(c.index, Qt::UserRole + 1).toBool());
        }
        // Any extraction started by the list is stopped, so that it does not run on into the
        // refresh checks.
        dialog->controller()->stopExtraction();

        // Refresh sends the list of the current filter again, and nothing for an empty one.
        set.clear();
        dialog->getSourceFilterCombo()->setCurrentIndex(c.entries ? 0 : -1);
        dialog->slotRefreshClicked();
        ASSERT_EQ(1, set.size());
        EXPECT_FALSE(set[0][2].toBool());
        if (c.entries) {
            // Entry 1 has no list of its own, so the refresh must send nothing and the count stays
            // at the one signal from before.
            dialog->getSourceFilterCombo()->setCurrentIndex(1);
            dialog->slotRefreshClicked();
            EXPECT_EQ(1, set.size());
        }
        dialog->controller()->stopExtraction();
    }
}

TEST_F(OpenImageBrowserTest, TheFolderLabelIsElidedInTheMiddle)
{
    auto dialog = makeDialog();
    dialog->resize(900, 600);
    dialog->show();
    QString folder = dir_.path();
    // Each level adds 28 characters, or 29 for the numbers 10 and 11, so the path grows by 338
    // characters and cannot fit the label. The folders are not created; only the text of the label
    // is checked.
    for (int i = 0; i < 12; ++i)
        folder += QStringLiteral("/a-rather-long-folder-name-%1").arg(i);
    dialog->browseFolder(folder);
    const QString shown = dialog->sourceFolderLabel()->text();
    // U+2026 is the ellipsis. The leading slash and the last folder's ending must both survive,
    // which places the cut in the middle.
    EXPECT_TRUE(shown.contains(QChar(0x2026))) << shown.toStdString();
    EXPECT_TRUE(shown.startsWith(QStringLiteral("/"))) << shown.toStdString();
    EXPECT_TRUE(shown.endsWith(QStringLiteral("-name-11"))) << shown.toStdString();
    // Measured with the label's own font, as the text has to fit in pixels, not in a number of
    // characters.
    EXPECT_LE(
        dialog->sourceFolderLabel()->fontMetrics().horizontalAdvance(shown), dialog->sourceFolderLabel()->width());
    dialog->resize(1800, 600);
    // Lets the resize take effect, so the label is elided anew for its new width; more room must
    // then show more of the path.
    QCoreApplication::processEvents();
    EXPECT_GT(dialog->sourceFolderLabel()->text().size(), shown.size());
    dialog->reject();
}

TEST(HeaderViewTest, TheSortSectionWearsTheGradient)
{
    HeaderView header(Qt::Horizontal);
    EXPECT_EQ(QSize(400, 20), QSize(header.width(), header.height()));
    EXPECT_EQ((QStringList { "Name", "Date Modified", "Manual" }), header.labels());
    header.setSortIndicator(1, Qt::AscendingOrder);
    header.show();
    const QImage image = header.grab().toImage();
    // The width of section 0 is also the left edge of section 1. The click further down uses twice
    // this width as the left edge of section 2, which relies on the first two sections being
    // equally wide.
    const int section = header.sectionSize(0);
    // Row 1 is the gradient's top stop; the other sections keep the style's own face.
    auto near = [](QRgb a, QColor b) {
        // Each channel may be off by 2, which leaves room for rounding in the gradient.
        return std::abs(qRed(a) - b.red()) <= 2 && std::abs(qGreen(a) - b.green()) <= 2
            && std::abs(qBlue(a) - b.blue()) <= 2;
    };
    // Sampled 4 pixels into section 1, near the top and then near the bottom of the 20 pixel high
    // header, so both ends of the gradient are checked.
    EXPECT_TRUE(near(image.pixel(section + 4, 1), QColor(19, 176, 212))) << std::hex << image.pixel(section + 4, 1);
    EXPECT_TRUE(near(image.pixel(section + 4, 18), QColor(20, 181, 217))) << std::hex << image.pixel(section + 4, 18);
    EXPECT_FALSE(near(image.pixel(4, 1), QColor(19, 176, 212)));
    // Created after the sort indicator was set above, so only the change made by the click is
    // counted.
    QSignalSpy changed(&header, &QHeaderView::sortIndicatorChanged);
    QTest::mouseClick(header.viewport(), Qt::LeftButton, {}, QPoint(2 * section + 10, 10));
    ASSERT_EQ(1, changed.size());
    EXPECT_EQ(2, changed[0][0].toInt());
}

TEST_F(OpenImageBrowserTest, TheFolderChooserBrowsesItsAnswerAndACancelChangesNothing)
{
    landscape(60, 40, 0.5).save(dir_.filePath(QStringLiteral("one.jpg")), "JPEG");
    auto dialog = makeDialog();
    // Set before `show`, because the first show browses the remembered folder.
    dialog->setLastOpenDir(dir_.path());
    dialog->show();
    // Waits for the tiles themselves, since the next step needs the uuid of the first one.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !dialog->getThumbnailsView()->tileLists().isEmpty(); }, 30000));
    const QString before = dialog->getCurrentFolder();
    dialog->slotItemClicked(dialog->getThumbnailsView()->tileLists().first().first()->uuid());
    ASSERT_FALSE(dialog->getCurrentFilePath().isEmpty());

    // The chooser opens at the last folder; Cancel leaves folder and thumbnails alone.
    QSignalSpy cleared(dialog.get(), &OpenImageBrowser::signaClearItems);
    QString offered;
    // Armed before the click, which returns only after the chooser has closed. That is also why
    // `offered` can be captured by reference and read right after it.
    answerFolderChooser(dialog.get(), [&](QFileDialog* chooser) {
        offered = chooser->directory().absolutePath();
        chooser->reject();
    });
    QTest::mouseClick(dialog->findChild<QPushButton*>(QStringLiteral("pushButtonChoose")), Qt::LeftButton);
    EXPECT_EQ(dir_.path(), offered);
    EXPECT_EQ(before, dialog->getCurrentFolder());
    EXPECT_EQ(0, cleared.size());
    EXPECT_EQ(1, dialog->controller()->records().size());
    // The clicked thumbnail is forgotten; the selected one still answers.
    dialog->getThumbnailsView()->slotClearSelection();
    EXPECT_TRUE(dialog->getCurrentFilePath().isEmpty());

    // An answer is browsed and remembered.
    QTemporaryDir other;
    landscape(60, 40, 0.2).save(QDir(other.path()).filePath(QStringLiteral("two.jpg")), "JPEG");
    landscape(60, 40, 0.8).save(QDir(other.path()).filePath(QStringLiteral("three.jpg")), "JPEG");
    answerFolderChooser(dialog.get(), [&](QFileDialog* chooser) {
        // No file is selected, so the chooser's answer is the folder it stands in. The cast
        // changes only the access check; the virtual call still reaches the chooser's own
        // `accept`.
        chooser->setDirectory(other.path());
        static_cast<QDialog*>(chooser)->accept(); // protected in QFileDialog
    });
    // The browse begins inside the click, so the spy is made first. The current folder is checked
    // as soon as the click returns, while the thumbnails are waited for.
    QSignalSpy finished(dialog->controller(), &ThumbnailsController::signalThumbnailExtractedFinished);
    QTest::mouseClick(dialog->findChild<QPushButton*>(QStringLiteral("pushButtonChoose")), Qt::LeftButton);
    EXPECT_EQ(other.path(), dialog->getCurrentFolder());
    // This spy has been counting since before the cancelled chooser, so a total of 1 means that
    // only the accepted answer cleared the items.
    EXPECT_EQ(1, cleared.size());
    ASSERT_TRUE(finished.wait(30000));
    QCoreApplication::processEvents();
    QStringList names = tileNames(*dialog);
    names.sort();
    EXPECT_EQ((QStringList { "three.jpg", "two.jpg" }), names);
    EXPECT_EQ(other.path(), QSettings().value(QStringLiteral("Settings/lastOpenFileOpenDir")).toString());
    dialog->reject();
}

// The progress slots are called directly, in the order start, ticks, finish, so the bar can be
// checked at each step.
TEST_F(OpenImageBrowserTest, ExtractionProgressShowsWhileThumbnailsArrive)
{
    auto dialog = makeDialog();
    auto* bar = dialog->findChild<QProgressBar*>(QStringLiteral("progressBarLoadImages"));
    ASSERT_NE(nullptr, bar);
    // A child widget counts as visible only while its window is shown, so without this the bar's
    // visibility would say nothing.
    dialog->show();
    EXPECT_FALSE(bar->isVisible());
    dialog->slotThumbnailExtractedStarted(4);
    EXPECT_TRUE(bar->isVisible());
    EXPECT_EQ(4, bar->maximum());
    EXPECT_EQ(0, bar->value());
    dialog->slotThumbnailExtractedTick();
    dialog->slotThumbnailExtractedTick();
    EXPECT_EQ(2, bar->value());
    // Only two of the four announced thumbnails have ticked, yet finishing fills the bar to 4 as
    // well as hiding it.
    dialog->slotThumbnailExtractedFinished();
    EXPECT_FALSE(bar->isVisible());
    EXPECT_EQ(4, bar->value());
    dialog->reject();
}
