// The merge dialog: auto-stack interval, the merge list, the checks run on Merge, manual EVs and
// the request it emits, merged for real on the synthetic bracket.

#include "mergeflow/merge_hdr_dialog.h"

#include "base/custom_message_box.h"
#include "browser/thumbnails_controller.h"
#include "browser/thumbnails_view.h"
#include "display/historic_image.h"
#include "editing/slider_helpers.h"
#include "mergeflow/custome_line_edit.h"
#include "mergeflow/merge_tasks.h"
#include "mergeflow/select_key_frame_widget.h"
#include "support/app_test_support.h"
#include "support/oracle_tool.h"

#include "image/internal_image.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFile>
#include <QLabel>
#include <QPushButton>
#include <QSettings>
#include <QSignalSpy>
#include <QSlider>
#include <QTemporaryDir>
#include <QTest>
#include <QTreeWidget>

#include <gtest/gtest.h>

#include <cfloat>
#include <memory>

namespace {

QString bracketFile(const char* name)
{
    return nvt_app_test::dataPath(std::string("hdr/synthetic-bracket/") + name);
}

// "<width> × <height>" of a picture as ImageMagick reads it.
QString identifySize(const QString& path)
{
    const QStringList size
        = QString::fromStdString(nvt_test::run_tool("identify", "-format '%w %h' '" + path.toStdString() + "'"))
              .split(QLatin1Char(' '));
    return size.size() == 2 ? size[0] + " × " + size[1] : QString();
}

QStringList bracket()
{
    return { bracketFile("small_1.jpg"), bracketFile("small_2.jpg"), bracketFile("small_3.jpg") };
}

// A copy of a JPEG without its APP1 (EXIF) segments: a frame that says nothing of its exposure.
bool writeWithoutExif(const QString& source, const QString& target)
{
    QFile in(source);
    if (!in.open(QIODevice::ReadOnly))
        return false;
    const QByteArray bytes = in.readAll();
    QByteArray out = bytes.left(2);
    int at = 2;
    while (at + 4 <= bytes.size() && uchar(bytes[at]) == 0xFF && uchar(bytes[at + 1]) != 0xDA) {
        const int length = (uchar(bytes[at + 2]) << 8) | uchar(bytes[at + 3]);
        if (uchar(bytes[at + 1]) != 0xE1)
            out += bytes.mid(at, 2 + length);
        at += 2 + length;
    }
    out += bytes.mid(at);
    QFile file(target);
    return file.open(QIODevice::WriteOnly) && file.write(out) == out.size();
}

// Answers every message box with `answer` and records title and text.
struct BoxRecorder {
    explicit BoxRecorder(int answer = QMessageBox::Ok)
    {
        previous = CustomMessageBox::setExecHook([this, answer](CustomMessageBox& box) {
            boxes.append({ box.windowTitle(), box.text() });
            return answer;
        });
    }
    ~BoxRecorder() { CustomMessageBox::setExecHook(previous); }
    QList<QPair<QString, QString>> boxes;
    CustomMessageBox::ExecHook previous;
};

qsizetype shownTiles(const ThumbnailsView& view)
{
    qsizetype count = 0;
    for (const auto& group : view.tileLists())
        count += group.size();
    return count;
}

class MergeHDRDlgTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { nvt_app_test::startCore(); }
    void SetUp() override { nvt_app_test::clearSettings(); }

    // A dialog browsing `files`, every thumbnail read and all of them chosen.
    static std::unique_ptr<MergeHDRDlg> dialogWith(const QStringList& files)
    {
        auto dialog = std::make_unique<MergeHDRDlg>();
        dialog->setFiles(files, true);
        // Read by the controller and shown by the view, which adds its tiles a little later:
        // selecting all before that would leave the late ones out.
        const bool read = QTest::qWaitFor(
            [&] {
                return !dialog->controller()->isExtracting() && dialog->controller()->records().size() == files.size()
                    && shownTiles(*dialog->getThumbnailsView()) == files.size();
            },
            30000);
        EXPECT_TRUE(read) << "thumbnails not read";
        dialog->getThumbnailsView()->slotSelectAll();
        dialog->slotItemSelectionChanged();
        return dialog;
    }

    static QPushButton* mergeButton(MergeHDRDlg& dialog) { return dialog.getButtonBox()->button(QDialogButtonBox::Ok); }
};

TEST_F(MergeHDRDlgTest, AutoStackIntervalFollowsTheSlider)
{
    MergeHDRDlg dialog;
    EXPECT_EQ(50, dialog.autoStackSlider()->value());
    EXPECT_EQ(QString("5.00"), dialog.autoStackLabel()->text());
    QSignalSpy spy(&dialog, &MergeHDRDlg::signalSetAutoStackTime);
    const struct {
        int value;
        const char* text;
        qint64 ms;
    } cases[] = { { 0, "0.00", 0 }, { 123, "12.30", 12300 }, { 300, "30.00", 30000 } };
    for (const auto& c : cases) {
        spy.clear();
        dialog.autoStackSlider()->setValue(c.value);
        EXPECT_EQ(QString(c.text), dialog.autoStackLabel()->text());
        ASSERT_EQ(1, spy.size());
        EXPECT_EQ(c.ms, spy[0][0].toLongLong());
    }
    dialog.autoStackSlider()->setValue(50);
    spy.clear();
    dialog.setFiles(bracket(), true);
    dialog.controller()->stopExtraction();
    EXPECT_EQ(QString("30.00"), dialog.autoStackLabel()->text());
    ASSERT_FALSE(spy.isEmpty());
    EXPECT_EQ(30000, spy.last()[0].toLongLong());
    EXPECT_EQ(50, dialog.autoStackSlider()->value());
}

TEST_F(MergeHDRDlgTest, IsTheMergeRequestByName)
{
    MergeHDRDlg dialog;
    EXPECT_EQ(static_cast<MergeHDROperation*>(&dialog), dialog.qt_metacast("MergeHDROperation"));
    EXPECT_EQ(static_cast<void*>(&dialog), dialog.qt_metacast("MergeHDRDlg"));
    EXPECT_EQ(QString("Merge to HDR"), dialog.windowTitle());
    EXPECT_EQ(QString("Merge"), mergeButton(dialog)->text());
    // Source filter: RAW, JPEG, TIFF.
    EXPECT_EQ(3, dialog.getSourceFilterCombo()->count());
    EXPECT_EQ(9, dialog.getSourceFilterCombo()->itemData(0, Qt::UserRole + 2).toInt());
    EXPECT_EQ(3, dialog.getSourceFilterCombo()->itemData(2, Qt::UserRole + 2).toInt());
}

TEST_F(MergeHDRDlgTest, OutputNameCountsTheFiles)
{
    QStringList seven;
    for (int i = 0; i < 7; ++i)
        seven << QString("/shots/DSC_%1.NEF").arg(100 + i, 4, 10, QLatin1Char('0'));
    EXPECT_EQ(QString("DSC_0100-0007"), MergeHDRDlg::outputNameFor(seven));
    EXPECT_EQ(QString(), MergeHDRDlg::outputNameFor({}));
    EXPECT_EQ(QString("N/A"), MergeHDRDlg::evText(-FLT_MAX));
    EXPECT_EQ(QString("-2.00"), MergeHDRDlg::evText(-2.f));
}

// The bracket merges from the dialog: the request carries the files in list order, the stored
// ghost mode and the align box as shown, and becomes a document with its noise level.
TEST_F(MergeHDRDlgTest, BracketMergesFromTheDialog)
{
    QSettings().setValue("Settings/ReduceGhost", 2);
    QSettings().setValue("Settings/MergeAlign", false);
    auto dialog = dialogWith(bracket());
    ASSERT_EQ(3, dialog->keyFrameWidget()->getTreeWidget()->topLevelItemCount());
    EXPECT_TRUE(mergeButton(*dialog)->isEnabled());
    // The merge list is in the order the view hands out the selection, not sorted.
    QStringList chosen = dialog->getSelectedFiles();
    const QStringList listed = chosen;
    chosen.sort();
    EXPECT_EQ(bracket(), chosen);
    EXPECT_TRUE(dialog->checkSameSizeAndType());

    QSignalSpy merged(dialog.get(), &MergeHDRDlg::signalMergeImages);
    BoxRecorder boxes;
    QTest::mouseClick(mergeButton(*dialog), Qt::LeftButton);
    EXPECT_TRUE(boxes.boxes.isEmpty()) << boxes.boxes.value(0).second.toStdString();
    ASSERT_EQ(1, merged.size());
    const auto request = merged[0][0].value<MergeHDROperation>();
    ASSERT_EQ(3, request.files().size());
    EXPECT_EQ(listed[2], request.files()[2].filePath());
    EXPECT_EQ(QFileInfo(listed[0]).baseName() + "-0003", request.outputName());
    EXPECT_EQ(eWBAsShot, request.wbType());
    EXPECT_FALSE(request.m_align);
    EXPECT_EQ(2, request.m_reduce_ghost);
    EXPECT_TRUE(request.evValues().isEmpty());
    ASSERT_EQ(1, request.getOperations().size());

    mergeHDRTask task;
    task.setOperation(request);
    task.reset();
    task.run();
    ASSERT_FALSE(task.hasError()) << task.getErrorMessage().toStdString();
    ASSERT_EQ(1, task.results().size());
    const qel::image::_internal_image* image = HistoricImage::get_image(task.results()[0]);
    ASSERT_NE(nullptr, image);
    EXPECT_EQ(1, image->get_meta().count("NVT::bnoise"));
}

TEST_F(MergeHDRDlgTest, FramesOfAnotherSizeAreRefused)
{
    auto dialog = dialogWith({ bracketFile("small_1.jpg"), nvt_app_test::dataPath("browser/shooting.jpg") });
    ASSERT_EQ(2, dialog->getSelectedFiles().size());
    QSignalSpy merged(dialog.get(), &MergeHDRDlg::signalMergeImages);
    BoxRecorder boxes;
    QTest::mouseClick(mergeButton(*dialog), Qt::LeftButton);
    ASSERT_EQ(1, boxes.boxes.size());
    EXPECT_EQ(QString("Warning"), boxes.boxes[0].first);
    // The box names each frame with its kind and size (ImageMagick's reading of the files).
    EXPECT_EQ(QString("Merged images must all be of same size and type:\nshooting.jpg: JPEG, %1\nsmall_1.jpg: JPEG, %2")
                  .arg(identifySize(nvt_app_test::dataPath("browser/shooting.jpg")),
                      identifySize(bracketFile("small_1.jpg"))),
        boxes.boxes[0].second);
    EXPECT_TRUE(merged.isEmpty());
}

// The kind and the size of each chosen file are read from the file, whatever its name ends in,
// as a hand-off reads them: a picture of another kind named like the others is refused and named by
// what it is; frames of one kind go together however their names end. Kind and size expected as
// ImageMagick identifies the files.
TEST_F(MergeHDRDlgTest, KindAndSizeAreReadFromTheFilesNotFromTheirNames)
{
    const auto kindOf = [](const QString& path) {
        const QString format
            = QString::fromStdString(nvt_test::run_tool("identify", "-format '%m' '" + path.toStdString() + "'"))
                  .trimmed();
        return format == "JPEG" || format == "TIFF" ? format : QString("a kind that is not merged");
    };
    const QString radiance = nvt_app_test::dataPath("hdr/rgb.hdr");
    const struct {
        const char* what;
        QList<QPair<QString, QString>> files; // the name in the folder, and the file copied there
        bool refused;
    } rows[] = {
        { "a TIFF named .jpg beside JPEGs",
            { { "f1.jpg", bracketFile("small_1.jpg") }, { "f2.jpg", bracketFile("small_2.tif") },
                { "f3.jpg", bracketFile("small_3.jpg") } },
            true },
        { "a Radiance picture named .jpg beside JPEGs",
            { { "f1.jpg", bracketFile("small_1.jpg") }, { "f2.jpg", radiance },
                { "f3.jpg", bracketFile("small_3.jpg") } },
            true },
        { "JPEG frames named .jpg, .JPG and .jpeg",
            { { "f1.jpg", bracketFile("small_1.jpg") }, { "f2.JPG", bracketFile("small_2.jpg") },
                { "f3.jpeg", bracketFile("small_3.jpg") } },
            false },
        { "TIFF frames all named .jpg",
            { { "f1.jpg", bracketFile("small_1.tif") }, { "f2.jpg", bracketFile("small_2.tif") },
                { "f3.jpg", bracketFile("small_3.tif") } },
            false },
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        QTemporaryDir dir;
        QStringList files;
        QStringList expected;
        for (const auto& [name, source] : row.files) {
            files << dir.filePath(name);
            ASSERT_TRUE(QFile::copy(source, files.last()));
            expected << name + ": " + kindOf(files.last()) + ", " + identifySize(files.last());
        }
        auto dialog = dialogWith(files);
        ASSERT_EQ(files.size(), dialog->getSelectedFiles().size());
        EXPECT_EQ(!row.refused, dialog->checkSameSizeAndType());
        QSignalSpy merged(dialog.get(), &MergeHDRDlg::signalMergeImages);
        BoxRecorder boxes;
        QTest::mouseClick(mergeButton(*dialog), Qt::LeftButton);
        if (!row.refused) {
            EXPECT_TRUE(boxes.boxes.isEmpty()) << boxes.boxes.value(0).second.toStdString();
            EXPECT_EQ(1, merged.size());
            continue;
        }
        EXPECT_TRUE(merged.isEmpty());
        ASSERT_EQ(1, boxes.boxes.size());
        EXPECT_EQ(QString("Warning"), boxes.boxes[0].first);
        // One line per frame, in the order of the merge list.
        QStringList lines = boxes.boxes[0].second.split('\n');
        ASSERT_EQ(files.size() + 1, lines.size()) << boxes.boxes[0].second.toStdString();
        EXPECT_EQ(QString("Merged images must all be of same size and type:"), lines.takeFirst());
        lines.sort();
        expected.sort();
        EXPECT_EQ(expected, lines);
    }
}

// Frames without EXIF: the question, editors with N/A (later duplicates red), typed EVs that
// must be numbers from -20 to 20 and distinct, and the EVs reaching the merge.
TEST_F(MergeHDRDlgTest, ManualEvsReachTheMerge)
{
    QTemporaryDir dir;
    QStringList files;
    for (const char* name : { "small_1.jpg", "small_2.jpg", "small_3.jpg" }) {
        files << dir.filePath(QString("bare_") + name);
        ASSERT_TRUE(writeWithoutExif(bracketFile(name), files.last()));
    }
    auto dialog = dialogWith(files);
    ASSERT_EQ(3, dialog->getSelectedFiles().size());
    QSignalSpy merged(dialog.get(), &MergeHDRDlg::signalMergeImages);
    {
        BoxRecorder boxes(QMessageBox::Ok);
        QTest::mouseClick(mergeButton(*dialog), Qt::LeftButton);
        ASSERT_EQ(1, boxes.boxes.size());
        EXPECT_EQ(QString("Error"), boxes.boxes[0].first);
        EXPECT_EQ(QString("Unable to merge images due to missing or duplicate meta data. Do you want to manually "
                          "enter EV values?"),
            boxes.boxes[0].second);
    }
    EXPECT_TRUE(merged.isEmpty());
    SelectKeyFrameWidget* panel = dialog->keyFrameWidget();
    QTreeWidget* tree = panel->getTreeWidget();
    QList<CustomeLineEdit*> editors;
    for (int i = 0; i < tree->topLevelItemCount(); ++i) {
        editors << qobject_cast<CustomeLineEdit*>(tree->itemWidget(tree->topLevelItem(i), 1));
        ASSERT_NE(nullptr, editors.last());
        EXPECT_EQ(QString("N/A"), editors.last()->lineEdit()->text());
        EXPECT_EQ(QString("EV"), tree->topLevelItem(i)->text(2));
        EXPECT_EQ(QString(), tree->topLevelItem(i)->text(1));
    }
    EXPECT_EQ(QString("color: #ff0000;"), editors[1]->lineEdit()->styleSheet());
    EXPECT_EQ(QString("color: #ff0000;"), editors[2]->lineEdit()->styleSheet());

    const struct {
        int editor;
        const char* text;
        bool enabled;
    } edits[] = {
        { 0, "-2", false }, // two editors still say N/A
        { 1, "0", false },
        { 2, "0", false }, // equal to the second: red
        { 2, "25", false }, // out of range
        { 2, "abc", false },
        { 2, "2", true },
    };
    for (const auto& e : edits) {
        editors[e.editor]->lineEdit()->setText(e.text);
        EXPECT_EQ(e.enabled, mergeButton(*dialog)->isEnabled()) << e.text;
    }
    editors[2]->lineEdit()->setText("0");
    EXPECT_EQ(QString("color: #ff0000;"), editors[2]->lineEdit()->styleSheet());
    EXPECT_FALSE(mergeButton(*dialog)->isEnabled());
    // Each frame's true bias (-2, 0, +2 for frames 1, 2, 3), whatever the list order.
    QList<float> typed;
    for (int i = 0; i < 3; ++i) {
        const QString path = panel->getFilePaths()[i];
        const float ev = path.endsWith("1.jpg") ? -2.f : path.endsWith("2.jpg") ? 0.f : 2.f;
        typed << ev;
        editors[i]->lineEdit()->setText(QString::number(ev));
    }
    EXPECT_TRUE(mergeButton(*dialog)->isEnabled());

    BoxRecorder none;
    QTest::mouseClick(mergeButton(*dialog), Qt::LeftButton);
    EXPECT_TRUE(none.boxes.isEmpty());
    ASSERT_EQ(1, merged.size());
    const auto request = merged[0][0].value<MergeHDROperation>();
    EXPECT_EQ(typed, request.evValues());
    // In list order: the editors are the rows of the merge list.
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(panel->getFilePaths()[i], request.files()[i].filePath());

    // The engine has nothing but these EVs to order the frames by.
    mergeHDRTask task;
    task.setOperation(request);
    task.reset();
    task.run();
    EXPECT_FALSE(task.hasError()) << task.getErrorMessage().toStdString();
    EXPECT_EQ(1, task.results().size());
}

} // namespace
