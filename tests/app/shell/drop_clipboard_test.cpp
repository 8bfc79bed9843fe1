// Files dropped on the window (one opens, several go to the merge dialog in drop order, none
// usable is reported) and the clipboard commands (Paste offered only with a picture, Copy and
// Paste round-trip, our picture taken away at exit and nobody else's).

#include "shell/clipboard_manager.h"
#include "shell/drop_manager.h"

#include "base/custom_message_box.h"
#include "base/nvt_core_lib.h"
#include "base/progress_reporter.h"
#include "display/current_image_ex.h"
#include "display/historic_image.h"
#include "display/image_converter.h"
#include "documents/image_context_manager.h"
#include "mergeflow/merge_hdr_dialog.h"
#include "mergeflow/merge_manager.h"
#include "support/app_test_support.h"

#include "image/internal_image.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QElapsedTimer>
#include <QFile>
#include <QMainWindow>
#include <QMimeData>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTimer>

#include <functional>
#include <memory>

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

    QMainWindow window;
    std::unique_ptr<ImageContextManager> documents;
    enumImageType shownKind = IMAGE_FULL_SIZE;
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
