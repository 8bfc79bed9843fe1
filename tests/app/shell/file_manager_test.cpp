// The file commands as the main window drives them: files opened into the document list (one tab
// per path), the white balance each route asks for, the manual white-balance dialog, the recent
// list, the command line; Save and Save As with their writer options, resolution, display-filter
// prompt and merge-result proposal, checked in the saved files with exiftool, identify and tiffinfo.

#include "shell/file_manager.h"

#include "base/argument_manager.h"
#include "base/custom_message_box.h"
#include "base/input_file.h"
#include "base/nvt_core_lib.h"
#include "base/progress_reporter.h"
#include "base/progress_task.h"
#include "browser/open_image_browser.h"
#include "browser/thumbnail_cache.h"
#include "browser/thumbnail_graphics_item.h"
#include "browser/thumbnail_meta_data.h"
#include "browser/thumbnails_controller.h"
#include "browser/thumbnails_view.h"
#include "display/bitmap_image_rgb32.h"
#include "display/current_image_ex.h"
#include "display/historic_image.h"
#include "display/image_converter.h"
#include "documents/document_fixture.h"
#include "documents/image_context_manager.h"
#include "documents/open_failure.h"
#include "documents/tile_manager.h"
#include "mergeflow/merge_tasks.h"
#include "preferences/edit_validator.h"
#include "preferences/export_widget.h"
#include "preferences/file_type.h"
#include "preferences/settings_manager.h"
#include "shell/drop_manager.h"
#include "shell/recent_files.h"
#include "support/app_test_support.h"
#include "support/file_name_cases.h"
#include "support/oracle_tool.h"
#include "support/test_support.h"
#include "whitebalance/white_balance_manual_dialog.h"

#include "image/internal_image.h"
#include "io/file_streams.h"
#include "io/front_end.h"
#include "platform/system.h"
#include "runtime/task_controller.h"
#include "transform/histograms/qoz_histogram.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QCoreApplication>
#include <QDialogButtonBox>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QPushButton>
#include <QSettings>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QWidget>

#include <algorithm>
#include <cmath>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <system_error>
#include <vector>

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

std::string quoted(const QString& path)
{
    return "'" + path.toStdString() + "'";
}

// What the message boxes showed; each is answered by `answer` (Ok by default).
struct Boxes {
    Boxes()
    {
        previous = CustomMessageBox::setExecHook([this](CustomMessageBox& box) {
            shown.append({ box.windowTitle(), box.text() });
            informative.append(box.informativeText());
            if (answer)
                return answer(box);
            return int(QMessageBox::Ok);
        });
    }
    ~Boxes() { CustomMessageBox::setExecHook(previous); }
    QStringList texts() const
    {
        QStringList all;
        for (const auto& [title, text] : shown)
            all << text;
        return all;
    }
    QList<QPair<QString, QString>> shown;
    QStringList informative;
    std::function<int(CustomMessageBox&)> answer;
    CustomMessageBox::ExecHook previous;
};

class FileManagerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        nvt_app_test::startCore();
        nvt_app_test::clearSettings();
        ASSERT_TRUE(NVTCoreLib::instance()->imageConverter()->setProfile(dataPath("icc/colord-sRGB.icc")));
        ProgressReporter::instance()->reset();
        SettingsManager::setExtendedFormats(false);
        HistoricImage::setScreenSizeForTests(QSize(96, 64));
        ASSERT_TRUE(dir.isValid());

        documents = std::make_unique<ImageContextManager>();
        documents->setDefaultTileEdge(64);
        // The tab bar as the document list sees it: a tab per added document, selected at once.
        QObject::connect(documents.get(), &ImageContextManager::signalAddImage, &window,
            [this](ImageContextPointer) { documents->slotSetCurrentImage(documents->count() - 1); });
        QObject::connect(documents.get(), &ImageContextManager::signalSetCurrTab, &window,
            [this](int index) { documents->slotSetCurrentImage(index); });
        QObject::connect(documents.get(), &ImageContextManager::signalGetCurrentTabIndex, &window,
            [this](int& index) { index = documents->currentIndex(); });

        // A box no test expected fails the test instead of waiting for a user.
        CustomMessageBox::setExecHook([](CustomMessageBox& box) {
            ADD_FAILURE() << "unexpected box: " << box.text().toStdString();
            return int(QMessageBox::Cancel);
        });
        files = std::make_unique<FileManager>(&window);
        files->setImageContextManager(documents.get());
        QObject::connect(files.get(), &FileManager::signalImageLoaded, documents.get(),
            qOverload<QSharedPointer<ImageContext>>(&ImageContextManager::slotAddImage));
        QObject::connect(files.get(), &FileManager::signalGetImageContext, documents.get(),
            &ImageContextManager::slotGetImageContext);
        QObject::connect(files.get(), &FileManager::signalGetImageTypeMode, &window,
            [this](enumImageType& mode) { mode = shownKind; });
        QObject::connect(files.get(), &FileManager::signalGetHistogramWidth, &window, [](int& width) { width = 128; });
        files->askSaveFileName = [this](QWidget*, const QString& caption, const QString& proposal,
                                     const QString& filters, QString* selected) {
            ++saveQuestions;
            lastCaption = caption;
            lastProposal = proposal;
            lastFilters = filters;
            lastSelectedFilter = selected ? *selected : QString();
            return saveAnswer;
        };
    }

    void TearDown() override
    {
        files.reset();
        documents.reset();
        CustomMessageBox::setExecHook({});
        waitFor([] { return false; }, 50); // deferred deletes of documents
        HistoricImage::setScreenSizeForTests({});
        SettingsManager::setExtendedFormats(false);
        nvt_app_test::clearSettings();
        // Names that are no valid UTF-8 are beyond what QTemporaryDir can remove.
        std::error_code ignored;
        std::filesystem::remove_all(QFile::encodeName(dir.path()).toStdString(), ignored);
    }

    ImageContextPointer documentOf(const QString& path) const
    {
        const int index = documents->indexOfFile(path);
        return index >= 0 ? documents->documentAt(index) : ImageContextPointer();
    }

    QStringList recent() const { return files->recentFiles()->storedList(); }

    /// A copy of a test file in the temporary folder.
    QString copyOf(const char* relative, const QString& name)
    {
        const QString target = dir.filePath(name);
        QFile::remove(target);
        EXPECT_TRUE(QFile::copy(dataPath(relative), target));
        return target;
    }

    /// Opens a photograph and answers its document.
    ImageContextPointer open(const QString& path, enumWBType type = WB_DEFAULT)
    {
        files->openFile(path, type);
        const ImageContextPointer document = documentOf(path);
        EXPECT_TRUE(document) << path.toStdString();
        return document;
    }

    QTemporaryDir dir;
    QWidget window;
    std::unique_ptr<ImageContextManager> documents;
    std::unique_ptr<FileManager> files;
    enumImageType shownKind = IMAGE_FULL_SIZE;
    QString saveAnswer;
    int saveQuestions = 0;
    QString lastCaption, lastProposal, lastFilters, lastSelectedFilter;
};

// ---- Opening --------------------------------------------------------------------------------------------------------

TEST_F(FileManagerTest, PhotographsAndRawFilesOpenAsTabsAndAnOpenPathSwitchesToItsTab)
{
    QSignalSpy loaded(files.get(), &FileManager::signalFileLoaded);
    QSignalSpy lists(files.get(), &FileManager::signalNewRecentFilesList);
    const QString jpeg = dataPath("jpeg/Reagan.jpg");
    const QString tiff = dataPath("tiff/rgb8_be.tif");
    const QString raw = dataPath("raw/nikon-d5000-bracket/sample3.dng");
    for (const QString& path : { jpeg, tiff, raw })
        files->openFile(path, WB_AS_SHOT);
    ASSERT_EQ(3, documents->count());
    EXPECT_EQ(0, documents->indexOfFile(jpeg));
    EXPECT_EQ(1, documents->indexOfFile(tiff));
    EXPECT_EQ(2, documents->indexOfFile(raw));
    EXPECT_EQ(2, documents->currentIndex());
    EXPECT_EQ(3, loaded.count());
    EXPECT_TRUE(loaded.last().first().toBool());
    EXPECT_EQ(QStringList({ raw, tiff, jpeg }), recent()) << "newest first";
    ASSERT_EQ(3, lists.count());
    EXPECT_EQ(recent(), lists.last().first().toStringList());
    int width = 0, height = 0;
    documentOf(jpeg)->getSourceImage()->get_image(IMAGE_FULL_SIZE)->get_size(width, height);
    EXPECT_EQ(std::make_pair(200, 130), std::make_pair(width, height)); // exiftool -ImageWidth -ImageHeight

    // The open JPEG again: its tab becomes current; nothing is read and the list stays.
    files->openFile(jpeg, WB_DEFAULT);
    EXPECT_EQ(3, documents->count());
    EXPECT_EQ(0, documents->currentIndex());
    EXPECT_EQ(3, loaded.count());
    EXPECT_EQ(QStringList({ raw, tiff, jpeg }), recent());
    EXPECT_EQ(3, lists.count());
}

TEST_F(FileManagerTest, EachRouteAsksForItsWhiteBalance)
{
    // A recent entry (or a drop) opens as shot; the thumbnail browser and the command line with
    // the default white balance.
    const QString recentEntry = copyOf("jpeg/Reagan.jpg", QStringLiteral("recent.jpg"));
    const QString browsed = copyOf("jpeg/Reagan.jpg", QStringLiteral("browsed.jpg"));
    const QString commandLine = copyOf("jpeg/Reagan.jpg", QStringLiteral("argument.jpg"));

    files->slotFileOpen(recentEntry);
    ASSERT_TRUE(documentOf(recentEntry));
    EXPECT_EQ(WB_AS_SHOT, documentOf(recentEntry)->getWBType());

    int browserMode = -2;
    files->browseForFile = [&](OpenImageBrowser& browser) {
        browserMode = browser.browserMode();
        bool open = false;
        files->slotIsDialogOpen(open);
        EXPECT_TRUE(open);
        return browsed;
    };
    QSettings().setValue(QStringLiteral("Settings/lastFileType"), 3);
    files->slotFileOpen();
    EXPECT_EQ(OpenImageBrowser::kOpen, browserMode);
    ASSERT_TRUE(documentOf(browsed));
    EXPECT_EQ(WB_DEFAULT, documentOf(browsed)->getWBType());
    bool open = true;
    files->slotIsDialogOpen(open);
    EXPECT_FALSE(open);
    EXPECT_EQ(3, QSettings().value(QStringLiteral("Settings/lastFileType")).toInt()) << "stored back";

    ArgumentManager arguments;
    files->setArgumentManager(&arguments);
    arguments.parse({ commandLine });
    ASSERT_EQ(1, arguments.fileCount());
    bool openWhileLoading = false;
    auto probe = QObject::connect(files.get(), &FileManager::signalImageLoaded, &window,
        [&](ImageContextPointer) { files->slotIsDialogOpen(openWhileLoading); });
    EXPECT_TRUE(files->handleArguments(false));
    QObject::disconnect(probe);
    EXPECT_TRUE(openWhileLoading);
    ASSERT_TRUE(documentOf(commandLine));
    EXPECT_EQ(WB_DEFAULT, documentOf(commandLine)->getWBType());

    // Two files are left to it only when the merge manager could not merge them together: each is
    // opened (these two are open already, so they are only shown again). None: nothing to do.
    arguments.parse({ recentEntry, browsed });
    EXPECT_TRUE(files->handleArguments(false));
    arguments.parse({});
    EXPECT_FALSE(files->handleArguments(false));
    EXPECT_EQ(3, documents->count());
}

// Paths on the command line that cannot be opened are passed over, each with its reason, for the
// program to name in one message once every handler has run; the file manager shows nothing itself.
TEST_F(FileManagerTest, CommandLinePathsThatCannotBeOpenedArePassedOverWithTheirReasons)
{
    ArgumentManager arguments;
    files->setArgumentManager(&arguments);
    const QString notes = dir.filePath(QStringLiteral("notes.txt"));
    const QString words = dir.filePath(QStringLiteral("words.jpg"));
    for (const QString& path : { notes, words }) {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("a shopping list\n");
    }
    const QString gone = dir.filePath(QStringLiteral("gone.jpg"));

    // Before any picture is read: a name of no image type, files that are not there.
    {
        Boxes boxes;
        arguments.parse({ QStringLiteral("/usr/bin/HDRZentor2LRPlugin"), notes, dir.filePath("lost.txt"), gone,
            QStringLiteral("-nvt_zentor_plugin") });
        FileManager::passOverWhatCannotBeOpened(arguments);
        EXPECT_FALSE(files->handleArguments(true));
        EXPECT_TRUE(boxes.shown.isEmpty()) << boxes.texts().join(" | ").toStdString();
        EXPECT_EQ(QStringLiteral("Cannot open notes.txt: its name does not end like a file type this program opens.\n"
                                 "Cannot open lost.txt: there is no such file.\n"
                                 "Cannot open gone.jpg: there is no such file.\n"
                                 "Folder: %1")
                      .arg(QDir::toNativeSeparators(dir.path())),
            arguments.report());
        EXPECT_EQ(0, arguments.fileCount());
        EXPECT_EQ(0, documents->count());
    }
    // A file found out only when it is read: passed over by the open, with the reader's reason.
    {
        Boxes boxes;
        arguments.parse({ QStringLiteral("/usr/bin/HDRZentor2LRPlugin"), words, QStringLiteral("-nvt_zentor_plugin") });
        FileManager::passOverWhatCannotBeOpened(arguments);
        EXPECT_TRUE(files->handleArguments(true));
        EXPECT_TRUE(boxes.shown.isEmpty()) << boxes.texts().join(" | ").toStdString();
        EXPECT_EQ(QStringLiteral("Cannot open words.jpg: it is not an image, or of a type this program does not read.\n"
                                 "Folder: %1")
                      .arg(QDir::toNativeSeparators(dir.path())),
            arguments.report());
        EXPECT_EQ(0, documents->count());
    }
    // The program's own path and the options are no files.
    {
        Boxes boxes;
        arguments.parse({ QStringLiteral("/usr/bin/HDRZentor2LRPlugin"), QStringLiteral("-nvt_zentor_plugin") });
        EXPECT_FALSE(files->handleArguments(true));
        EXPECT_TRUE(boxes.shown.isEmpty());
        EXPECT_TRUE(arguments.report().isEmpty());
    }
}

TEST_F(FileManagerTest, TheManualWhiteBalanceDialogComesBeforeTheDocumentAndCancelOpensNothing)
{
    WhiteBalanceManualDialog::setDesktopSizeForTests(QSize(160, 120));
    Boxes boxes;
    const QString raw = dataPath("raw/nikon-d5000-bracket/sample3.dng");
    int dialogs = 0;
    int documentsWhileAsked = -1;
    files->whiteBalanceRunners.execDialog = [&](WhiteBalanceManualDialog&) {
        ++dialogs;
        documentsWhileAsked = documents->count();
        return int(QDialog::Rejected);
    };
    QSignalSpy loaded(files.get(), &FileManager::signalFileLoaded);
    files->openFile(raw, WB_MANUAL);
    EXPECT_EQ(1, dialogs);
    EXPECT_EQ(0, documents->count());
    EXPECT_EQ(0, loaded.count());
    EXPECT_TRUE(boxes.shown.isEmpty());
    EXPECT_TRUE(recent().isEmpty());

    files->whiteBalanceRunners.execDialog = [&](WhiteBalanceManualDialog&) {
        ++dialogs;
        documentsWhileAsked = documents->count();
        return int(QDialog::Accepted);
    };
    files->openFile(raw, WB_MANUAL);
    WhiteBalanceManualDialog::setDesktopSizeForTests({});
    EXPECT_EQ(2, dialogs);
    EXPECT_EQ(0, documentsWhileAsked) << "the dialog comes before the document";
    ASSERT_EQ(1, documents->count());
    const ImageContextPointer document = documentOf(raw);
    ASSERT_TRUE(document);
    EXPECT_EQ(WB_MANUAL, document->getWBType());
    for (int slot : { IMAGE_SCREEN_SIZE, IMAGE_FULL_SIZE, IMAGE_NAVIGATOR })
        EXPECT_TRUE(document->getSourceImage()->get_image(slot)) << slot;
    EXPECT_EQ(QStringList({ raw }), recent());
    EXPECT_TRUE(boxes.shown.isEmpty()) << boxes.texts().join(" | ").toStdString();
}

TEST_F(FileManagerTest, AVanishedRecentFileIsReportedAndLeavesTheList)
{
    Boxes boxes;
    const QString kept = copyOf("jpeg/Reagan.jpg", QStringLiteral("kept.jpg"));
    const QString gone = copyOf("jpeg/Reagan.jpg", QStringLiteral("gone.jpg"));
    files->openFile(gone, WB_AS_SHOT);
    files->openFile(kept, WB_AS_SHOT);
    ASSERT_EQ(QStringList({ kept, gone }), recent());
    bool closed = false;
    documentOf(gone)->setModified(false);
    documents->slotRemoveImage(documents->indexOfFile(gone), closed);
    ASSERT_TRUE(closed);
    ASSERT_TRUE(QFile::remove(gone));

    QSignalSpy lists(files.get(), &FileManager::signalNewRecentFilesList);
    files->slotFileOpen(gone);
    ASSERT_EQ(1, boxes.shown.size());
    EXPECT_EQ(QCoreApplication::applicationName(), boxes.shown.first().first);
    EXPECT_EQ(QStringLiteral("File does not exist: %1").arg(gone), boxes.shown.first().second);
    EXPECT_EQ(QStringList({ kept }), recent());
    ASSERT_EQ(1, lists.count());
    EXPECT_EQ(QStringList({ kept }), lists.first().first().toStringList());
    EXPECT_EQ(-1, documents->indexOfFile(gone));
}

TEST_F(FileManagerTest, PluginModeKeepsTheRecentListButStillAnnouncesIt)
{
    const QString first = copyOf("jpeg/Reagan.jpg", QStringLiteral("first.jpg"));
    const QString second = copyOf("jpeg/Reagan.jpg", QStringLiteral("second.jpg"));
    files->openFile(first, WB_DEFAULT);
    files->setPluginMode(true);
    QSignalSpy lists(files.get(), &FileManager::signalNewRecentFilesList);
    files->openFile(second, WB_DEFAULT);
    EXPECT_TRUE(documentOf(second));
    EXPECT_EQ(QStringList({ first }), recent());
    EXPECT_EQ(0, lists.count());
    files->publishRecentFiles();
    ASSERT_EQ(1, lists.count());
    EXPECT_EQ(QStringList({ first }), lists.first().first().toStringList());
}

// A named pipe with nothing on its other end, chosen in the Open dialog, in the browser or handed
// over on the command line: refused at once, named as such, where a plain open would wait for a
// writer and freeze the program.
TEST_F(FileManagerTest, ANamedPipeIsRefusedAtOnceOnEveryRoute)
{
    const QString pipe = dir.filePath(QStringLiteral("pipe.jpg"));
    nvt_test::make_fifo(QFile::encodeName(pipe).toStdString());
    const QString expected = QStringLiteral("Cannot open pipe.jpg: it is a named pipe, not a regular file.\nFolder: %1")
                                 .arg(QDir::toNativeSeparators(dir.path()));
    const nvt_test::hang_guard guard(60, "opening a named pipe through the file manager");

    files->askOpenFileName = [&](FerlixHelper&, QString& path) {
        path = pipe;
        return true;
    };
    files->browseForFile = [&](OpenImageBrowser&) { return pipe; };
    for (const bool openDialog : { true, false }) {
        Boxes boxes;
        files->slotFileOpen(openDialog);
        ASSERT_EQ(1, boxes.shown.size()) << openDialog;
        EXPECT_EQ(expected, boxes.shown.first().second) << openDialog;
    }

    ArgumentManager arguments;
    files->setArgumentManager(&arguments);
    Boxes boxes;
    arguments.parse({ QStringLiteral("/usr/bin/HDRZentor2LRPlugin"), pipe, QStringLiteral("-nvt_zentor_plugin") });
    FileManager::passOverWhatCannotBeOpened(arguments);
    EXPECT_FALSE(files->handleArguments(true));
    EXPECT_TRUE(boxes.shown.isEmpty()) << boxes.texts().join(" | ").toStdString();
    EXPECT_EQ(expected, arguments.report());
    EXPECT_EQ(0, documents->count());
}

// A picture whose name is no valid UTF-8 (a Latin-1 byte), handed over on the command line: it opens
// under the name the system gives it. Qt's own decoding of the name (U+FFFD for the byte) names a
// file that does not exist.
TEST_F(FileManagerTest, ANameThatIsNoValidUtf8OpensAsTheSystemGivesIt)
{
    const QByteArray bytes = QFile::encodeName(dir.path()) + "/bad\xff.jpg";
    ASSERT_TRUE(QFile::copy(dataPath("jpeg/Reagan.jpg"), dir.filePath("good.jpg")));
    ASSERT_EQ(::rename(QFile::encodeName(dir.filePath("good.jpg")).constData(), bytes.constData()), 0);
    char* argv[] = { const_cast<char*>("/usr/bin/HDRZentor2LRPlugin"), const_cast<char*>(bytes.constData()),
        const_cast<char*>("-nvt_zentor_plugin") };
    const QStringList given = argumentsFromBytes(3, argv);
    ASSERT_EQ(3, given.size());
    EXPECT_EQ(bytes, fileNameBytes(given[1]));
    EXPECT_EQ(QStringLiteral("there is no such file"), unreadableReason(QFile::decodeName(bytes)));
    EXPECT_EQ(QString(), unreadableReason(given[1]));

    ArgumentManager arguments;
    files->setArgumentManager(&arguments);
    Boxes boxes;
    arguments.parse(given);
    FileManager::passOverWhatCannotBeOpened(arguments);
    EXPECT_TRUE(files->handleArguments(true));
    EXPECT_TRUE(boxes.shown.isEmpty()) << boxes.texts().join(" | ").toStdString();
    EXPECT_TRUE(arguments.report().isEmpty()) << arguments.report().toStdString();
    ASSERT_EQ(1, documents->count());
    EXPECT_EQ(bytes, fileNameBytes(documents->documentAt(0)->getFileName()));
}

// Every kind of name opens from every route and saves under its own bytes: names of valid UTF-8
// (private-use characters included) as Qt gives them from the Open dialog, the browser and a drop,
// and names that are no valid UTF-8 as the system gives them (the command line, a drop's
// percent-encoded bytes) and as the program then holds them.
TEST_F(FileManagerTest, EveryNameOpensAndSavesUnderItsOwnBytesOnEveryRoute)
{
    const std::string picture = nvt_test::read_file(dataPath("jpeg/Reagan.jpg").toStdString());
    const QByteArray root = QFile::encodeName(dir.path());
    DropManager drops(&window);
    QObject::connect(
        &drops, &DropManager::signalFileOpen, files.get(), qOverload<const QString&>(&FileManager::slotFileOpen));
    ArgumentManager arguments;
    files->setArgumentManager(&arguments);
    Boxes boxes;
    int opened = 0;

    for (const nvt_test::file_name_case& name : nvt_test::file_name_cases()) {
        SCOPED_TRACE(name.label);
        const QByteArray leaf = QByteArray::fromStdString(name.bytes);
        // What Qt makes of a name of valid UTF-8 is what the program holds.
        if (name.utf8)
            EXPECT_EQ(QFile::decodeName(leaf), fileNameFromBytes(leaf));
        // One copy of the picture per route, each in a folder of its own under the same name.
        const auto place = [&](const char* route) {
            const QByteArray folder = root + '/' + QByteArray::number(opened) + route;
            EXPECT_TRUE(std::filesystem::create_directory(folder.toStdString()));
            const QByteArray bytes = folder + '/' + leaf;
            std::ofstream(bytes.toStdString(), std::ios::binary) << picture;
            return bytes;
        };
        const auto expectOpened = [&](const QByteArray& bytes, const char* route) {
            ++opened;
            EXPECT_TRUE(boxes.shown.isEmpty()) << route << ": " << boxes.texts().join(" | ").toStdString();
            boxes.shown.clear();
            ASSERT_EQ(opened, documents->count()) << route;
            EXPECT_EQ(bytes, fileNameBytes(documents->documentAt(opened - 1)->getFileName())) << route;
        };

        // The Open dialog and the browser hand over the text Qt has for the name.
        const QByteArray dialog = place("dialog");
        files->askOpenFileName = [&](FerlixHelper&, QString& path) {
            path = fileNameFromBytes(dialog);
            return true;
        };
        files->slotFileOpen(true);
        expectOpened(dialog, "Open dialog");
        const QByteArray browser = place("browser");
        files->browseForFile = [&](OpenImageBrowser&) { return fileNameFromBytes(browser); };
        files->slotFileOpen(false);
        expectOpened(browser, "browser");

        // A file manager drops the name's bytes, percent-encoded.
        const QByteArray dropped = place("drop");
        drops.slotDropAction({ QUrl::fromEncoded("file://" + dropped.toPercentEncoding("/")) });
        expectOpened(dropped, "drop");

        // The command line gives bytes.
        const QByteArray given = place("command line");
        char* argv[] = { const_cast<char*>("/usr/bin/HDRZentor2LRPlugin"), const_cast<char*>(given.constData()),
            const_cast<char*>("-nvt_zentor_plugin") };
        arguments.parse(argumentsFromBytes(3, argv));
        FileManager::passOverWhatCannotBeOpened(arguments);
        EXPECT_TRUE(files->handleArguments(true));
        expectOpened(given, "command line");

        // Save As under the same name in a folder of its own: that one file, under those bytes.
        const QByteArray folder = root + '/' + QByteArray::number(opened) + "save";
        ASSERT_TRUE(std::filesystem::create_directory(folder.toStdString()));
        const QByteArray target = folder + '/' + leaf.left(leaf.size() - 4) + ".tif";
        saveAnswer = fileNameFromBytes(target);
        EXPECT_TRUE(files->slotSaveAs()) << boxes.texts().join(" | ").toStdString();
        std::vector<std::string> saved;
        for (const auto& entry : std::filesystem::directory_iterator(std::filesystem::path(folder.toStdString())))
            saved.push_back(entry.path().string());
        ASSERT_EQ(1u, saved.size());
        EXPECT_EQ(target.toStdString(), saved.front());
        EXPECT_GT(std::filesystem::file_size(saved.front()), 0u);
        boxes.shown.clear();
    }
}

TEST_F(FileManagerTest, AnUnreadableFileIsReportedAndOpensNothing)
{
    Boxes boxes;
    const QString text = dir.filePath(QStringLiteral("notes.jpg"));
    {
        QFile file(text);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("not a picture at all\n");
    }
    files->openFile(text, WB_DEFAULT);
    EXPECT_EQ(0, documents->count());
    ASSERT_EQ(1, boxes.shown.size());
    EXPECT_EQ(QStringLiteral("Error"), boxes.shown.first().first);
    EXPECT_TRUE(boxes.shown.first().second.startsWith(
        QStringLiteral("Cannot open notes.jpg: it is not an image, or of a type this program does not read.")))
        << boxes.shown.first().second.toStdString();
    EXPECT_TRUE(recent().isEmpty());

    // While the process-wide reporter carries a cancel request nothing is shown.
    ProgressReporter::instance()->cancel();
    files->openFile(text, WB_DEFAULT);
    ProgressReporter::instance()->reset();
    EXPECT_EQ(1, boxes.shown.size());
}

// A good picture on a disk that fails part-way through it (the test program's read functions fail
// with EIO from the middle of the file; tests/support/read_failure_shim.cpp) is told with the
// system's reason, never as a truncated or damaged file, in the readers' own formats.
TEST_F(FileManagerTest, AFailingDiskIsNamedAsSuchNotTheFile)
{
    Boxes boxes;
    const QString jpeg = copyOf("jpeg/Reagan.jpg", QStringLiteral("disk.jpg"));
    const QString qoz = dir.filePath(QStringLiteral("disk.qoz"));
    {
        qel::io::_basic_qelifstream in(jpeg.toStdWString());
        const auto image = qel::io::load_internal_image(qel::dummy_task_controller, qel::_config_params(), in);
        qel::_config_params params;
        params.set_wstring("file", qoz.toStdWString());
        qel::io::write_output_file(*image, params, qel::dummy_task_controller);
    }
    for (const QString& path : { jpeg, qoz }) {
        const QFileInfo info(path);
        boxes.shown.clear();
        qputenv("NVT_FAIL_READ_PATH", QFile::encodeName(info.canonicalFilePath()));
        qputenv("NVT_FAIL_READ_AFTER", QByteArray::number(info.size() / 2));
        files->openFile(path, WB_DEFAULT);
        qunsetenv("NVT_FAIL_READ_PATH");
        qunsetenv("NVT_FAIL_READ_AFTER");
        EXPECT_EQ(0, documents->count());
        ASSERT_EQ(1, boxes.shown.size());
        const QString text = boxes.shown.first().second;
        EXPECT_TRUE(text.startsWith(QStringLiteral("Cannot open %1: Input/output error.").arg(info.fileName())))
            << text.toStdString();
        EXPECT_FALSE(text.contains(QStringLiteral("truncated")) || text.contains(QStringLiteral("damaged"))
            || text.contains(QStringLiteral("cut short")));
    }
    // The browser's tile of the file says the same (the disk failing from the first byte: a tile
    // reads little of the file).
    const QFileInfo info(jpeg);
    qputenv("NVT_FAIL_READ_PATH", QFile::encodeName(info.canonicalFilePath()));
    qputenv("NVT_FAIL_READ_AFTER", "0");
    const ThumbnailMetaData tile(jpeg);
    qunsetenv("NVT_FAIL_READ_PATH");
    qunsetenv("NVT_FAIL_READ_AFTER");
    EXPECT_EQ(QStringLiteral("Input/output error"), tile.getReadError());
    // The same file on a sound disk opens.
    files->openFile(qoz, WB_DEFAULT);
    EXPECT_TRUE(documentOf(qoz));
}

// A folder holding several files that cannot be read, each chosen in the thumbnail browser as a
// user does (its tile clicked, OK): the message names the file chosen, never another one of them.
TEST_F(FileManagerTest, EachUnreadableFileChosenInTheBrowserIsNamedInItsMessage)
{
    Boxes boxes;
    const QString folder = dir.filePath(QStringLiteral("unreadable"));
    ASSERT_TRUE(QDir().mkpath(folder));
    const struct {
        const char* name;
        QByteArray content;
        const char* reason;
    } cases[] = {
        { "x.jpg", QByteArray(), "the file is empty" },
        { "y.tif", QByteArray("not a picture at all\n"),
            "it is not an image, or of a type this program does not read" },
        { "z.qoz", QByteArray(), "the file is empty" },
        { "w.jpg", QByteArray("\xff\xd8\xff", 3), "the file is truncated" },
    };
    for (const auto& c : cases) {
        QFile file(folder + QLatin1Char('/') + QLatin1String(c.name));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(c.content);
    }
    QString chosen;
    files->browseForFile = [&](OpenImageBrowser& browser) {
        // The browser shows the folder it was last in; once every file has its tile, the chosen
        // one is clicked and OK pressed. (Looked at from the browser's own loop, on a timer: the
        // folder is searched behind a progress dialog of its own.)
        browser.setLastOpenDir(folder);
        QTimer look;
        look.setInterval(20);
        QElapsedTimer clock;
        clock.start();
        QObject::connect(&look, &QTimer::timeout, &browser, [&] {
            ThumbnailsView* view = browser.getThumbnailsView();
            qsizetype tiles = 0;
            for (const auto& group : view->tileLists())
                tiles += group.size();
            const bool ready = QApplication::activeModalWidget() == &browser && !browser.controller()->isExtracting()
                && tiles == qsizetype(std::size(cases));
            if (!ready && clock.elapsed() < 30000)
                return;
            look.stop();
            ThumbnailGraphicstItem* tile = view->findTile(ThumbnailCache::hashOf(chosen));
            if (!ready || tile == nullptr) {
                ADD_FAILURE() << tiles << " tiles; none of its own for " << chosen.toStdString();
                browser.reject();
                return;
            }
            QTest::mouseClick(
                view->viewport(), Qt::LeftButton, {}, view->mapFromScene(tile->sceneBoundingRect().center()));
            browser.getButtonBox()->button(QDialogButtonBox::Ok)->click();
        });
        look.start();
        return browser.exec() == QDialog::Accepted ? browser.getCurrentFilePath() : QString();
    };
    for (const auto& c : cases) {
        chosen = folder + QLatin1Char('/') + QLatin1String(c.name);
        boxes.shown.clear();
        files->slotFileOpen(false);
        ASSERT_EQ(1, boxes.shown.size()) << c.name;
        const QString text = boxes.shown.first().second;
        EXPECT_TRUE(
            text.startsWith(QStringLiteral("Cannot open %1: %2").arg(QLatin1String(c.name), QLatin1String(c.reason))))
            << c.name << ": " << text.toStdString();
    }
    EXPECT_EQ(0, documents->count());
}

// ---- Saving ---------------------------------------------------------------------------------------------------------

TEST_F(FileManagerTest, TheFirstSaveAsksForAPathAndLaterSavesWriteStraightToIt)
{
    const ImageContextPointer document = open(dataPath("jpeg/Reagan.jpg"));
    ASSERT_TRUE(document);
    document->setModified(true);
    QSettings().setValue(QStringLiteral("Settings/fileDialogSaveDir"), dir.path());
    QSignalSpy enabled(files.get(), &FileManager::signalEnableSaveAction);

    saveAnswer = dir.filePath(QStringLiteral("first.jpg"));
    EXPECT_TRUE(files->slotSave());
    EXPECT_EQ(1, saveQuestions);
    EXPECT_EQ(QStringLiteral("Save File As"), lastCaption);
    EXPECT_EQ(QDir(dir.path()).absoluteFilePath(QStringLiteral("Reagan")), lastProposal);
    const FileTypeList saveTypes(FileType::kSave, 0);
    EXPECT_EQ(saveTypes.filterForType(FileType::kTiff), lastSelectedFilter);
    EXPECT_EQ(saveTypes.dialogFilter(true), lastFilters);
    EXPECT_TRUE(lastFilters.contains(QStringLiteral("*.jpg")));
    EXPECT_TRUE(QFileInfo(saveAnswer).size() > 0);
    EXPECT_FALSE(document->isModified());
    EXPECT_EQ(saveAnswer, document->getFileName());
    EXPECT_TRUE(files->hasSaveTarget(document));
    ASSERT_EQ(1, enabled.count());
    EXPECT_TRUE(enabled.first().first().toBool());

    // Save again: no question, the same file rewritten.
    ASSERT_TRUE(QFile::remove(saveAnswer));
    document->setModified(true);
    EXPECT_TRUE(files->slotSave());
    EXPECT_EQ(1, saveQuestions);
    EXPECT_TRUE(QFileInfo(saveAnswer).size() > 0);

    // Save As (menu or operation panel) asks every time and gives no save target.
    const ImageContextPointer other = open(copyOf("jpeg/Reagan.jpg", QStringLiteral("other.jpg")));
    ASSERT_TRUE(other);
    saveAnswer = dir.filePath(QStringLiteral("other-saved.tif"));
    EXPECT_TRUE(files->slotSaveAs());
    EXPECT_EQ(2, saveQuestions);
    EXPECT_FALSE(files->hasSaveTarget(other));
    EXPECT_TRUE(files->slotSave());
    EXPECT_EQ(3, saveQuestions);

    // Cancelled: nothing saved, nothing said.
    Boxes boxes;
    saveAnswer.clear();
    const QString before = other->getFileName();
    EXPECT_FALSE(files->slotSaveAs());
    EXPECT_EQ(before, other->getFileName());
    EXPECT_TRUE(boxes.shown.isEmpty());

    // The close question's Save: the document it names.
    bool result = false;
    document->setModified(true);
    files->slotSaveFileName(document, result);
    EXPECT_TRUE(result) << boxes.texts().join(" | ").toStdString();
    EXPECT_FALSE(document->isModified());
}

TEST_F(FileManagerTest, TheSuffixChoosesTheWriterAndUnknownOrDisabledTypesAreRefused)
{
    struct Case {
        const char* name;
        bool extended;
        const char* format; // nullptr: refused
    };
    const Case cases[] = {
        { "a.jpg", false, "jpeg" },
        { "a.JPEG", false, "jpeg" },
        { "a.tif", false, "tiff" },
        { "a.tiff", false, "tiff" },
        { "a.qoz", false, "qoz" },
        { "a.exr", false, nullptr },
        { "a.hdr", false, nullptr },
        { "a.exr", true, "exr" },
        { "a.hdr", true, "hdr" },
        { "a.png", true, nullptr },
        { "a", true, nullptr },
    };
    for (const Case& c : cases) {
        SettingsManager::setExtendedFormats(c.extended);
        QSettings().remove(QStringLiteral("Settings/fileDialogSaveDir"));
        qel::_config_params options;
        options.set_wstring("keep", L"me");
        const QString path = dir.filePath(QString::fromLatin1(c.name));
        EXPECT_EQ(c.format != nullptr, files->fillSaveOptions(path, options)) << c.name;
        if (c.format != nullptr) {
            EXPECT_EQ(QString::fromLatin1(c.format), QString::fromStdWString(options.get_wstring_or("format", L"")))
                << c.name;
            EXPECT_FALSE(options.is_set("keep")) << c.name << ": the set is replaced";
        } else {
            EXPECT_TRUE(options.is_set("keep")) << c.name << ": the set is kept";
        }
        EXPECT_EQ(dir.path(), QSettings().value(QStringLiteral("Settings/fileDialogSaveDir")).toString()) << c.name;
    }
    qel::_config_params options;
    EXPECT_FALSE(files->fillSaveOptions(QString(), options));

    // The plug-in build leaves the remembered folder alone.
    QSettings().remove(QStringLiteral("Settings/fileDialogSaveDir"));
    files->setPluginMode(true);
    EXPECT_TRUE(files->fillSaveOptions(dir.filePath(QStringLiteral("b.jpg")), options));
    EXPECT_FALSE(QSettings().contains(QStringLiteral("Settings/fileDialogSaveDir")));

    // Save As with a suffix the dialog does not offer writes nothing, and says so and why.
    files->setPluginMode(false);
    SettingsManager::setExtendedFormats(false);
    const ImageContextPointer document = open(dataPath("jpeg/Reagan.jpg"));
    ASSERT_TRUE(document);
    struct Refusal {
        const char* name;
        const char* start;
        bool mentionsExtended;
    };
    const Refusal refusals[] = {
        { "refused.exr", "The image was not saved: refused.exr ends in \".exr\", which is not a file type offered",
            true },
        { "refused.hdr", "The image was not saved: refused.hdr ends in \".hdr\"", true },
        { "refused.png", "The image was not saved: refused.png ends in \".png\"", false },
        { "no-ending", "The image was not saved: the name no-ending has no file type ending.", false },
    };
    for (const Refusal& c : refusals) {
        Boxes boxes;
        saveAnswer = dir.filePath(QString::fromLatin1(c.name));
        EXPECT_FALSE(files->saveAs(document)) << c.name;
        EXPECT_FALSE(QFileInfo::exists(saveAnswer)) << c.name;
        ASSERT_EQ(1, boxes.shown.size()) << c.name;
        const QString text = boxes.shown.first().second;
        EXPECT_TRUE(text.startsWith(QString::fromLatin1(c.start))) << text.toStdString();
        EXPECT_TRUE(text.contains(QStringLiteral("Use one of: .jpg, .jpeg, .qoz, .tif, .tiff."))) << text.toStdString();
        EXPECT_EQ(c.mentionsExtended, text.contains(QStringLiteral("extended export formats"))) << text.toStdString();
    }
}

TEST_F(FileManagerTest, SavedFilesCarryTheResolutionTheExifAndTheChosenQualityAndDepth)
{
    const ImageContextPointer document = open(dataPath("jpeg/exif_canon_s40.jpg"));
    ASSERT_TRUE(document);

    // No stored resolution: 72, not the 180 the photograph came with (exiftool).
    const QString plain = dir.filePath(QStringLiteral("plain.jpg"));
    saveAnswer = plain;
    ASSERT_TRUE(files->saveAs(document));
    EXPECT_EQ("72\n", nvt_test::run_tool("exiftool", "-s3 -XResolution " + quoted(plain)));
    // The preferences show the resolution the file got.
    EXPECT_EQ("72", ExportWidget().dpiInput()->text().toStdString());
    EXPECT_EQ("Canon\n", nvt_test::run_tool("exiftool", "-s3 -Make " + quoted(plain)));
    EXPECT_EQ("Canon PowerShot S40\n", nvt_test::run_tool("exiftool", "-s3 -Model " + quoted(plain)));
    EXPECT_EQ("98", nvt_test::run_tool("identify", "-format %Q " + quoted(plain))) << "the default quality";

    // A stored resolution and quality.
    QSettings settings;
    settings.setValue(QStringLiteral("export/DPI"), 300);
    settings.setValue(QStringLiteral("Settings/jpeg/quality"), 0);
    settings.setValue(QStringLiteral("Settings/tiff/bits"), 8);
    settings.sync();
    const QString small = dir.filePath(QStringLiteral("small.jpg"));
    saveAnswer = small;
    ASSERT_TRUE(files->saveAs(document));
    EXPECT_EQ("300\n", nvt_test::run_tool("exiftool", "-s3 -XResolution " + quoted(small)));
    EXPECT_EQ("75", nvt_test::run_tool("identify", "-format %Q " + quoted(small)));
    EXPECT_EQ("150 91", nvt_test::run_tool("identify", "-format '%w %h' " + quoted(small)));

    const QString eight = dir.filePath(QStringLiteral("eight.tif"));
    saveAnswer = eight;
    ASSERT_TRUE(files->saveAs(document));
    const std::string tiff = nvt_test::run_tool("tiffinfo", quoted(eight));
    EXPECT_NE(std::string::npos, tiff.find("Bits/Sample: 8")) << tiff;
    settings.remove(QStringLiteral("Settings/tiff/bits"));
    settings.sync();
    const QString sixteen = dir.filePath(QStringLiteral("sixteen.tif"));
    saveAnswer = sixteen;
    ASSERT_TRUE(files->saveAs(document));
    const std::string deep = nvt_test::run_tool("tiffinfo", quoted(sixteen));
    EXPECT_NE(std::string::npos, deep.find("Bits/Sample: 16")) << deep;
    EXPECT_NE(std::string::npos, deep.find("Resolution: 300")) << deep;
}

TEST_F(FileManagerTest, EachDocumentKeepsItsOwnWriterForItsSaveTarget)
{
    // A's file is a JPEG and B's a TIFF: saving A after B still writes JPEG bytes into A's file.
    const ImageContextPointer a = open(copyOf("jpeg/Reagan.jpg", QStringLiteral("a-source.jpg")));
    const ImageContextPointer b = open(copyOf("jpeg/Reagan.jpg", QStringLiteral("b-source.jpg")));
    ASSERT_TRUE(a && b);
    saveAnswer = dir.filePath(QStringLiteral("a.jpg"));
    ASSERT_TRUE(files->save(a));
    saveAnswer = dir.filePath(QStringLiteral("b.tif"));
    ASSERT_TRUE(files->save(b));
    ASSERT_TRUE(QFile::remove(dir.filePath(QStringLiteral("a.jpg"))));
    ASSERT_TRUE(files->save(a));
    EXPECT_EQ(2, saveQuestions);
    EXPECT_EQ(
        "JPEG", nvt_test::run_tool("identify", "-quiet -format %m " + quoted(dir.filePath(QStringLiteral("a.jpg")))));
    EXPECT_EQ(
        "TIFF", nvt_test::run_tool("identify", "-quiet -format %m " + quoted(dir.filePath(QStringLiteral("b.tif")))));
}

TEST_F(FileManagerTest, TheDisplayFilterPromptConvertsKeepsOrCancels)
{
    const ImageContextPointer document = open(dataPath("jpeg/Reagan.jpg"));
    ASSERT_TRUE(document);
    Boxes boxes;
    QStringList answers;
    QStringList buttonTexts;
    bool cancelHidden = false;
    boxes.answer = [&](CustomMessageBox& box) {
        buttonTexts = { box.button(QMessageBox::Save)->text(), box.button(QMessageBox::No)->text() };
        cancelHidden = box.button(QMessageBox::Cancel)->isHidden();
        const QString answer = answers.takeFirst();
        if (answer == QLatin1String("convert"))
            box.button(QMessageBox::Save)->click();
        else if (answer == QLatin1String("original"))
            box.button(QMessageBox::No)->click();
        return int(QMessageBox::Cancel);
    };
    int conversions = 0;
    QObject::connect(files.get(), &FileManager::signalShowProgress, &window, [&](ProgressTask& task) {
        ++conversions;
        EXPECT_TRUE(task.isBusy());
        EXPECT_EQ(QStringLiteral("Applying Filters"), task.getLabel());
        task.run();
    });

    // No display brightness: no question.
    saveAnswer = dir.filePath(QStringLiteral("neutral.jpg"));
    ASSERT_TRUE(files->saveAs(document));
    EXPECT_TRUE(boxes.shown.isEmpty());

    document->setDisplayBrightness(1.5f);
    answers = { QStringLiteral("cancel"), QStringLiteral("original"), QStringLiteral("convert") };
    saveAnswer = dir.filePath(QStringLiteral("cancelled.jpg"));
    EXPECT_FALSE(files->saveAs(document));
    EXPECT_FALSE(QFileInfo::exists(saveAnswer));
    ASSERT_EQ(1, boxes.shown.size());
    EXPECT_EQ(
        QStringLiteral("<b> Warning: The image is previewed with display filter(s). </b>"), boxes.shown.first().second);
    EXPECT_EQ(QStringLiteral("Would you like to save the image the way you see it?"), boxes.informative.first());
    EXPECT_EQ(QStringList({ QStringLiteral("Convert && save"), QStringLiteral("Save original") }), buttonTexts);
    EXPECT_TRUE(cancelHidden);

    const QString original = dir.filePath(QStringLiteral("original.jpg"));
    saveAnswer = original;
    ASSERT_TRUE(files->saveAs(document));
    EXPECT_EQ(0, conversions);
    const QString converted = dir.filePath(QStringLiteral("converted.jpg"));
    saveAnswer = converted;
    ASSERT_TRUE(files->saveAs(document));
    EXPECT_EQ(1, conversions);

    // ImageMagick's mean: the converted file is brighter than the original one.
    const auto mean = [](const QString& path) {
        return std::stod(nvt_test::run_tool("identify", "-format '%[fx:mean]' " + quoted(path)));
    };
    const double neutral = mean(dir.filePath(QStringLiteral("neutral.jpg")));
    EXPECT_NEAR(neutral, mean(original), 0.01);
    EXPECT_GT(mean(converted), neutral + 0.05);
}

TEST_F(FileManagerTest, AScreenSizeDocumentIsSavedAtScreenSize)
{
    const ImageContextPointer document = open(dataPath("jpeg/Reagan.jpg"));
    ASSERT_TRUE(document);
    int width = 0, height = 0;
    document->getProcessedImage()->get_image(IMAGE_SCREEN_SIZE)->get_size(width, height);
    ASSERT_LT(width, 200);
    shownKind = IMAGE_SCREEN_SIZE;
    saveAnswer = dir.filePath(QStringLiteral("screen.jpg"));
    ASSERT_TRUE(files->saveAs(document));
    EXPECT_EQ(std::to_string(width) + " " + std::to_string(height),
        nvt_test::run_tool("identify", "-format '%w %h' " + quoted(saveAnswer)));
    shownKind = IMAGE_FULL_SIZE;
    saveAnswer = dir.filePath(QStringLiteral("full.jpg"));
    ASSERT_TRUE(files->saveAs(document));
    EXPECT_EQ("200 130", nvt_test::run_tool("identify", "-format '%w %h' " + quoted(saveAnswer)));
}

TEST_F(FileManagerTest, AMergeResultIsProposedBesideItsSourcesUntilSaved)
{
    const ImageContextPointer document = open(dataPath("jpeg/Reagan.jpg"));
    ASSERT_TRUE(document);
    QSettings().setValue(QStringLiteral("Settings/fileDialogSaveDir"), dir.path());
    const QString sources = dataPath("hdr/synthetic-bracket");
    document->setMerged(true);
    document->setFilePath(sources);
    document->setFileName(QStringLiteral("small_1.merged.tif"));
    saveAnswer.clear();
    EXPECT_FALSE(files->saveAs(document));
    EXPECT_EQ(sources + QStringLiteral("/small_1"), lastProposal);
    EXPECT_TRUE(document->isMerged()) << "nothing was saved";

    saveAnswer = dir.filePath(QStringLiteral("merged.tif"));
    ASSERT_TRUE(files->saveAs(document));
    EXPECT_FALSE(document->isMerged());
    saveAnswer.clear();
    files->saveAs(document);
    EXPECT_EQ(QDir(dir.path()).absoluteFilePath(QStringLiteral("merged")), lastProposal);
}

// A merged bracket saved as Qoz (the default quality, precision 1) and opened again holds the image the
// save wrote, the merged picture rendered with its automatic tone, within the codec's quantum: at precision
// 1 the finest level's factor is 100, so brightness comes back within half of 1 / (0.3 × 100) natural-log
// units and chroma within half of 1 / 100, shadows included; the brightness range the histogram reports and
// the noise level stay what they were.
TEST_F(FileManagerTest, AMergedBracketSavedAsQozReopensAsItWasSaved)
{
    ASSERT_FLOAT_EQ(1.0f, SettingsManager::getQozSaveOptions().get_float("qoz.precision"));
    MergeHDROperation op;
    const QString first = dataPath("hdr/synthetic-bracket/small_1.jpg");
    op.setFiles(
        { first, dataPath("hdr/synthetic-bracket/small_2.jpg"), dataPath("hdr/synthetic-bracket/small_3.jpg") });
    op.setWbType(eWBAsShot);
    op.updateOperation();
    mergeHDRTask task;
    task.setOperation(op);
    task.reset();
    task.run();
    ASSERT_FALSE(task.hasError()) << task.getErrorMessage().toStdString();
    ASSERT_EQ(1, task.results().size());
    HistoricImage* merged = task.results().first();
    task.clearResults();
    documents->slotAddMergedImage(merged, WB_AS_SHOT, first);
    const ImageContextPointer document = documents->getCurrentImageContext();
    ASSERT_TRUE(document);
    saveAnswer = dir.filePath(QStringLiteral("merged.qoz"));
    ASSERT_TRUE(files->saveAs(document));

    // The image the save wrote, taken before the document goes.
    const qel::image::_internal_image* saved
        = HistoricImage::get_image(document->getProcessedImage()->get_image(IMAGE_FULL_SIZE).data());
    ASSERT_NE(nullptr, saved);
    const std::int64_t count = saved->chnb().size();
    const int width = saved->get_width();
    const int height = saved->get_height();
    const float bnoise = saved->get_bnoise();
    const std::vector<float> b(saved->chnb().data(), saved->chnb().data() + count);
    const std::vector<float> e(saved->chne().data(), saved->chne().data() + count);
    const std::vector<float> f(saved->chnf().data(), saved->chnf().data() + count);
    const float range = qel::image::_qoz_histogram(*saved, 128, 0.f, 0.f, 8.f).image_range();
    // Closed (saved, so without a question) and opened from the file.
    bool closed = false;
    documents->slotRemoveImage(documents->indexOfFile(saveAnswer), closed);
    ASSERT_TRUE(closed);
    ASSERT_EQ(-1, documents->indexOfFile(saveAnswer));

    const ImageContextPointer reopened = open(saveAnswer);
    ASSERT_TRUE(reopened);
    const qel::image::_internal_image* after
        = HistoricImage::get_image(reopened->getSourceImage()->get_image(IMAGE_FULL_SIZE).data());
    ASSERT_NE(nullptr, after);
    ASSERT_EQ(width, after->get_width());
    ASSERT_EQ(height, after->get_height());
    const float bBound = 0.5f / 30.f + 1e-4f;
    const float efBound = 0.5f / 100.f + 1e-5f;
    float bError = 0.f, eError = 0.f, fError = 0.f;
    for (std::int64_t i = 0; i < count; ++i) {
        const auto at = static_cast<std::size_t>(i);
        bError = std::max(bError, std::abs(after->chnb().data()[i] - b[at]));
        eError = std::max(eError, std::abs(after->chne().data()[i] - e[at]));
        fError = std::max(fError, std::abs(after->chnf().data()[i] - f[at]));
    }
    EXPECT_LE(bError, bBound);
    EXPECT_LE(eError, efBound);
    EXPECT_LE(fError, efBound);
    const auto [lowAfter, highAfter] = std::minmax_element(after->chnb().data(), after->chnb().data() + count);
    EXPECT_NEAR(*std::min_element(b.begin(), b.end()), *lowAfter, bBound);
    EXPECT_NEAR(*std::max_element(b.begin(), b.end()), *highAfter, bBound);
    EXPECT_NEAR(range, qel::image::_qoz_histogram(*after, 128, 0.f, 0.f, 8.f).image_range(), 0.1f);
    // The noise level goes with the file (up to float rounding of e^bnoise).
    EXPECT_NEAR(bnoise, after->get_bnoise(), 1e-5f);
}

// ---- Undo and reopening -----------------------------------------------------------------------------------------

/// Waits until the document's full-size preparation is done and every tile is rendered.
bool settled(const ImageContextPointer& document)
{
    return document_fixture::waitRendered(*document, 120000);
}

/// The display bitmaps (RGBx bytes) the view shows of the processed screen-size and full-size pictures, one after
/// the other.
std::vector<unsigned char> shownPixels(
    const ImageContextPointer& document, std::initializer_list<int> kinds = { IMAGE_SCREEN_SIZE, IMAGE_FULL_SIZE })
{
    std::vector<unsigned char> all;
    for (int slot : kinds) {
        const BitmapImageRgb32* bitmap
            = HistoricImage::get_rgb_image(document->getProcessedImage()->get_image(slot).data());
        if (bitmap == nullptr || BitmapImageRgb32::getData(bitmap) == nullptr)
            return {};
        const unsigned char* data = BitmapImageRgb32::getData(bitmap);
        all.insert(all.end(), data, data + std::size_t(bitmap->width()) * bitmap->height() * 4);
    }
    return all;
}

OperationsList edit(float exposure, int contrast, int shadows, int saturation)
{
    qel::_config_params parameters;
    parameters.set_float("exposure", exposure);
    parameters.set_int("contrast", contrast);
    parameters.set_int("shadows", shadows);
    parameters.set_int("highlights", -shadows);
    parameters.set_int("saturation", saturation);
    return { OperationLib("interactive", parameters) };
}

/// The largest difference of one colour channel between two display bitmaps of the same size (the fourth byte of
/// each pixel is padding); 256 when the sizes differ.
int largestChannelDifference(const std::vector<unsigned char>& a, const std::vector<unsigned char>& b)
{
    if (a.size() != b.size() || a.empty())
        return 256;
    int largest = 0;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (i % 4 != 3)
            largest = std::max(largest, std::abs(int(a[i]) - int(b[i])));
    }
    return largest;
}

/// The share of colour-channel values of two display bitmaps of the same size that differ by more than one level.
double shareOffByMoreThanALevel(const std::vector<unsigned char>& a, const std::vector<unsigned char>& b)
{
    if (a.size() != b.size() || a.empty())
        return 1;
    std::size_t off = 0;
    for (std::size_t i = 0; i < a.size(); ++i)
        off += i % 4 != 3 && std::abs(int(a[i]) - int(b[i])) > 1;
    return double(off) / (double(a.size()) * 3 / 4);
}

/// The mean level of the colour channels of a display bitmap.
double meanLevel(const std::vector<unsigned char>& pixels)
{
    double sum = 0;
    for (std::size_t i = 0; i < pixels.size(); ++i)
        sum += i % 4 == 3 ? 0 : pixels[i];
    return pixels.empty() ? 0 : sum / (double(pixels.size()) * 3 / 4);
}

// Undoing every edit gives back the picture as it opened, display bitmap for display bitmap, whatever the input:
// the automatic offsets (HDR inputs), their absence (photographs) and the automatic tone included.
TEST_F(FileManagerTest, UndoingEveryEditGivesTheOpenedPictureBackPixelForPixel)
{
    SettingsManager::setExtendedFormats(true); // OpenEXR
    // A Qoz file from elsewhere (written by the codec, not saved from a document) opens with the automatic tone.
    const QString qoz = dir.filePath(QStringLiteral("from-elsewhere.qoz"));
    {
        std::unique_ptr<HistoricImage> night = HistoricImage::from_file(dataPath("hdr/real-night.exr"), nullptr);
        ASSERT_TRUE(night);
        qel::_config_params options = SettingsManager::getQozSaveOptions();
        options.set_wstring("file", qoz.toStdWString());
        qel::io::write_output_file(*HistoricImage::get_image(night.get()), options, qel::dummy_task_controller);
    }
    struct Case {
        QString path;
        bool automaticOffsets;
    };
    const Case cases[] = {
        { dataPath("jpeg/Reagan.jpg"), false },
        { dataPath("tiff/rgb8_none.tif"), false },
        { dataPath("raw/nikon-d5000-bracket/sample3.dng"), false },
        { dataPath("hdr/real-night.exr"), true },
        { dataPath("hdr/rgb-landscape.hdr"), true },
        { qoz, true },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path.toStdString());
        const ImageContextPointer document = open(c.path);
        ASSERT_TRUE(document);
        EXPECT_EQ(c.automaticOffsets, document->autoOffsets());
        ASSERT_TRUE(settled(document));
        const std::vector<unsigned char> opened = shownPixels(document);
        ASSERT_FALSE(opened.empty());
        for (const OperationsList& step : { edit(1.f, 40, 20, 30), edit(-0.5f, -30, 0, 0), edit(0.25f, 0, -40, -50) })
            documents->slotOperationChangedSlider(step);
        ASSERT_TRUE(settled(document));
        ASSERT_NE(opened, shownPixels(document));
        bool undo = true;
        bool redo = false;
        for (int i = 0; i < 3; ++i)
            documents->slotUndoClicked();
        documents->slotHasUndoRedo(undo, redo);
        EXPECT_FALSE(undo); // Undo is greyed out
        ASSERT_TRUE(settled(document));
        EXPECT_EQ(0, largestChannelDifference(opened, shownPixels(document)));
        bool closed = false;
        document->setModified(false);
        documents->slotRemoveImage(documents->indexOfFile(c.path), closed);
        ASSERT_TRUE(closed);
    }
}

// A picture saved as Qoz, OpenEXR or Radiance reopens looking as it did when saved (display bitmaps within one
// level per channel): the file says its tone is applied, and the automatic tone is not applied again. Other
// programs read the files as before; a file from elsewhere still gets the automatic tone.
TEST_F(FileManagerTest, APictureSavedAsQozOpenExrOrRadianceReopensAsItLooked)
{
    SettingsManager::setExtendedFormats(true); // OpenEXR
    struct Case {
        const char* suffix;
        int tolerance; ///< display levels per channel of the full-size picture
        double mean; ///< display levels between the mean levels
    };
    // The bounds leave room for the format alone: the Qoz codec's quantisation and RGBE's shared exponent move
    // a few dark samples by more than a level, and the mean by a fraction of one; the automatic tone applied a
    // second time moved the mean by tens of levels.
    for (const Case& c : { Case { "qoz", 24, 0.1 }, Case { "exr", 1, 0.05 }, Case { "hdr", 128, 0.25 } }) {
        SCOPED_TRACE(c.suffix);
        const QString original = copyOf("hdr/real-night.exr", QStringLiteral("night.exr"));
        const ImageContextPointer document = open(original);
        ASSERT_TRUE(document);
        EXPECT_TRUE(document->autoOffsets()); // from elsewhere: today's behaviour
        EXPECT_FALSE(document->isModified());
        documents->slotOperationChangedSlider(edit(0.5f, 20, 10, 20));
        ASSERT_TRUE(settled(document));
        const std::vector<unsigned char> saved = shownPixels(document, { IMAGE_FULL_SIZE });
        const double savedMean = meanLevel(shownPixels(document, { IMAGE_SCREEN_SIZE }));
        ASSERT_FALSE(saved.empty());
        saveAnswer = dir.filePath(QStringLiteral("saved.") + QLatin1String(c.suffix));
        ASSERT_TRUE(files->saveAs(document));
        bool closed = false;
        documents->slotRemoveImage(documents->indexOfFile(saveAnswer), closed);
        ASSERT_TRUE(closed);

        const ImageContextPointer reopened = open(saveAnswer);
        ASSERT_TRUE(reopened);
        EXPECT_FALSE(reopened->autoOffsets());
        EXPECT_FALSE(reopened->isModified());
        ASSERT_TRUE(settled(reopened));
        // The full-size picture is the file's own: within a level but for a few samples that the format rounds
        // further (the Qoz codec's quantisation, the shared exponent of Radiance's RGBE in the darkest
        // colours), and the same on average. The screen-size one is reduced from it now, where before it was
        // rendered from the reduced source (local averages at another scale): alike on the whole.
        const std::vector<unsigned char> back = shownPixels(reopened, { IMAGE_FULL_SIZE });
        EXPECT_LE(largestChannelDifference(saved, back), c.tolerance);
        EXPECT_LE(shareOffByMoreThanALevel(saved, back), 0.002);
        EXPECT_NEAR(meanLevel(saved), meanLevel(back), c.mean);
        EXPECT_NEAR(savedMean, meanLevel(shownPixels(reopened, { IMAGE_SCREEN_SIZE })), 1.0);
        closed = false;
        documents->slotRemoveImage(documents->indexOfFile(saveAnswer), closed);
        ASSERT_TRUE(closed);
    }
    // The marks as other programs see them: an integer attribute OpenEXR readers list and skip, a header line
    // Radiance readers skip; both files read as pictures of the size saved.
    const QString exr = dir.filePath(QStringLiteral("saved.exr"));
    const QString hdr = dir.filePath(QStringLiteral("saved.hdr"));
    EXPECT_NE(std::string::npos, nvt_test::run_tool("exrheader", quoted(exr)).find("nvtToneApplied (type int): 1"));
    QFile header(hdr);
    ASSERT_TRUE(header.open(QIODevice::ReadOnly));
    const QByteArray head = header.read(200);
    EXPECT_TRUE(head.contains("\nNVT_TONE_APPLIED=1\n")) << head.toStdString();
    for (const QString& path : { exr, hdr }) {
        int status = -1;
        const std::string info = nvt_test::run_tool("oiiotool", "--info " + quoted(path), &status);
        EXPECT_EQ(0, status) << info;
        EXPECT_NE(std::string::npos, info.find("1024 x  512")) << info;
    }
}

TEST_F(FileManagerTest, FailedSavesAreReportedAndKeepTheDocumentModified)
{
    const ImageContextPointer document = open(dataPath("jpeg/Reagan.jpg"));
    ASSERT_TRUE(document);
    document->setModified(true);
    Boxes boxes;
    saveAnswer = dir.filePath(QStringLiteral("no-folder/out.jpg"));
    EXPECT_FALSE(files->saveAs(document));
    ASSERT_EQ(1, boxes.shown.size());
    EXPECT_EQ(QStringLiteral("Error"), boxes.shown.first().first);
    EXPECT_TRUE(boxes.shown.first().second.startsWith(QStringLiteral("Can't write file")))
        << boxes.shown.first().second.toStdString();
    EXPECT_TRUE(document->isModified());

    // The plug-in entry with no path: a reported failure, not a success.
    EXPECT_FALSE(files->saveImage(QString()));
    EXPECT_EQ(2, boxes.shown.size());
    EXPECT_TRUE(document->isModified());

    // With options of its own it writes the current document.
    qel::_config_params options;
    options.set_wstring("format", L"jpeg");
    const QString exported = dir.filePath(QStringLiteral("exported.jpg"));
    EXPECT_TRUE(files->saveImage(exported, &options));
    EXPECT_EQ("JPEG", nvt_test::run_tool("identify", "-quiet -format %m " + quoted(exported)));

    // A suffix of no save type after those options: the writer follows the name.
    const QString bitmap = dir.filePath(QStringLiteral("exported.bmp"));
    EXPECT_TRUE(files->saveImage(bitmap));
    EXPECT_EQ("BMP3", nvt_test::run_tool("identify", "-quiet -format %m " + quoted(bitmap)));
}

TEST_F(FileManagerTest, SaveAndOpenHandsTheSavedFileToTheProgramAsOneArgument)
{
    const ImageContextPointer document = open(dataPath("jpeg/Reagan.jpg"));
    ASSERT_TRUE(document);
    QString program;
    QStringList arguments;
    files->runProgram = [&](const QString& p, const QStringList& a) {
        program = p;
        arguments = a;
        return 0;
    };
    // A name a shell would split or run: it reaches the program untouched.
    saveAnswer = dir.filePath(QStringLiteral("photo; touch gotcha $(id).jpg"));
    files->slotSaveAndOpen(QStringLiteral("/usr/bin/editor"));
    EXPECT_EQ(QStringLiteral("/usr/bin/editor"), program);
    EXPECT_EQ(QStringList({ saveAnswer }), arguments);
    EXPECT_TRUE(QFileInfo(saveAnswer).size() > 0);

    // Nothing saved: nothing run.
    program.clear();
    saveAnswer.clear();
    const ImageContextPointer other = open(copyOf("jpeg/Reagan.jpg", QStringLiteral("unsaved.jpg")));
    ASSERT_TRUE(other);
    files->slotSaveAndOpen(QStringLiteral("/usr/bin/editor"));
    EXPECT_TRUE(program.isEmpty());
}

// Whether bit `signal` is set in the line "<field>:\t<hex mask>" of a /proc/<pid>/status text.
bool signalInMask(const QByteArray& status, const QByteArray& field, int signal)
{
    for (const QByteArray& line : status.split('\n')) {
        if (line.startsWith(field + ":\t"))
            return ((line.mid(field.size() + 2).toULongLong(nullptr, 16) >> (signal - 1)) & 1u) != 0;
    }
    return false;
}

// Both programs catch the file-size signal and never ignore it: the "Open in" editor (run as
// the file manager runs it) and a program started detached (as the desktop services start
// xdg-open for Help) begin with the default, even when the program itself was handed the
// signal ignored.
TEST(FileManagerPrograms, StartWithTheDefaultFileSizeSignal)
{
    std::signal(SIGXFSZ, SIG_IGN);
    nvt::platform::treat_file_size_limit_as_write_error();
    QTemporaryDir dir;
    const QString script = dir.filePath(QStringLiteral("report.sh"));
    {
        QFile file(script);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("#!/bin/sh\ncat /proc/self/status > \"$1.part\" && mv \"$1.part\" \"$1\"\n");
    }
    QFile::setPermissions(script, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    const QString editor = dir.filePath(QStringLiteral("editor.txt"));
    const QString browser = dir.filePath(QStringLiteral("browser.txt"));
    FileManager files(nullptr);
    EXPECT_EQ(0, files.runProgram(script, { editor }));
    ASSERT_TRUE(QProcess::startDetached(script, { browser }));
    EXPECT_TRUE(QTest::qWaitFor([&] { return QFileInfo::exists(browser); }, 10000));
    for (const QString& report : { editor, browser }) {
        QFile file(report);
        ASSERT_TRUE(file.open(QIODevice::ReadOnly)) << report.toStdString();
        const QByteArray status = file.readAll();
        EXPECT_TRUE(status.contains("SigIgn:")) << status.constData();
        EXPECT_FALSE(signalInMask(status, "SigIgn", SIGXFSZ)) << report.toStdString();
        EXPECT_FALSE(signalInMask(status, "SigBlk", SIGXFSZ)) << report.toStdString();
    }
}

} // namespace
