// The merge manager: result names numbered per run, failures and batches reported, and the merge
// dialog opened from the menu, a drop and the command line.

#include "mergeflow/merge_manager.h"

#include "base/argument_manager.h"
#include "base/custom_message_box.h"
#include "browser/thumbnail_graphics_item.h"
#include "browser/thumbnails_controller.h"
#include "browser/thumbnails_view.h"
#include "display/historic_image.h"
#include "mergeflow/batch_processing_error.h"
#include "mergeflow/merge_hdr_dialog.h"
#include "support/app_test_support.h"
#include "support/bracket_truth.h"
#include "support/camera_turn.h"

#include <QApplication>
#include <QDialogButtonBox>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMainWindow>
#include <QPushButton>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QTreeWidget>

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <memory>

namespace {

QString bracketFile(const char* name)
{
    return nvt_app_test::dataPath(std::string("hdr/synthetic-bracket/") + name);
}

// Answers every message box with Ok and records title and text.
struct BoxRecorder {
    BoxRecorder()
    {
        previous = CustomMessageBox::setExecHook([this](CustomMessageBox& box) {
            boxes.append({ box.windowTitle(), box.text() });
            return int(QMessageBox::Ok);
        });
    }
    ~BoxRecorder() { CustomMessageBox::setExecHook(previous); }
    QList<QPair<QString, QString>> boxes;
    CustomMessageBox::ExecHook previous;
};

// The files a merge dialog was handed.
QStringList filesOf(QDialog& dialog)
{
    QStringList files;
    if (auto* merge = qobject_cast<MergeHDRDlg*>(&dialog)) {
        for (const QStringList& list : merge->filesByFilter())
            files += list;
    }
    return files;
}

// Runs `look` on the next modal dialog other than the merge progress dialog, then closes it.
void whenModal(const std::function<void(QDialog&)>& look)
{
    auto* timer = new QTimer();
    timer->setInterval(20);
    QObject::connect(timer, &QTimer::timeout, [timer, look] {
        auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget());
        if (dialog == nullptr || dialog->inherits("QProgressDialog"))
            return;
        timer->stop();
        timer->deleteLater();
        look(*dialog);
        dialog->done(QDialog::Accepted);
    });
    timer->start();
}

MergeHDROperation singleRequest(const QStringList& files, const QString& name)
{
    MergeHDROperation request;
    request.setFiles(files);
    request.m_output_name = name;
    request.setWbType(eWBAsShot);
    request.updateOperation();
    return request;
}

class MergeManagerTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { nvt_app_test::startCore(); }
    void SetUp() override { nvt_app_test::clearSettings(); }

    // The names presented, the images deleted as a document would.
    struct Presented {
        explicit Presented(MergeManager& manager)
        {
            QObject::connect(&manager, &MergeManager::signalMergeComplete,
                [this](HistoricImage* image, enumWBType wb, const QString& name) {
                    delete image;
                    names << name;
                    wbTypes << wb;
                });
        }
        QStringList names;
        QList<enumWBType> wbTypes;
    };

    QMainWindow window;
};

TEST_F(MergeManagerTest, RepeatedNamesAreNumberedAndFailuresChangeNothing)
{
    QTemporaryDir other;
    const QString copy1 = other.filePath("x_1.jpg");
    const QString copy2 = other.filePath("x_2.jpg");
    ASSERT_TRUE(QFile::copy(bracketFile("small_1.jpg"), copy1));
    ASSERT_TRUE(QFile::copy(bracketFile("small_2.jpg"), copy2));
    const QStringList first = { bracketFile("small_1.jpg"), bracketFile("small_2.jpg") };
    const QString folder = QFileInfo(first.first()).absolutePath();

    MergeManager manager(&window);
    Presented presented(manager);
    QSignalSpy failed(&manager, &MergeManager::signalMergeFailed);
    BoxRecorder boxes;

    // A bracket of one frame fails: the engine's text, no document, no number used up.
    manager.slotMergeImage(singleRequest({ bracketFile("small_1.jpg") }, "B"));
    EXPECT_EQ(1, failed.size());
    ASSERT_EQ(1, boxes.boxes.size());
    EXPECT_EQ(QString("Error"), boxes.boxes[0].first);
    EXPECT_EQ(QString("Assertion '2 <= rasters.size()'"), boxes.boxes[0].second);

    for (int i = 0; i < 3; ++i)
        manager.slotMergeImage(singleRequest(first, "B"));
    // Another bracket whose result has the same base name counts on.
    manager.slotMergeImage(singleRequest({ copy1, copy2 }, "B"));
    EXPECT_EQ(QStringList({ folder + "/B.jpg", folder + "/B-1.jpg", folder + "/B-2.jpg", other.path() + "/B-3.jpg" }),
        presented.names);
    EXPECT_EQ(1, failed.size());
    EXPECT_EQ(1, boxes.boxes.size());

    // A new run starts again without a number.
    MergeManager fresh(&window);
    Presented again(fresh);
    fresh.slotMergeImage(singleRequest(first, "B"));
    EXPECT_EQ(QStringList({ folder + "/B.jpg" }), again.names);
}

TEST_F(MergeManagerTest, QuickMergeTakesTheChosenFilesAsShot)
{
    QTemporaryDir dir;
    ASSERT_TRUE(QFile::copy(bracketFile("small_1.jpg"), dir.filePath("IMG_0001.jpg")));
    ASSERT_TRUE(QFile::copy(bracketFile("small_3.jpg"), dir.filePath("IMG_0002.jpg")));
    MergeManager manager(&window);
    Presented presented(manager);
    manager.chooseFiles = [&] { return QStringList { dir.filePath("IMG_0001.jpg"), dir.filePath("IMG_0002.jpg") }; };
    manager.slotShowMergeDailog(true);
    EXPECT_EQ(QStringList({ dir.path() + "/IMG_0001-0002.jpg" }), presented.names);
    EXPECT_EQ(QList<enumWBType>({ eWBAsShot }), presented.wbTypes);

    // Nothing chosen: nothing happens.
    manager.chooseFiles = [] { return QStringList(); };
    manager.slotShowMergeDailog(true);
    EXPECT_EQ(1, presented.names.size());
}

// A quick merge of files among which some cannot be read: those are passed over, the others are
// merged, and one message names each file passed over with why. With fewer than two left, one
// message names them all and says that nothing could be merged.
TEST_F(MergeManagerTest, QuickMergePassesOverWhatCannotBeReadAndNamesEachFileInOneMessage)
{
    QTemporaryDir dir;
    const auto [first, second, cut, empty, gone, notes, layers] = nvt_app_test::makeMixedFiles(dir.path());
    const struct {
        QString path;
        QString reason;
    } passedOver[] = {
        { cut, "the file is truncated" },
        { empty, "the file is empty" },
        { notes, "it is not an image, or of a type this program does not read" },
        { layers, "it is not an image, or of a type this program does not read" },
        { gone, "there is no such file" },
    };

    MergeManager manager(&window);
    Presented presented(manager);
    QSignalSpy failed(&manager, &MergeManager::signalMergeFailed);
    BoxRecorder boxes;
    manager.chooseFiles = [&] { return QStringList { first, notes, cut, second, empty, layers, gone }; };
    manager.slotShowMergeDailog(true);
    ASSERT_EQ(1, presented.names.size()) << "the readable pictures are merged";
    EXPECT_TRUE(failed.isEmpty());
    ASSERT_EQ(1, boxes.boxes.size()) << "one message";
    EXPECT_EQ(QString("Merge to HDR"), boxes.boxes[0].first);
    const QString told = boxes.boxes[0].second;
    for (const auto& file : passedOver)
        EXPECT_TRUE(told.contains("Cannot open " + QFileInfo(file.path).fileName() + ": " + file.reason))
            << told.toStdString();
    EXPECT_TRUE(told.contains("\nFolder: " + QDir::toNativeSeparators(dir.path()) + "\n")) << told.toStdString();
    EXPECT_FALSE(told.contains("IMG_1.jpg:")) << told.toStdString();
    EXPECT_FALSE(told.contains("IMG_2.jpg:")) << told.toStdString();
    EXPECT_TRUE(told.contains("The other pictures were merged.")) << told.toStdString();

    // One picture left: nothing is merged, and the one message names the others and says why.
    boxes.boxes.clear();
    manager.chooseFiles = [&] { return QStringList { first, cut, empty }; };
    manager.slotShowMergeDailog(true);
    EXPECT_EQ(1, presented.names.size());
    EXPECT_EQ(1, failed.size());
    ASSERT_EQ(1, boxes.boxes.size());
    EXPECT_EQ(QString("Error"), boxes.boxes[0].first);
    EXPECT_EQ(
        "Cannot open IMG_3.jpg: the file is truncated", boxes.boxes[0].second.section('\n', 0, 0).section(" (", 0, 0));
    EXPECT_TRUE(boxes.boxes[0].second.contains("\nCannot open IMG_4.jpg: the file is empty.\n"));
    EXPECT_TRUE(boxes.boxes[0].second.endsWith(
        "\n\nFewer than two of the pictures can be read, and a merge needs two or more."))
        << boxes.boxes[0].second.toStdString();
}

TEST_F(MergeManagerTest, BatchEndsWithTheCompletionMessageOrTheReport)
{
    for (const bool failing : { false, true }) {
        QTemporaryDir dir;
        MergeHDROperation request;
        request.m_batch = true;
        request.m_groups = { { QFileInfo(bracketFile("small_1.jpg")), QFileInfo(bracketFile("small_2.jpg")) } };
        if (failing)
            request.m_groups.append({ QFileInfo(bracketFile("small_3.jpg")) });
        request.m_group_names = { "one", "two" };
        request.m_output_folder = dir.path();
        request.m_save_configuration.set_wstring("format", L"tiff");
        request.updateOperation();

        MergeManager manager(&window);
        BoxRecorder boxes;
        QString reportTitle;
        int reportRows = 0;
        if (failing) {
            whenModal([&](QDialog& dialog) {
                reportTitle = dialog.windowTitle();
                if (auto* report = qobject_cast<BatchProcessingError*>(&dialog))
                    reportRows = report->findChild<QTreeWidget*>("treeWidget")->topLevelItemCount();
            });
        }
        manager.slotMergeImage(request);
        EXPECT_TRUE(QFile::exists(dir.filePath("one.tiff")));
        if (failing) {
            EXPECT_TRUE(boxes.boxes.isEmpty());
            EXPECT_EQ(QString("Merge to HDR report"), reportTitle);
            EXPECT_EQ(1, reportRows);
        } else {
            ASSERT_EQ(1, boxes.boxes.size());
            EXPECT_EQ(QString("Information"), boxes.boxes[0].first);
            EXPECT_EQ(QString("Merge to HDR complete!"), boxes.boxes[0].second);
        }
    }
}

// Frames left unaligned although alignment was asked for: after a single merge the document
// comes first, then a warning names the frames and why; a batch says so with its completion.
TEST_F(MergeManagerTest, FramesLeftUnalignedAreToldToTheUser)
{
    // At 768 × 512 no frame can be aligned.
    const QStringList files = { bracketFile("small_1.jpg"), bracketFile("small_2.jpg") };
    const QString why = "small_2.jpg: The frame is too small to be aligned (it needs at least 636 pixels each way).";
    const QString opening
        = "These frames could not be aligned and were merged as they are, so moving edges may show twice:";
    for (const bool align : { true, false }) {
        MergeManager manager(&window);
        BoxRecorder boxes;
        int shownBeforeBox = -1;
        QObject::connect(&manager, &MergeManager::signalMergeComplete, [&](HistoricImage* image, enumWBType, QString) {
            delete image;
            shownBeforeBox = boxes.boxes.size();
        });
        MergeHDROperation request = singleRequest(files, "B");
        request.m_align = align;
        request.updateOperation();
        manager.slotMergeImage(request);
        EXPECT_EQ(0, shownBeforeBox) << "the result is shown first";
        if (align) {
            ASSERT_EQ(1, boxes.boxes.size());
            EXPECT_EQ(QString("Merge to HDR"), boxes.boxes[0].first);
            EXPECT_EQ(opening + "\n" + why, boxes.boxes[0].second);
        } else {
            EXPECT_TRUE(boxes.boxes.isEmpty()) << "nothing to tell without alignment asked for";
        }
    }

    QTemporaryDir dir;
    MergeHDROperation batch;
    batch.m_batch = true;
    batch.m_align = true;
    batch.m_groups = { { QFileInfo(files[0]), QFileInfo(files[1]) } };
    batch.m_group_names = { "one" };
    batch.m_output_folder = dir.path();
    batch.m_save_configuration.set_wstring("format", L"tiff");
    batch.updateOperation();
    MergeManager manager(&window);
    BoxRecorder boxes;
    manager.slotMergeImage(batch);
    EXPECT_TRUE(QFile::exists(dir.filePath("one.tiff")));
    ASSERT_EQ(1, boxes.boxes.size());
    EXPECT_EQ(QString("Merge to HDR complete!\n\n") + opening + "\none.tiff\n" + why, boxes.boxes[0].second);
}

// A frame that a camera held by hand took turned and zoomed a little: no shift and turn lays it onto
// the darkest frame everywhere, so it is aligned as closely as they allow, and the user learns which
// frame, how far apart its details stay, and what hides what still differs.
TEST_F(MergeManagerTest, AFrameAlignedInexactlyIsToldToTheUser)
{
    const nvt_test::bracket_scene scene(
        std::filesystem::path(nvt_app_test::dataPath("hdr/real-courtyard.exr").toStdString()), 2.5, 1024, 640);
    QTemporaryDir dir;
    nvt_test::placement at[3] = { scene.centred(), scene.centred(), scene.centred() };
    // Turned 0.6 degrees about the vertical axis and 0.4 about the optical one, zoomed 0.5 %: the
    // details stay up to about 6 pixels apart at the sides.
    at[2].view = nvt_test::turned_view({ 0.0, 0.6, 0.4, 0.005 }, 2.0 / 3.0 * scene.width());
    QStringList files;
    for (int n = 0; n < 3; ++n) {
        files << dir.filePath(QStringLiteral("frame%1.tif").arg(n));
        scene.write_frame(files.last().toStdString(), at[n], n);
    }

    MergeManager manager(&window);
    BoxRecorder boxes;
    Presented presented(manager);
    MergeHDROperation request = singleRequest(files, "B");
    request.m_align = true;
    request.updateOperation();
    manager.slotMergeImage(request);
    ASSERT_EQ(1, presented.names.size()) << "the merged picture is shown";
    ASSERT_EQ(1, boxes.boxes.size());
    EXPECT_EQ(QString("Merge to HDR"), boxes.boxes[0].first);
    const QStringList lines = boxes.boxes[0].second.split(QLatin1Char('\n'));
    ASSERT_EQ(3, lines.size()) << boxes.boxes[0].second.toStdString();
    EXPECT_EQ(
        QString("Some details of these frames do not line up with the darkest frame, so edges there may show twice:"),
        lines[0]);
    const QRegularExpression told(
        "^frame2\\.tif: aligned as closely as a shift and turn allow; details stay up to ([0-9.]+) px apart near "
        "the edges");
    const QRegularExpressionMatch match = told.match(lines[1]);
    ASSERT_TRUE(match.hasMatch()) << lines[1].toStdString();
    EXPECT_GT(match.captured(1).toDouble(), 2.0);
    EXPECT_LT(match.captured(1).toDouble(), 9.0);
    EXPECT_EQ(QString("This merge was made with \"Natural\" chosen under \"Reduce ghosting artifacts\", which "
                      "reduces no ghosts. Merging again with \"Sharp edges\" or \"Smooth edges\" chosen there hides "
                      "what still differs."),
        lines[2]);
    // With ghost reduction on, there is nothing more to advise.
    EXPECT_EQ(lines[0] + "\n" + lines[1], MergeManager::inexactText(lines[1], true));
}

TEST_F(MergeManagerTest, OpensTheDialogFromTheCommandLineAndTheMenu)
{
    MergeManager manager(&window);
    ArgumentManager arguments;
    manager.setArgumentManager(&arguments);
    arguments.parse({ "HDRZentor", bracketFile("small_1.jpg") });
    if (arguments.fileCount() != 1) // the program name is not an input
        arguments.parse({ bracketFile("small_1.jpg") });
    ASSERT_EQ(1, arguments.fileCount());
    EXPECT_FALSE(manager.handleArguments(false));

    arguments.parse({ bracketFile("small_1.jpg"), bracketFile("small_2.jpg") });
    ASSERT_EQ(2, arguments.fileCount());
    QStringList shown;
    bool trackedWhileOpen = true;
    whenModal([&](QDialog& dialog) {
        shown = filesOf(dialog);
        manager.slotIsShownMergeDialog(trackedWhileOpen);
    });
    EXPECT_TRUE(manager.handleArguments(false));
    EXPECT_EQ(QStringList({ bracketFile("small_1.jpg"), bracketFile("small_2.jpg") }), shown);
    EXPECT_FALSE(trackedWhileOpen) << "the command line does not mark the dialog shown";

    // From the menu: shown while open, not after.
    bool open = false;
    whenModal([&](QDialog&) { manager.slotIsShownMergeDialog(open); });
    manager.slotShowMergeDailog();
    EXPECT_TRUE(open);
    bool after = true;
    manager.slotIsShownMergeDialog(after);
    EXPECT_FALSE(after);

    // A drop of three files shows those three.
    const QStringList dropped = { bracketFile("small_1.jpg"), bracketFile("small_2.jpg"), bracketFile("small_3.jpg") };
    shown.clear();
    whenModal([&](QDialog& dialog) { shown = filesOf(dialog); });
    manager.slotMergeFiles(dropped);
    EXPECT_EQ(dropped, shown);
}

// A hand-off groups its pictures by what they are, not by how their names end; the merge dialog
// lists every picture of the group, so that they can all be chosen and merged. The bracket's JPEG
// and TIFF frames are copied under names that do not say what they are.
TEST_F(MergeManagerTest, AHandOffListsEveryPictureItGroupedWhateverTheirNamesSay)
{
    const struct {
        const char* what;
        QList<QPair<QString, QString>> files; // the name handed over, and the file copied there
    } rows[] = {
        { "a JPEG and a JPEG named .tif",
            { { "a.jpg", bracketFile("small_1.jpg") }, { "b.tif", bracketFile("small_2.jpg") } } },
        { "a JPEG named .tif first",
            { { "b.tif", bracketFile("small_2.jpg") }, { "a.jpg", bracketFile("small_1.jpg") } } },
        { "a TIFF named .jpg and a TIFF",
            { { "x.jpg", bracketFile("small_1.tif") }, { "y.tif", bracketFile("small_2.tif") } } },
        { "three JPEGs named .tif, .jpeg and .qoz",
            { { "p.tif", bracketFile("small_1.jpg") }, { "q.jpeg", bracketFile("small_2.jpg") },
                { "r.qoz", bracketFile("small_3.jpg") } } },
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        QTemporaryDir dir;
        QStringList handed;
        for (const auto& [name, source] : row.files) {
            handed << dir.filePath(name);
            ASSERT_TRUE(QFile::copy(source, handed.last()));
        }
        MergeManager manager(&window);
        Presented presented(manager);
        BoxRecorder boxes;
        ArgumentManager arguments;
        manager.setArgumentManager(&arguments);
        arguments.parse(handed);
        ASSERT_EQ(handed.size(), arguments.fileCount());

        // As a user meets the dialog: once its thumbnails are in, choose all it lists and press Merge.
        QStringList listed;
        bool mergeEnabled = false;
        whenModal([&](QDialog& shown) {
            auto* dialog = qobject_cast<MergeHDRDlg*>(&shown);
            ASSERT_NE(nullptr, dialog);
            const auto tiles = [dialog] {
                qsizetype count = 0;
                for (const auto& group : dialog->getThumbnailsView()->tileLists())
                    count += group.size();
                return count;
            };
            QTest::qWaitFor(
                [&] {
                    return !dialog->controller()->isExtracting()
                        && dialog->controller()->records().size() == handed.size() && tiles() == handed.size();
                },
                30000);
            QTest::qWait(100);
            for (const auto& group : dialog->getThumbnailsView()->tileLists())
                for (const ThumbnailGraphicstItem* tile : group)
                    listed << dialog->getFilePath(tile->data(ThumbnailGraphicstItem::kUuidKey).toString());
            dialog->getThumbnailsView()->slotSelectAll();
            dialog->slotItemSelectionChanged();
            QPushButton* merge = dialog->getButtonBox()->button(QDialogButtonBox::Ok);
            mergeEnabled = merge->isEnabled();
            merge->click();
        });
        EXPECT_TRUE(manager.handleArguments(false));
        listed.sort();
        QStringList expected = handed;
        expected.sort();
        EXPECT_EQ(expected.join(", ").toStdString(), listed.join(", ").toStdString());
        EXPECT_TRUE(mergeEnabled);
        // One picture made of them all, and nothing to tell.
        EXPECT_EQ(1, presented.names.size());
        EXPECT_TRUE(boxes.boxes.isEmpty()) << boxes.boxes.value(0).second.toStdString();
        EXPECT_TRUE(arguments.files().isEmpty());
    }
}

} // namespace
