// Files dropped on the window (one opens, several go to the merge dialog in drop order, none
// usable is reported) and the clipboard commands (Paste offered only with a picture, a pasted
// photograph shown as the same photograph opened from a file, Copy giving the picture on screen,
// Copy and Paste round-trip, our picture taken away at exit and nobody else's).

#include "shell/clipboard_manager.h"
#include "shell/drop_manager.h"

#include "base/custom_message_box.h"
#include "base/nvt_core_lib.h"
#include "base/progress_dialogs.h"
#include "base/progress_reporter.h"
#include "display/bitmap_image_rgb32.h"
#include "display/current_image_ex.h"
#include "display/histogram_model.h"
#include "display/histogram_panel.h"
#include "display/historic_image.h"
#include "display/image_converter.h"
#include "documents/image_context_manager.h"
#include "documents/image_loader_task.h"
#include "documents/operations.h"
#include "documents/tile_manager.h"
#include "mergeflow/merge_hdr_dialog.h"
#include "mergeflow/merge_manager.h"
#include "support/app_test_support.h"

#include "image/internal_image.h"
#include "transform/histograms/qoz_histogram.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QColorSpace>
#include <QElapsedTimer>
#include <QFile>
#include <QMainWindow>
#include <QMimeData>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <functional>
#include <memory>
#include <thread>

namespace {

using nvt_app_test::dataPath;

bool waitFor(const std::function<bool()>& done, int ms = 30000)
{
    QElapsedTimer timer;
    timer.start();
    while (!done() && timer.elapsed() < ms)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    return done();
}

struct Boxes {
    Boxes()
    {
        CustomMessageBox::setExecHook([this](CustomMessageBox& box) {
            shown.append({ box.windowTitle(), box.text() });
            return int(QMessageBox::Ok);
        });
    }
    ~Boxes() { CustomMessageBox::setExecHook({}); }
    QList<QPair<QString, QString>> shown;
};

QList<QUrl> urls(const QStringList& paths)
{
    QList<QUrl> list;
    for (const QString& path : paths)
        list << QUrl::fromLocalFile(path);
    return list;
}

// ---- Drop -----------------------------------------------------------------------------------------------------------

class DropTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        nvt_app_test::startCore();
        nvt_app_test::clearSettings();
        ASSERT_TRUE(dir.isValid());
        for (const char* name : { "notes.txt", "more.txt" }) {
            QFile file(dir.filePath(QString::fromLatin1(name)));
            ASSERT_TRUE(file.open(QIODevice::WriteOnly));
            file.write("just words\n");
        }
    }

    QString text(const char* name) const { return dir.filePath(QString::fromLatin1(name)); }
    static QString bracket(const char* name) { return dataPath(std::string("hdr/synthetic-bracket/") + name); }

    QTemporaryDir dir;
    QMainWindow window;
};

TEST_F(DropTest, OneSupportedImageOpensAndAnythingElseAloneIsIgnored)
{
    Boxes boxes;
    DropManager drop(&window);
    QSignalSpy opened(&drop, &DropManager::signalFileOpen);
    QSignalSpy merged(&drop, &DropManager::signalMergeFiles);
    const QString jpeg = dataPath("jpeg/Reagan.jpg");
    drop.slotDropAction(urls({ jpeg }));
    ASSERT_EQ(1, opened.count());
    EXPECT_EQ(jpeg, opened.first().first().toString());

    drop.slotDropAction(urls({ text("notes.txt") }));
    drop.slotDropAction({ QUrl(QStringLiteral("https://example.org/photo.jpg")) });
    drop.slotDropAction({});
    EXPECT_EQ(1, opened.count());
    EXPECT_EQ(0, merged.count());
    EXPECT_TRUE(boxes.shown.isEmpty());
}

TEST_F(DropTest, SeveralFilesGoToTheMergeDialogInDropOrder)
{
    Boxes boxes;
    DropManager drop(&window);
    MergeManager merge(&window);
    QObject::connect(&drop, &DropManager::signalMergeFiles, &merge, &MergeManager::slotMergeFiles);
    QSignalSpy opened(&drop, &DropManager::signalFileOpen);

    const QStringList jpegs = { bracket("small_3.jpg"), bracket("small_1.jpg"), bracket("small_2.jpg") };
    QStringList shown;
    auto* timer = new QTimer(&window);
    timer->setInterval(20);
    QObject::connect(timer, &QTimer::timeout, &window, [&] {
        auto* dialog = qobject_cast<MergeHDRDlg*>(QApplication::activeModalWidget());
        if (dialog == nullptr)
            return;
        timer->stop();
        for (const QStringList& list : dialog->filesByFilter())
            shown += list;
        dialog->done(QDialog::Rejected);
    });
    timer->start();
    drop.slotDropAction(urls({ jpegs[0], text("notes.txt"), jpegs[1], jpegs[2] }));
    EXPECT_EQ(jpegs, shown);
    EXPECT_EQ(0, opened.count());
    EXPECT_TRUE(boxes.shown.isEmpty());
}

TEST_F(DropTest, SeveralFilesOfWhichNoneMergesAreReported)
{
    Boxes boxes;
    DropManager drop(&window);
    QSignalSpy merged(&drop, &DropManager::signalMergeFiles);
    // A text file with a picture's suffix is refused by its content.
    const QString disguised = dir.filePath(QStringLiteral("disguised.jpg"));
    ASSERT_TRUE(QFile::copy(text("notes.txt"), disguised));
    drop.slotDropAction(urls({ text("notes.txt"), text("more.txt") }));
    drop.slotDropAction(urls({ disguised, text("more.txt") }));
    EXPECT_EQ(0, merged.count());
    ASSERT_EQ(2, boxes.shown.size());
    for (const auto& [title, message] : boxes.shown) {
        EXPECT_EQ(QStringLiteral("Error"), title);
        EXPECT_EQ(QStringLiteral("Unsupported file types for merge to HDR"), message);
    }
}

// ---- Clipboard ------------------------------------------------------------------------------------------------------

/// How far apart two pictures of the same size are: the largest difference of a channel in levels,
/// and the root mean square difference of the channels as fractions of full scale.
struct Difference {
    int worst = 255;
    double rmse = 1.0;
};

Difference difference(const QImage& first, const QImage& second)
{
    Difference d;
    if (first.size() != second.size() || first.isNull())
        return d;
    const QImage a = first.convertToFormat(QImage::Format_RGB32);
    const QImage b = second.convertToFormat(QImage::Format_RGB32);
    d.worst = 0;
    double sum = 0.0;
    for (int y = 0; y < a.height(); ++y) {
        for (int x = 0; x < a.width(); ++x) {
            const QRgb p = a.pixel(x, y);
            const QRgb q = b.pixel(x, y);
            for (const int c : { qRed(p) - qRed(q), qGreen(p) - qGreen(q), qBlue(p) - qBlue(q) }) {
                d.worst = std::max(d.worst, std::abs(c));
                sum += (c / 255.0) * (c / 255.0);
            }
        }
    }
    d.rmse = std::sqrt(sum / (3.0 * a.width() * a.height()));
    return d;
}

/// A copy of a display bitmap's pixels as a picture; null when it has none in memory.
QImage pictureOf(const BitmapImageRgb32* bitmap)
{
    if (bitmap == nullptr || bitmap->isStored() || BitmapImageRgb32::getData(bitmap) == nullptr)
        return {};
    QImage picture(bitmap->width(), bitmap->height(), QImage::Format_RGB32);
    const unsigned char* data = BitmapImageRgb32::getData(bitmap);
    const bool bgr = bitmap->getPixelOrder() == BitmapImageRgb32::k_order_bgr;
    for (int y = 0; y < bitmap->height(); ++y) {
        for (int x = 0; x < bitmap->width(); ++x) {
            const unsigned char* p = data + (static_cast<std::size_t>(y) * bitmap->width() + x) * 4;
            picture.setPixel(x, y, bgr ? qRgb(p[2], p[1], p[0]) : qRgb(p[0], p[1], p[2]));
        }
    }
    return picture;
}

/// Whether the document's processed images carry its latest parameters.
bool rendered(const ImageContext& document)
{
    const TileManager* tiles = document.getTileManager();
    return document.isTransformationCreated() && tiles != nullptr && tiles->isRendered(false) && tiles->isRendered(true)
        && tiles->queueSnapshot().isEmpty();
}

class ClipboardTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        nvt_app_test::startCore();
        nvt_app_test::clearSettings();
        ASSERT_TRUE(NVTCoreLib::instance()->imageConverter()->setProfile(dataPath("icc/colord-sRGB.icc")));
        ProgressReporter::instance()->reset();
        HistoricImage::setScreenSizeForTests(QSize(48, 32));
        QApplication::clipboard()->clear();
        documents = std::make_unique<ImageContextManager>();
        documents->setDefaultTileEdge(64);
        QObject::connect(documents.get(), &ImageContextManager::signalAddImage, &window,
            [this](ImageContextPointer) { documents->slotSetCurrentImage(documents->count() - 1); });
        QObject::connect(documents.get(), &ImageContextManager::signalGetCurrentTabIndex, &window,
            [this](int& index) { index = documents->currentIndex(); });
        QObject::connect(
            documents.get(), &ImageContextManager::signalGetHistogramWidth, &window, [](int& width) { width = 128; });
        QObject::connect(documents.get(), qOverload<BitmapImageRgb32*>(&ImageContextManager::signalUpdateScene),
            &window, [this](BitmapImageRgb32* bitmap) { scene = bitmap; });
    }
    void TearDown() override
    {
        documents.reset();
        waitFor([] { return false; }, 50);
        HistoricImage::setScreenSizeForTests({});
        QApplication::clipboard()->clear();
    }

    /// A 64 × 40 picture: a red-to-blue ramp across, green down.
    static QImage picture()
    {
        QImage image(64, 40, QImage::Format_RGB32);
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x)
                image.setPixel(x, y, qRgb(255 - 4 * x, 6 * y, 4 * x));
        return image;
    }

    std::unique_ptr<ClipboardManager> makeManager()
    {
        auto manager = std::make_unique<ClipboardManager>(&window);
        manager->setImageContextManager(documents.get());
        QObject::connect(manager.get(), &ClipboardManager::signalImagePasteComplete, documents.get(),
            &ImageContextManager::slotAddImageAsModified);
        QObject::connect(manager.get(), &ClipboardManager::signalGetImageTypeMode, &window,
            [this](enumImageType& mode) { mode = shownKind; });
        return manager;
    }

    /// The file opened the way the file opener does it, added as a document and rendered.
    ImageContextPointer open(const QString& path)
    {
        ImageLoaderTask loader(path);
        loader.run();
        EXPECT_TRUE(loader.getErrorMessage().isEmpty()) << loader.getErrorMessage().toStdString();
        if (!loader.getFullImage())
            return {};
        auto* set = new CurrentImageEx;
        set->set_image(IMAGE_FULL_SIZE, loader.takeFullImage().release());
        set->set_image(IMAGE_SCREEN_SIZE, loader.takeScreenImage().release());
        set->set_image(IMAGE_NAVIGATOR, loader.takeNavigatorImage().release());
        ImageContextPointer document = ImageContext::create(set, 64);
        document->createHistogramModel(128);
        document->setFileName(path);
        documents->slotAddImage(document);
        EXPECT_TRUE(waitFor([&] { return rendered(*document); }));
        return document;
    }

    /// What the view shows (not fitted to the window: the full-size image, tiles drawn in place).
    QImage screen() const { return pictureOf(scene); }

    QMainWindow window;
    // An error box is answered at once and fails the test with its text.
    struct NoBoxes : Boxes {
        ~NoBoxes()
        {
            for (const auto& [title, text] : shown)
                ADD_FAILURE() << "message box: " << text.toStdString();
        }
    } boxes;
    std::unique_ptr<ImageContextManager> documents;
    enumImageType shownKind = IMAGE_FULL_SIZE;
    BitmapImageRgb32* scene = nullptr;
};

TEST_F(ClipboardTest, PasteIsOfferedOnlyWithAPictureAndMakesAModifiedDocument)
{
    auto manager = makeManager();
    bool has = true;
    manager->slotHasClipboardImage(has);
    EXPECT_FALSE(has);
    QApplication::clipboard()->setText(QStringLiteral("words only"));
    manager->slotHasClipboardImage(has);
    EXPECT_FALSE(has);
    QSignalSpy pasted(manager.get(), &ClipboardManager::signalImagePasteComplete);
    manager->slotPasteImage();
    EXPECT_EQ(0, pasted.count());
    EXPECT_EQ(0, documents->count());

    QApplication::clipboard()->setImage(picture());
    manager->slotHasClipboardImage(has);
    EXPECT_TRUE(has);
    manager->slotPasteImage();
    ASSERT_EQ(1, pasted.count());
    ASSERT_EQ(1, documents->count());
    const ImageContextPointer document = documents->getCurrentImageContext();
    ASSERT_TRUE(document);
    EXPECT_TRUE(document->isModified());
    int width = 0, height = 0;
    document->getSourceImage()->get_image(IMAGE_FULL_SIZE)->get_size(width, height);
    EXPECT_EQ(std::make_pair(64, 40), std::make_pair(width, height));
}

// A pasted square of one colour (magenta: one channel is 0) shows an image range of 0 EV, as its
// brightness is one value.
TEST_F(ClipboardTest, APastedSquareOfOneColourSpansNoRange)
{
    auto manager = makeManager();
    QImage square(64, 64, QImage::Format_RGB32);
    square.fill(qRgb(255, 0, 255));
    QApplication::clipboard()->setImage(square);
    manager->slotPasteImage();
    ASSERT_EQ(1, documents->count());
    const ImageContextPointer document = documents->getCurrentImageContext();
    ASSERT_TRUE(waitFor([&] { return rendered(*document); }));
    const HistoricImagePointer full = document->getSourceImage()->get_image(IMAGE_FULL_SIZE);
    const qel::image::_internal_image* image = HistoricImage::get_image(full.get());
    ASSERT_NE(nullptr, image);
    const qel::image::_qoz_histogram histogram(*image, 128, 0.f, 0.f, HistogramModel::k_monitor_range);
    HistogramPanel panel;
    panel.setHistogram(&histogram, 0.f);
    EXPECT_EQ(QStringLiteral("0.00 EV"), panel.textImageRange());
}

TEST_F(ClipboardTest, CopyAndPasteRoundTripTheKindOnScreen)
{
    auto manager = makeManager();
    QApplication::clipboard()->setImage(picture());
    manager->slotPasteImage();
    ASSERT_EQ(1, documents->count());
    QApplication::clipboard()->clear();

    manager->slotCopyImage();
    const QImage copied = QApplication::clipboard()->image();
    ASSERT_FALSE(copied.isNull());
    EXPECT_EQ(QSize(64, 40), copied.size());
    // The display conversion rounds: each channel within a few levels of the original.
    const QImage original = picture();
    int worst = 0;
    for (int y = 0; y < original.height(); ++y) {
        for (int x = 0; x < original.width(); ++x) {
            const QRgb a = original.pixel(x, y);
            const QRgb b = copied.pixel(x, y);
            worst = std::max(
                { worst, std::abs(qRed(a) - qRed(b)), std::abs(qGreen(a) - qGreen(b)), std::abs(qBlue(a) - qBlue(b)) });
        }
    }
    EXPECT_LE(worst, 3);

    // In screen-size mode the screen-size image goes to the clipboard.
    shownKind = IMAGE_SCREEN_SIZE;
    manager->slotCopyImage();
    int width = 0, height = 0;
    documents->getCurrentImageContext()->getSourceImage()->get_image(IMAGE_SCREEN_SIZE)->get_size(width, height);
    ASSERT_LT(width, 64);
    EXPECT_EQ(QSize(width, height), QApplication::clipboard()->image().size());

    // Pasted again: a second document of the same size.
    shownKind = IMAGE_FULL_SIZE;
    manager->slotCopyImage();
    manager->slotPasteImage();
    ASSERT_EQ(2, documents->count());
    documents->getCurrentImageContext()->getSourceImage()->get_image(IMAGE_FULL_SIZE)->get_size(width, height);
    EXPECT_EQ(std::make_pair(64, 40), std::make_pair(width, height));
}

TEST_F(ClipboardTest, APastedPhotographLooksLikeTheSamePhotographOpenedFromAFile)
{
    // The same photograph as a PNG (decoded by Qt, as a clipboard hands it over) and as an 8-bit
    // TIFF without a profile (read by our own reader): both are sRGB, pixel for pixel the same.
    const QImage photograph(dataPath("clipboard/photo.png"));
    ASSERT_FALSE(photograph.isNull());
    const ImageContextPointer opened = open(dataPath("clipboard/photo.tif"));
    ASSERT_TRUE(opened);
    const QImage fromFile = screen();
    ASSERT_EQ(photograph.size(), fromFile.size());
    // An opened photograph is shown as it is: the display conversion rounds twice.
    const Difference fileToPhotograph = difference(fromFile, photograph);
    EXPECT_LE(fileToPhotograph.worst, 3);

    auto manager = makeManager();
    // A clipboard picture in a 32-bit format, and in formats of fewer bits that are converted
    // before they are read.
    const QImage::Format formats[] = { QImage::Format_RGB32, QImage::Format_ARGB32, QImage::Format_RGB888,
        QImage::Format_BGR888, QImage::Format_RGBX8888 };
    for (const QImage::Format format : formats) {
        const QImage offered = photograph.convertToFormat(format);
        ASSERT_EQ(offered.format(), format);
        QApplication::clipboard()->setImage(offered);
        const int before = documents->count();
        manager->slotPasteImage();
        ASSERT_EQ(before + 1, documents->count()) << format;
        const ImageContextPointer pasted = documents->getCurrentImageContext();
        ASSERT_TRUE(waitFor([&] { return rendered(*pasted); })) << format;
        const QImage shown = screen();
        const Difference toFile = difference(shown, fromFile);
        const Difference toPhotograph = difference(shown, photograph);
        EXPECT_LE(toFile.worst, 1) << format;
        EXPECT_LT(toFile.rmse, 0.001) << format;
        EXPECT_LE(toPhotograph.worst, 3) << format;
        EXPECT_LT(toPhotograph.rmse, 0.002) << format;
        // What a save writes is the rendered full-size image: the same as the opened file's.
        const qel::image::_internal_image* rendered
            = HistoricImage::get_image(pasted->getProcessedImage()->get_image(IMAGE_FULL_SIZE).data());
        const qel::image::_internal_image* source
            = HistoricImage::get_image(pasted->getSourceImage()->get_image(IMAGE_FULL_SIZE).data());
        ASSERT_NE(rendered, nullptr);
        ASSERT_NE(source, nullptr);
        float worstB = 0.f;
        for (std::size_t i = 0; i < static_cast<std::size_t>(photograph.width() * photograph.height()); ++i)
            worstB = std::max(worstB, std::fabs(rendered->chnb().data()[i] - source->chnb().data()[i]));
        EXPECT_LT(worstB, 1e-3f) << format;
    }
}

TEST_F(ClipboardTest, APastedPictureWithItsOwnProfileLooksAsOpenedFromItsFile)
{
    // A photograph with an embedded Adobe RGB profile: opened from its file it is converted from
    // that profile; pasted, Qt hands the same profile over with the picture.
    const QString path = dataPath("jpeg/Reagan.jpg");
    const QImage photograph(path);
    ASSERT_TRUE(photograph.colorSpace().isValid());
    const ImageContextPointer opened = open(path);
    ASSERT_TRUE(opened);
    const QImage fromFile = screen();
    // Shown in sRGB, the picture is not its Adobe RGB numbers.
    EXPECT_GT(difference(fromFile, photograph).rmse, 0.01);

    auto manager = makeManager();
    QApplication::clipboard()->setImage(photograph);
    manager->slotPasteImage();
    ASSERT_EQ(2, documents->count());
    const ImageContextPointer pasted = documents->getCurrentImageContext();
    ASSERT_TRUE(waitFor([&] { return rendered(*pasted); }));
    // Two JPEG decoders may round differently: a level here and there, no shift of the whole.
    const Difference toFile = difference(screen(), fromFile);
    EXPECT_LE(toFile.worst, 3);
    EXPECT_LT(toFile.rmse, 0.002);
}

TEST_F(ClipboardTest, CopyGivesThePictureOnScreen)
{
    const ImageContextPointer document = open(dataPath("clipboard/photo.tif"));
    ASSERT_TRUE(document);
    const QImage untoned = screen();
    auto manager = makeManager();

    // Toned as a user tones it; Copy comes at once, while the tiles are still being rendered.
    qel::_config_params toning;
    toning.set_float("exposure", 0.7f);
    toning.set_int("contrast", 20);
    toning.set_int("saturation", 50);
    documents->slotOperationChangedSlider({ OperationLib("interactive", toning) });
    QApplication::clipboard()->clear();
    manager->slotCopyImage();
    ASSERT_TRUE(waitFor([&] { return rendered(*document); }));
    waitFor([] { return false; }, 100); // the last tiles' reports
    const QImage toned = screen();
    const QImage copied = QApplication::clipboard()->image();
    ASSERT_FALSE(copied.isNull());
    // The toning shows: the picture on screen is not the one that opened.
    EXPECT_GT(difference(toned, untoned).rmse, 0.03);
    // The clipboard holds exactly what is on screen.
    const Difference toScreen = difference(copied, toned);
    EXPECT_LE(toScreen.worst, 1);
    EXPECT_LT(toScreen.rmse, 0.001);

    // Preview off: the picture as it opened is on screen, and so on the clipboard.
    documents->slotSetPreview(false);
    const QImage previewOff = screen();
    EXPECT_GT(difference(previewOff, toned).rmse, 0.03);
    manager->slotCopyImage();
    EXPECT_LE(difference(QApplication::clipboard()->image(), previewOff).worst, 1);
    EXPECT_LE(difference(QApplication::clipboard()->image(), untoned).worst, 1);
}

// The copy leaves the program in sRGB, saying so, whatever the monitor profile: a program that
// ignores a picture's profile (most take any picture for sRGB) shows it as it looks here, and the
// monitor's own profile means nothing on another screen.
TEST_F(ClipboardTest, CopyIsInSrgbAndSaysSoWhateverTheMonitorProfile)
{
    // The photograph's file holds sRGB values (an 8-bit TIFF without a profile; the PNG holds the
    // same pixels).
    const QImage photograph(dataPath("clipboard/photo.png"));
    ASSERT_FALSE(photograph.isNull());
    for (const char* monitor : { "icc/colord-AdobeRGB1998.icc", "icc/colord-sRGB.icc" }) {
        SCOPED_TRACE(monitor);
        ASSERT_TRUE(NVTCoreLib::instance()->imageConverter()->setProfile(dataPath(monitor)));
        // A document of its own per monitor profile: the new one is the current one.
        const ImageContextPointer document = open(dataPath("clipboard/photo.tif"));
        ASSERT_TRUE(document);
        auto manager = makeManager();
        QApplication::clipboard()->clear();
        manager->slotCopyImage();
        const QImage copied = QApplication::clipboard()->image();
        ASSERT_FALSE(copied.isNull());
        EXPECT_EQ(QColorSpace(QColorSpace::SRgb), copied.colorSpace());
        // The copy is the photograph's own values, within the rounding of two conversions.
        const Difference toPhotograph = difference(copied, photograph);
        EXPECT_LE(toPhotograph.worst, 3);
        EXPECT_LT(toPhotograph.rmse, 0.002);
        // On an Adobe RGB monitor the screen's bytes are other numbers for the same colours.
        if (std::string(monitor).find("Adobe") != std::string::npos) {
            EXPECT_GT(difference(screen(), photograph).rmse, 0.01);
        }
    }
}

// Copy waits for the picture still being rendered without holding the renderers up, and the
// wait can be cancelled: Cancel in the progress dialog ends the copy at once, no message, and the
// clipboard keeps what it held.
TEST_F(ClipboardTest, CopyWaitingForTheRenderedPictureCanBeCancelled)
{
    const ImageContextPointer document = open(dataPath("clipboard/photo.tif"));
    ASSERT_TRUE(document);
    TileManager* tiles = document->getTileManager();
    ASSERT_NE(tiles, nullptr);
    // The display conversion of every job holds until the test lets it go: the picture is never
    // finished while the copy waits for it.
    auto hold = std::make_shared<std::atomic<bool>>(true);
    struct Release {
        std::shared_ptr<std::atomic<bool>> hold;
        ~Release() { hold->store(false); }
    } release { hold };
    tiles->slotStopProcessing();
    tiles->setDisplayConverter([hold](HistoricImage&, const qel::_config_params&) {
        while (hold->load())
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
    });
    qel::_config_params toning;
    toning.set_float("exposure", 0.7f);
    documents->slotOperationChangedSlider({ OperationLib("interactive", toning) });
    ASSERT_FALSE(tiles->isRendered(false));

    auto manager = makeManager();
    manager->setRenderWait(120000);
    QApplication::clipboard()->setText(QStringLiteral("kept"));
    // Cancel once the dialog has been up for a moment: the copy is waiting by then.
    bool pressed = false;
    QTimer poll;
    poll.setInterval(30);
    QElapsedTimer shown;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        ProgressDialog* dialog = nullptr;
        for (QWidget* widget : QApplication::allWidgets())
            if (auto* candidate = qobject_cast<ProgressDialog*>(widget); candidate && candidate->isVisible())
                dialog = candidate;
        if (dialog == nullptr)
            return;
        if (!shown.isValid())
            shown.start();
        if (shown.elapsed() < 300)
            return;
        poll.stop();
        EXPECT_TRUE(dialog->cancelButton()->isEnabled());
        QTest::mouseClick(dialog->cancelButton(), Qt::LeftButton);
        pressed = true;
    });
    poll.start();
    QElapsedTimer copying;
    copying.start();
    manager->slotCopyImage();
    EXPECT_TRUE(pressed);
    EXPECT_LT(copying.elapsed(), 20000);
    EXPECT_FALSE(tiles->isRendered(false)) << "the copy was cancelled while the picture was being rendered";
    EXPECT_EQ(QStringLiteral("kept"), QApplication::clipboard()->text());
    EXPECT_TRUE(QApplication::clipboard()->image().isNull());
}

TEST_F(ClipboardTest, CopyWithoutADocumentDoesNothingAndExitTakesOnlyOurPicture)
{
    bool owned = false;
    {
        auto manager = makeManager();
        QApplication::clipboard()->setText(QStringLiteral("words"));
        manager->slotCopyImage();
        EXPECT_EQ(QStringLiteral("words"), QApplication::clipboard()->text());
    }
    {
        auto manager = makeManager();
        QApplication::clipboard()->setImage(picture());
        manager->slotPasteImage();
        QApplication::clipboard()->clear();
        manager->slotCopyImage();
        ASSERT_FALSE(QApplication::clipboard()->image().isNull());
        owned = QApplication::clipboard()->ownsClipboard();
    }
    // Our picture goes at exit; content the platform does not mark as ours stays (the test
    // platform marks nothing; tools/clipboard_check.sh checks both on a real X server).
    EXPECT_EQ(owned, QApplication::clipboard()->image().isNull());
}

} // namespace
