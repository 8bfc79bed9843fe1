// The merge tasks: a single merge's images and errors, a batch's files, names, error rows and
// progress, and the batch report that lists the rows.

#include "mergeflow/merge_tasks.h"

#include "display/historic_image.h"
#include "mergeflow/batch_processing_error.h"
#include "mergeflow/tree_widget_tool_tip.h"
#include "shell/application.h"

#include "base/nvt_core_lib.h"
#include "runtime/intl.h"
#include "support/app_test_support.h"

#include <QDir>
#include <QFile>
#include <QHeaderView>
#include <QMouseEvent>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QToolTip>
#include <QTreeWidget>

#include <gtest/gtest.h>

namespace {

// Runs the merge tasks on the test's own thread with real picture files and checks what they leave
// behind. The order of calls matters: the operation's fields are filled first, updateOperation
// builds the core operation from them, and only then does the task get setOperation, reset and
// run, with a cancel placed between the last two. A single merge leaves images or one message,
// while a batch leaves files in a temporary folder and a row for each failed group. The report
// dialog is tested apart from the core, with rows made by hand.
QString bracketFile(const char* name)
{
    return nvt_app_test::dataPath(std::string("hdr/synthetic-bracket/") + name);
}

QList<QFileInfo> infos(const QStringList& paths)
{
    QList<QFileInfo> list;
    for (const QString& path : paths)
        list.append(QFileInfo(path));
    return list;
}

// A file that cannot be opened gives the same empty array as an empty one, so compare the result
// with a text that is not empty.
QByteArray contentOf(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

class MergeTasks : public ::testing::Test {
protected:
    // Starts the core once, before the first test of the suite, because the tasks call into it.
    static void SetUpTestSuite() { nvt_app_test::startCore(); }
};

TEST_F(MergeTasks, SingleMergeHandsItsImagesOver)
{
    // A file that is not there is passed over and named; the others are merged.
    QTemporaryDir dir;
    // Only the path is made; no file is ever created there.
    const QString gone = dir.filePath("gone.jpg");
    MergeHDROperation op;
    // The missing file stands second, so the merge has to carry on past it to reach the remaining
    // two.
    op.setFiles({ bracketFile("small_1.jpg"), gone, bracketFile("small_2.jpg"), bracketFile("small_3.jpg") });
    op.setWbType(eWBAsShot);
    op.updateOperation();
    mergeHDRTask task;
    task.setOperation(op);
    task.reset();
    task.run();
    EXPECT_FALSE(task.hasError()) << task.getErrorMessage().toStdString();
    // Stops the test here if there is no image, since first() on an empty list is not allowed.
    ASSERT_EQ(1, task.results().size());
    ASSERT_EQ(1, task.passedOverFiles().size());
    EXPECT_EQ(gone, task.passedOverFiles()[0].path);
    EXPECT_EQ("there is no such file", task.passedOverFiles()[0].reason);
    // Taken over by the caller: the task no longer deletes it (ASan sees a double free or a leak).
    std::unique_ptr<HistoricImage> taken(task.results().first());
    // Must follow the taking of the pointer: the list is emptied without deleting the image, and
    // the test's unique_ptr is now its only owner.
    task.clearResults();
    EXPECT_TRUE(task.results().isEmpty());
    EXPECT_NE(nullptr, HistoricImage::get_image(taken.get()));
}

// Answers one core message in German, everything else as it stands.
class GermanUnknownFormat : public qel::intl::_gettext_provider {
public:
    std::string translate(const char*, const char* identifier) const override
    {
        // The whole text has to match, so the assertion message expected in another case passes
        // through untranslated.
        if (std::string(identifier) == "When merging HDR all source images should be of the same format.")
            return "Alle Bilder müssen dasselbe Format haben (Bäume)";
        return identifier;
    }
};

TEST_F(MergeTasks, SingleMergeErrorsAreDecodedAndCancelLeavesNone)
{
    // One file given and one file readable are different errors: a single path reaches the core's
    // own check of 2 <= rasters.size(), while two paths of which one is missing are stopped with a
    // message about readable pictures.
    const struct {
        QStringList files;
        bool cancel;
        QString error;
    } cases[] = {
        { { bracketFile("small_1.jpg"), bracketFile("small_2.jpg") }, true, QString() },
        { { bracketFile("small_1.jpg") }, false, QString("Assertion '2 <= rasters.size()'") },
        // A core text in UTF-8 comes back as written, not as Latin-1 mojibake.
        { { bracketFile("small_1.jpg"), bracketFile("small_2.tif") }, false,
            QString::fromUtf8("Alle Bilder müssen dasselbe Format haben (Bäume)") },
        // A file that cannot be read leaves one frame: nothing to merge.
        { { bracketFile("small_1.jpg"), QFileInfo(bracketFile("small_1.jpg")).absolutePath() + "/missing.jpg" }, false,
            QString("Fewer than two of the pictures can be read, and a merge needs two or more.") },
    };
    // The provider is global to the process and is replaced again after the loop. The loop uses
    // EXPECT and not ASSERT, because an early return would leave the German text in place for
    // later tests.
    qel::intl::set_gettext_provider(std::make_unique<GermanUnknownFormat>());
    for (const auto& c : cases) {
        MergeHDROperation op;
        op.setFiles(c.files);
        op.updateOperation();
        mergeHDRTask task;
        task.setOperation(op);
        task.reset();
        // Comes after reset and before run, so the task is already canceled when it starts.
        if (c.cancel)
            task.cancel();
        task.run();
        EXPECT_TRUE(task.results().isEmpty());
        // A canceled merge has no images but does not count as failed either; every other case
        // here must report an error.
        EXPECT_EQ(!c.cancel, task.hasError());
        EXPECT_EQ(c.error, task.getErrorMessage());
    }
    installCoreTranslator();
}

// Three named groups and an unnamed one into a folder that already holds b.tiff: the second and
// the fourth (one frame each) fail with a row each, the others are written beside the old file.
TEST_F(MergeTasks, BatchWritesEveryGroupAndReportsTheFailedOnes)
{
    QTemporaryDir dir;
    {
        // The inner scope closes the file, so its content is on disk before the batch looks at the
        // folder.
        QFile old(dir.filePath("b.tiff"));
        ASSERT_TRUE(old.open(QIODevice::WriteOnly));
        old.write("earlier result");
    }
    MergeHDROperation op;
    op.m_batch = true;
    op.m_groups = { infos({ bracketFile("small_1.jpg"), bracketFile("small_2.jpg") }),
        infos({ bracketFile("small_2.jpg") }), infos({ bracketFile("small_2.jpg"), bracketFile("small_3.jpg") }),
        infos({ bracketFile("small_3.jpg") }) };
    // Three names for four groups: the last group gets an empty name, and its output path is just
    // ".tiff".
    op.m_group_names = { "a", "b", "c" };
    op.m_output_folder = dir.path();
    op.m_save_configuration.set_wstring("format", L"tiff");
    op.setWbType(eWBAsShot);
    op.updateOperation();

    batchMergeTask task;
    task.setOperation(op);
    QSignalSpy progress(&task, &ProgressReporter::signalReportProgress);
    task.reset();
    task.run();

    // Failed groups set the error flag but leave the task's own message empty; their texts are
    // found in the rows.
    EXPECT_TRUE(task.hasError());
    EXPECT_TRUE(task.getErrorMessage().isEmpty());
    const QList<BatchErrorRow> rows = task.errors();
    ASSERT_EQ(2, rows.size());
    // The row names the path the group would have been written to. As b.tiff is taken, that is
    // b(1).tiff, even though no such file is made.
    EXPECT_EQ(dir.filePath("b(1).tiff"), rows[0].file_name);
    EXPECT_EQ(QString("Assertion '2 <= rasters.size()'"), rows[0].message);
    EXPECT_EQ(dir.filePath(".tiff"), rows[1].file_name);
    // The b.tiff listed is the earlier one, and the absence of b(1).tiff shows that a failed group
    // leaves no file.
    EXPECT_EQ(QStringList({ "a.tiff", "b.tiff", "c.tiff" }), QDir(dir.path()).entryList(QDir::Files));
    EXPECT_EQ(QByteArray("earlier result"), contentOf(dir.filePath("b.tiff")));
    for (const char* name : { "a.tiff", "c.tiff" }) {
        // Starting from 0 makes the comparison fail if the call leaves the sizes untouched.
        int width = 0, height = 0;
        NVTCoreLib::instance()->imageSize(dir.filePath(name), width, height);
        EXPECT_EQ(768, width) << name;
        EXPECT_EQ(512, height) << name;
    }
    ASSERT_FALSE(progress.isEmpty());
    // Progress ends at 100 even though two of the four groups failed.
    EXPECT_EQ(100, progress.last().first().toInt());
    // Without a mapping each group counts for three steps, failed ones included: 4 groups give 12.
    EXPECT_EQ(4 * 3, task.taskCount());
}

TEST_F(MergeTasks, BatchWithAMappingEndsAtFullProgress)
{
    QTemporaryDir dir;
    MergeHDROperation op;
    op.m_batch = true;
    op.m_groups = { infos({ bracketFile("small_1.jpg"), bracketFile("small_2.jpg") }) };
    op.m_group_names = { "mapped" };
    op.m_output_folder = dir.path();
    op.m_dynamic_range_mapping = 1;
    op.m_save_configuration.set_wstring("format", L"tiff");
    op.updateOperation();
    batchMergeTask task;
    task.setOperation(op);
    QSignalSpy progress(&task, &ProgressReporter::signalReportProgress);
    task.reset();
    task.run();
    EXPECT_FALSE(task.hasError());
    // The mapping adds a step to the three of a plain group, so one group gives 4. The last
    // progress value must still come to exactly 100 with this larger total.
    EXPECT_EQ(4, task.taskCount());
    ASSERT_FALSE(progress.isEmpty());
    EXPECT_EQ(100, progress.last().first().toInt());
    EXPECT_TRUE(QFile::exists(dir.filePath("mapped.tiff")));
}

TEST_F(MergeTasks, BatchThatCannotStartSaysWhy)
{
    // Leaving out updateOperation is the point here: the operation list stays empty and its size
    // is not 1.
    MergeHDROperation op; // no operation built
    op.m_batch = true;
    batchMergeTask task;
    task.setOperation(op);
    task.reset();
    task.run();
    EXPECT_TRUE(task.hasError());
    // The reverse of a failed group: the batch as a whole could not start, so the text is in the
    // task's message and there are no rows.
    EXPECT_TRUE(task.errors().isEmpty());
    EXPECT_EQ(QString("Assertion 'op_list.size() == 1'"), task.getErrorMessage());
}

TEST_F(MergeTasks, CancelledBatchFailsEveryGroupAndWritesNothing)
{
    QTemporaryDir dir;
    MergeHDROperation op;
    op.m_batch = true;
    op.m_groups = { infos({ bracketFile("small_1.jpg"), bracketFile("small_2.jpg") }),
        infos({ bracketFile("small_2.jpg"), bracketFile("small_3.jpg") }) };
    op.m_group_names = { "a", "b" };
    op.m_output_folder = dir.path();
    op.m_save_configuration.set_wstring("format", L"tiff");
    op.updateOperation();
    batchMergeTask task;
    task.setOperation(op);
    task.reset();
    task.cancel();
    task.run();
    // Unlike a canceled single merge, which reports no error, a canceled batch gives each of its
    // groups a row.
    ASSERT_EQ(2, task.errors().size());
    for (const BatchErrorRow& row : task.errors())
        EXPECT_EQ(QString("Merge to HDR canceled"), row.message);
    EXPECT_TRUE(QDir(dir.path()).entryList(QDir::Files).isEmpty());
}

TEST(BatchProcessingErrorDialog, ListsTheRowsAndShowsLongTextsAsTooltips)
{
    const QString longMessage
        = QString::fromUtf8("Die Datei „Bäume“ konnte nicht gelesen werden, weil sie zu kurz ist");
    BatchProcessingError dialog(
        nullptr, { BatchErrorRow { "/out/a.tiff", "short" }, BatchErrorRow { "/out/b(1).tiff", longMessage } });
    EXPECT_EQ(QString("Batch Processing"), dialog.windowTitle());
    EXPECT_EQ(QSize(484, 313), dialog.size());
    // Equal limits mean that the dialog cannot be resized.
    EXPECT_EQ(dialog.minimumSize(), dialog.maximumSize());
    EXPECT_FALSE(dialog.windowFlags() & Qt::WindowContextHelpButtonHint);
    EXPECT_EQ(QString("OK"), dialog.okButton()->text());
    QTreeWidgetToolTip* tree = dialog.treeWidget();
    EXPECT_EQ(QString("Source filename"), tree->headerItem()->text(0));
    EXPECT_EQ(QString("Error message"), tree->headerItem()->text(1));
    ASSERT_EQ(2, tree->topLevelItemCount());
    EXPECT_EQ(QString("/out/a.tiff"), tree->topLevelItem(0)->text(0));
    EXPECT_EQ(longMessage, tree->topLevelItem(1)->text(1));
    EXPECT_EQ(Qt::ElideMiddle, tree->textElideMode());

    dialog.show();
    // The cells need their final places on screen before their rectangles are used and a tooltip
    // can appear.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
    // Sends the move straight to the viewport, so the test does not depend on where the real
    // pointer is. The cell's rectangle is read anew on each call, which matters once the column
    // has been widened. sendEvent returns after the event has been handled, so the tooltip can be
    // checked at once.
    auto moveOver = [&](int row) {
        const QRect cell = tree->visualRect(tree->model()->index(row, 1));
        const QPoint pos = cell.center();
        QMouseEvent move(
            QEvent::MouseMove, pos, tree->viewport()->mapToGlobal(pos), Qt::NoButton, Qt::NoButton, Qt::NoModifier);
        QCoreApplication::sendEvent(tree->viewport(), &move);
    };
    // The long text does not fit its 233-pixel column: its whole text appears.
    moveOver(1);
    EXPECT_TRUE(QToolTip::isVisible());
    EXPECT_EQ(longMessage, QToolTip::text());
    // Widened until it fits: no tooltip.
    tree->setColumnWidth(1, 2000);
    moveOver(1);
    // The toolkit lets a tooltip fade for a moment after it was told to hide.
    EXPECT_TRUE(QTest::qWaitFor([] { return !QToolTip::isVisible(); }, 3000));

    QTest::mouseClick(dialog.okButton(), Qt::LeftButton);
    EXPECT_EQ(QDialog::Accepted, dialog.result());
}

} // namespace
