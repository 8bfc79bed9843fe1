// The plain open dialog: one file (type recorded, white balance asked for RAW), several files,
// cancelling, and the folder kept across filter changes.

#include "browser/ferlix_helper.h"

#include "base/last_file_type.h"
#include "preferences/file_type.h"
#include "support/app_test_support.h"
#include "support/test_support.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTimer>

namespace {

// Waits for the helper's dialog to be shown, then selects `files` (none: cancels).
void answerDialog(FerlixHelper& helper, const QStringList& files, std::function<void(QFileDialog*)> look = {})
{
    // The open call blocks in the dialog's own event loop, so this has to be called before it: the
    // timer ticks only once that loop runs. `files` and `look` are copied into the lambda, but
    // `helper` is held by reference and must outlive the answer.
    auto* timer = new QTimer;
    timer->setInterval(10);
    QObject::connect(timer, &QTimer::timeout, [timer, &helper, files, look] {
        QFileDialog* dialog = helper.dialog();
        if (dialog == nullptr || !dialog->isVisible())
            return;
        // Stopped before anything else, so a tick that falls while the answer is still running
        // cannot answer twice. The deletion is deferred because the running lambda belongs to the
        // timer's own connection.
        timer->stop();
        timer->deleteLater();
        if (look)
            look(dialog);
        if (files.isEmpty()) {
            dialog->reject();
            return;
        }
        // The folder is set first because the selections below pass bare file names, which are
        // resolved against it.
        dialog->setDirectory(QFileInfo(files.first()).absolutePath());
        QStringList quoted;
        for (const QString& file : files)
            quoted.append(QLatin1Char('"') + QFileInfo(file).fileName() + QLatin1Char('"'));
        for (const QString& file : files)
            dialog->selectFile(QFileInfo(file).fileName());
        // For several files the name field gets one string of quoted names, such as "Reagan.jpg"
        // "iso6400.jpg", which Qt's dialog splits back into separate files.
        if (files.size() > 1)
            dialog->selectFile(quoted.join(QLatin1Char(' ')));
        // Called by name through the meta-object because `accept` is protected in QFileDialog.
        QMetaObject::invokeMethod(dialog, "accept");
    });
    timer->start();
}

// Makes QFileDialog use Qt's own widgets, which `answerDialog` can drive. The attribute is
// application-wide and stays set after the object is gone; it has to be set before the helper
// opens its dialog.
struct NonNative {
    NonNative() { QCoreApplication::setAttribute(Qt::AA_DontUseNativeDialogs, true); }
};

TEST(FerlixHelper, OneJpegIsOpenedAndItsTypeRecorded)
{
    NonNative plain;
    const QString jpeg = nvt_app_test::dataPath("jpeg/Reagan.jpg");
    FerlixHelper helper;
    helper.setStartFolder(QFileInfo(jpeg).absolutePath());
    bool asked = false;
    // The assignment doubles as the answer: it notes the call and returns true, so an unexpected
    // question shows up in `asked` rather than as a refused open.
    helper.askWhiteBalance = [&](int&) { return asked = true; };
    QString title;
    QStringList filters;
    answerDialog(helper, { jpeg }, [&](QFileDialog* dialog) {
        title = dialog->windowTitle();
        filters = dialog->nameFilters();
    });
    // Stored before the dialog runs, so the type read afterwards does not depend on what an
    // earlier test left behind.
    setLastFileType(10);
    QString file;
    ASSERT_TRUE(helper.getOpenFileName(file));
    EXPECT_EQ(QFileInfo(jpeg).canonicalFilePath(), QFileInfo(file).canonicalFilePath());
    EXPECT_EQ(FileType::kJpeg, lastFileType());
    EXPECT_FALSE(asked);
    EXPECT_EQ(QStringLiteral("Open File"), title);
    // `dialogFilter` gives one string with Qt's ";;" between the entries, while the dialog reports
    // them as a list, hence the split.
    EXPECT_EQ(FileTypeList(FileType::kOpen, 0).dialogFilter(true).split(QStringLiteral(";;")), filters);
}

TEST(FerlixHelper, RawFileAsksForTheWhiteBalance)
{
    NonNative plain;
    const QString raw = nvt_app_test::dataPath("raw/metadata-stubs/DNG.dng");
    for (const bool accept : { true, false }) {
        FerlixHelper helper;
        helper.askWhiteBalance = [accept](int& type) {
            type = 1;
            return accept;
        };
        answerDialog(helper, { raw });
        QString file;
        EXPECT_EQ(accept, helper.getOpenFileName(file));
        EXPECT_EQ(FileType::kRaw, lastFileType());
        // The callback writes 1 in both passes, but a refusal must leave the helper at 0: the
        // written type counts only when the question is accepted.
        EXPECT_EQ(accept ? 1 : 0, helper.getWbType());
    }
}

// A camera RAW file named ".qoz" is the Qoz reader's, as it is when opened, and that reader refuses
// it: no white balance is asked for a file that will not open.
TEST(FerlixHelper, RawFileNamedQozAsksNothing)
{
    NonNative plain;
    QTemporaryDir dir;
    for (const char* fixture : { "raw/metadata-stubs/DNG.dng", "raw/metadata-stubs/Nikon.nef" }) {
        SCOPED_TRACE(fixture);
        // `baseName` stops at the first dot, giving DNG.qoz and Nikon.qoz. The names differ, which
        // matters because QFile::copy does not overwrite an existing file.
        const QString named = dir.filePath(QFileInfo(QString::fromLatin1(fixture)).baseName() + ".qoz");
        ASSERT_TRUE(QFile::copy(nvt_app_test::dataPath(fixture), named));
        FerlixHelper helper;
        bool asked = false;
        helper.askWhiteBalance = [&](int&) { return asked = true; };
        answerDialog(helper, { named });
        QString file;
        // Choosing still succeeds; only the question is left out, and the recorded type is
        // `kNone`.
        EXPECT_TRUE(helper.getOpenFileName(file));
        EXPECT_FALSE(asked);
        EXPECT_EQ(FileType::kNone, lastFileType());
    }
}

// A named pipe picked in the dialog: the look at its content returns at once (a plain open would
// wait for a writer on the GUI thread); the open that follows names it.
TEST(FerlixHelper, ANamedPipeIsChosenWithoutWaitingOnIt)
{
    NonNative plain;
    QTemporaryDir dir;
    const QString pipe = dir.filePath(QStringLiteral("pipe.jpg"));
    nvt_test::make_fifo(QFile::encodeName(pipe).toStdString());
    // Lives to the end of the test, so it covers both the dialog and the look at the pipe that
    // follows.
    const nvt_test::hang_guard guard(60, "choosing a named pipe in the Open dialog");
    FerlixHelper helper;
    bool asked = false;
    helper.askWhiteBalance = [&](int&) { return asked = true; };
    answerDialog(helper, { pipe });
    QString file;
    EXPECT_TRUE(helper.getOpenFileName(file));
    EXPECT_EQ(QFileInfo(pipe).absoluteFilePath(), QFileInfo(file).absoluteFilePath());
    EXPECT_FALSE(asked);
    EXPECT_EQ(FileType::kNone, lastFileType());
}

TEST(FerlixHelper, CancelledDialogGivesNothing)
{
    NonNative plain;
    FerlixHelper helper;
    answerDialog(helper, {});
    QString file;
    EXPECT_FALSE(helper.getOpenFileName(file));
    EXPECT_TRUE(file.isEmpty());
    // Each `answerDialog` call serves a single dialog, so the second open needs an answer of its
    // own.
    answerDialog(helper, {});
    QStringList files;
    EXPECT_FALSE(helper.getOpenFileNames(files, true));
}

TEST(FerlixHelper, SeveralFilesForAMergeAndTheFolderKeptAcrossFilters)
{
    NonNative plain;
    const QString a = nvt_app_test::dataPath("jpeg/Reagan.jpg");
    const QString b = nvt_app_test::dataPath("jpeg/iso6400.jpg");
    QTemporaryDir elsewhere;
    FerlixHelper helper;
    QString folderAfterFilter;
    QStringList filters;
    answerDialog(helper, { a, b }, [&](QFileDialog* dialog) {
        filters = dialog->nameFilters();
        // The signal stands in for a user walking into `elsewhere`. The dialog is then moved to
        // the root, so that finding it in `elsewhere` after the filter change shows that the
        // helper's handler put it back.
        emit dialog->directoryEntered(elsewhere.path());
        dialog->setDirectory(QDir::rootPath());
        emit dialog->filterSelected(dialog->nameFilters().last());
        folderAfterFilter = dialog->directory().absolutePath();
    });
    QStringList files;
    ASSERT_TRUE(helper.getOpenFileNames(files, true));
    EXPECT_EQ(2, files.size());
    EXPECT_EQ(QDir(elsewhere.path()).absolutePath(), folderAfterFilter);
    // The files were accepted from the data folder, yet the remembered folder is still the one
    // announced through `directoryEntered`.
    EXPECT_EQ(elsewhere.path(), helper.lastFolder());
    EXPECT_EQ(FileTypeList(FileType::kMergeSource, 0).dialogFilter(true).split(QStringLiteral(";;")), filters);
}

} // namespace
