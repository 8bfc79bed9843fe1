// The extraction thread and the thumbnail controllers: records built once per file, pause,
// resume and stop, stacks by capture time in name order, filters, sorting, hand-made stacks and
// the folder search.

#include "browser/find_images_task.h"
#include "browser/thumbnail_cache.h"
#include "browser/thumbnail_extractor_thread_task.h"
#include "browser/thumbnail_meta_data.h"
#include "browser/thumbnails_controller.h"
#include "preferences/file_type.h"

#include "base/input_file.h"
#include "browser_test_support.h"
#include "support/app_test_support.h"
#include "support/file_name_cases.h"
#include "support/test_support.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QSignalSpy>
#include <QTemporaryDir>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <vector>

using namespace browser_test;

namespace {

class ExtractionTest : public ::testing::Test {
protected:
    void SetUp() override { nvt_app_test::startCore(); }
    void TearDown() override
    {
        qDeleteAll(records_);
        records_.clear();
    }

    QString jpeg(const QString& name) const
    {
        const QString target = dir_.filePath(name);
        if (!QFileInfo::exists(target)) {
            EXPECT_TRUE(QFile::copy(nvt_app_test::dataPath("browser/shooting.jpg"), target));
            QFile::setPermissions(target, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
        }
        return target;
    }

    QTemporaryDir dir_;
    QList<ThumbnailMetaData*> records_;
    QMutex mutex_;
};

// The record names of a group map, per key: "-1:a,b 0:c".
std::string layout(const MetaDataGroup& groups)
{
    QStringList parts;
    for (auto it = groups.begin(); it != groups.end(); ++it) {
        QStringList names;
        for (const ThumbnailMetaData* record : it.value())
            names += QFileInfo(record->getFilePath()).completeBaseName();
        parts += QString::number(it.key()) + ":" + names.join(',');
    }
    return parts.join(' ').toStdString();
}

bool waitFinished(ThumbnailsController& controller)
{
    QSignalSpy finished(&controller, &ThumbnailsController::signalThumbnailExtractedFinished);
    return finished.wait(20000);
}

} // namespace

TEST_F(ExtractionTest, OneRecordPerFileAndOneTickPerListEntry)
{
    const QString broken = dir_.filePath("broken.jpg");
    ASSERT_TRUE(writeFile(broken, "not a picture"));
    ThumbnailExtractorThreadTask task(&records_, &mutex_);
    QSignalSpy started(&task, &ThumbnailExtractorThreadTask::signalThumbnailExtractedStarted);
    QSignalSpy extracted(&task, &ThumbnailExtractorThreadTask::signalThumbnailExtracted);
    QSignalSpy ticks(&task, &ThumbnailExtractorThreadTask::signalThumbnailExtractedTick);
    QSignalSpy finished(&task, &ThumbnailExtractorThreadTask::signalThumbnailExtractedFinished);

    task.setFiles({ jpeg("a.jpg"), jpeg("b.jpg"), jpeg("a.jpg"), broken, broken }, false);
    task.start();
    ASSERT_TRUE(task.wait(20000));
    EXPECT_EQ(5, started.value(0).value(0).toInt());
    EXPECT_EQ(5, ticks.size());
    EXPECT_EQ(1, finished.size());
    // a, b and the unreadable file once each: a file that cannot be read is still one record,
    // known by its path like any other.
    ASSERT_EQ(3, records_.size());
    ASSERT_EQ(3, extracted.size());
    EXPECT_EQ(ThumbnailCache::hashOf(jpeg("a.jpg")), extracted[0][0].toString());
    EXPECT_EQ(ThumbnailCache::hashOf(broken), extracted[2][0].toString());

    // A second run over known files builds nothing.
    extracted.clear();
    task.setFiles({ jpeg("a.jpg"), jpeg("b.jpg") }, false);
    task.start();
    ASSERT_TRUE(task.wait(20000));
    EXPECT_EQ(0, extracted.size());
    EXPECT_EQ(7, ticks.size());

    // An empty list: the start and the end only.
    started.clear();
    finished.clear();
    task.setFiles({}, false);
    task.start();
    ASSERT_TRUE(task.wait(20000));
    EXPECT_EQ(0, started.value(0).value(0).toInt());
    EXPECT_EQ(1, finished.size());
    EXPECT_EQ(7, ticks.size());
}

TEST_F(ExtractionTest, PauseResumeAndStop)
{
    ThumbnailExtractorThreadTask task(&records_, &mutex_);
    QSignalSpy ticks(&task, &ThumbnailExtractorThreadTask::signalThumbnailExtractedTick);
    QSignalSpy finished(&task, &ThumbnailExtractorThreadTask::signalThumbnailExtractedFinished);
    const QStringList files { jpeg("p1.jpg"), jpeg("p2.jpg"), jpeg("p3.jpg") };

    // Paused before its first file, a stop ends the run: nothing built, no end signal.
    task.pause();
    task.setFiles(files, false);
    task.start();
    QThread::msleep(50);
    EXPECT_EQ(0, ticks.size());
    task.stop();
    ASSERT_TRUE(task.wait(20000));
    EXPECT_TRUE(records_.isEmpty());
    EXPECT_EQ(0, ticks.size());
    EXPECT_EQ(0, finished.size());

    // Paused, then resumed: every file once.
    task.setFiles(files, false);
    task.start();
    QThread::msleep(50);
    EXPECT_EQ(0, ticks.size());
    task.resume();
    ASSERT_TRUE(task.wait(20000));
    EXPECT_EQ(3, ticks.size());
    EXPECT_EQ(3, records_.size());
    EXPECT_EQ(1, finished.size());
}

TEST_F(ExtractionTest, AStopWhileARecordIsBuiltDropsIt)
{
    // The stop arrives once the first record is built and before it is added: it is dropped
    // unannounced, and the next file is never read.
    ThumbnailExtractorThreadTask task(&records_, &mutex_);
    QStringList built;
    task.recordBuilt = [&](const QString& path) {
        built += path;
        task.stop();
    };
    QSignalSpy extracted(&task, &ThumbnailExtractorThreadTask::signalThumbnailExtracted);
    QSignalSpy ticks(&task, &ThumbnailExtractorThreadTask::signalThumbnailExtractedTick);
    QSignalSpy finished(&task, &ThumbnailExtractorThreadTask::signalThumbnailExtractedFinished);
    task.setFiles({ jpeg("first.jpg"), jpeg("after.jpg") }, false);
    task.start();
    ASSERT_TRUE(task.wait(20000));
    EXPECT_EQ(QStringList { jpeg("first.jpg") }, built);
    EXPECT_TRUE(records_.isEmpty());
    EXPECT_EQ(0, extracted.size());
    EXPECT_EQ(0, ticks.size());
    EXPECT_EQ(0, finished.size());
}

TEST_F(ExtractionTest, ControllerRelaysAndRefreshesOnlyNewFiles)
{
    ThumbnailsControllerNoGroup controller;
    QStringList added;
    QObject::connect(&controller, &ThumbnailsController::signalAddItem, &controller,
        [&added](MetaDataGroup&, QString uuid) { added += uuid; });
    QSignalSpy cleared(&controller, &ThumbnailsController::signalClearView);
    QSignalSpy ticks(&controller, &ThumbnailsController::signalThumbnailExtractedTick);
    controller.slotSetFilesInThread({ jpeg("r1.jpg"), jpeg("r2.jpg") });
    ASSERT_TRUE(waitFinished(controller));
    QCoreApplication::processEvents();
    EXPECT_EQ(1, cleared.size());
    EXPECT_EQ(2, ticks.size());
    EXPECT_EQ(2, added.size());
    EXPECT_EQ(2, controller.records().size());
    EXPECT_EQ("32767:r2,r1", layout(controller.groups())); // names descending by default

    added.clear();
    controller.slotSetFilesInThread({ jpeg("r1.jpg"), jpeg("r2.jpg"), jpeg("r3.jpg") }, false, false);
    ASSERT_TRUE(waitFinished(controller));
    QCoreApplication::processEvents();
    EXPECT_EQ(1, cleared.size());
    ASSERT_EQ(1, added.size());
    EXPECT_EQ(ThumbnailCache::hashOf(jpeg("r3.jpg")), added[0]);
    EXPECT_EQ(3, controller.records().size());

    // Look-ups by path ignore case; unknown names answer the defaults.
    EXPECT_EQ(QSize(24, 16), controller.getImageSize(jpeg("r1.jpg").toUpper()));
    EXPECT_EQ("jpg", controller.getSuffix(jpeg("r2.jpg")).toStdString());
    EXPECT_EQ(QSize(-1, -1), controller.getImageSize("nothing"));
    EXPECT_TRUE(controller.getSuffix("nothing").isEmpty());
    EXPECT_EQ(nullptr, controller.findItem("nothing"));

    // Removal by uuid, announced also for a uuid no record has.
    QSignalSpy removed(&controller, &ThumbnailsController::signalRemoveItem);
    const QString r1 = ThumbnailCache::hashOf(jpeg("r1.jpg"));
    controller.slotRemoveItems({ r1, "nothing" });
    EXPECT_EQ(2, removed.size());
    EXPECT_EQ(nullptr, controller.findItem(r1));
    EXPECT_EQ(2, controller.records().size());

    // A stop during a pause ends the run; the controller's thread is then idle.
    controller.pauseExtraction();
    controller.slotSetFilesInThread({ jpeg("r4.jpg") }, false, false);
    controller.stopExtraction();
    EXPECT_FALSE(controller.isExtracting());
    controller.resumeExtraction();
}

// The name sort places files that cannot be read by their names among the readable ones, in
// both orders: a JPEG cut short in its header, a TIFF and an OpenEXR file that are no pictures,
// and two good JPEGs.
TEST_F(ExtractionTest, NameSortPlacesUnreadableFilesByTheirNames)
{
    QFile source(nvt_app_test::dataPath("browser/shooting.jpg"));
    ASSERT_TRUE(source.open(QIODevice::ReadOnly));
    ASSERT_TRUE(writeFile(dir_.filePath("trunc.jpg"), source.read(40)));
    ASSERT_TRUE(writeFile(dir_.filePath("y.tif"), "not a picture"));
    ASSERT_TRUE(writeFile(dir_.filePath("z.exr"), "not a picture either"));

    ThumbnailsControllerNoGroup controller;
    controller.slotSetFilesInThread({ jpeg("x.jpg"), dir_.filePath("z.exr"), dir_.filePath("trunc.jpg"),
        jpeg("good.jpg"), dir_.filePath("y.tif") });
    ASSERT_TRUE(waitFinished(controller));
    QCoreApplication::processEvents();
    ASSERT_EQ(5, controller.records().size());
    for (const char* unreadable : { "trunc.jpg", "y.tif", "z.exr" }) {
        const ThumbnailMetaData* record = controller.findItem(ThumbnailCache::hashOf(dir_.filePath(unreadable)));
        ASSERT_NE(nullptr, record) << unreadable;
        EXPECT_FALSE(record->getReadError().isEmpty()) << unreadable;
    }
    controller.setSortOrder(0, 0);
    EXPECT_EQ("32767:good,trunc,x,y,z", layout(controller.groups()));
    controller.setSortOrder(0, 1);
    EXPECT_EQ("32767:z,y,x,trunc,good", layout(controller.groups()));
}

namespace {

class StackTest : public ExtractionTest {
protected:
    // Plants capture facts for files of the given names and extracts them into the controller.
    void load(ThumbnailsController& controller, const std::vector<std::tuple<QString, QString, int>>& files)
    {
        QStringList paths;
        for (const auto& [name, time, seconds] : files) {
            const QString path = dir_.filePath(name);
            writeFile(path, "x");
            plantCapture(path, time, { seconds, 1 });
            paths += path;
        }
        controller.slotSetFilesInThread(paths);
        ASSERT_TRUE(waitFinished(controller));
        QCoreApplication::processEvents();
    }
};

} // namespace

TEST_F(StackTest, StacksFollowCaptureGapsInNameOrder)
{
    const struct {
        const char* name;
        std::vector<std::tuple<QString, QString, int>> files;
        const char* stacks;
    } cases[] = {
        { "gap of exactly 5 s stays", { { "a.jpg", "2012:05:01 10:00:00", 0 }, { "b.jpg", "2012:05:01 10:00:05", 0 } },
            "0:a,b" },
        { "gap of 6 s splits", { { "a.jpg", "2012:05:01 10:00:00", 0 }, { "b.jpg", "2012:05:01 10:00:06", 0 } },
            "0:a 1:b" },
        { "the gap counts from the end of the exposure",
            { { "a.jpg", "2012:05:01 10:00:00", 4 }, { "b.jpg", "2012:05:01 10:00:09", 0 } }, "0:a,b" },
        { "name order, not time order",
            { { "C.jpg", "2012:05:01 10:00:02", 0 }, { "A.jpg", "2012:05:01 10:00:00", 0 },
                { "B.jpg", "2012:05:01 10:30:00", 0 } },
            "0:A 1:B 2:C" },
        { "no times at all", { { "a.jpg", "", 0 }, { "b.jpg", "", 0 }, { "c.jpg", "", 0 } }, "-1:a,b,c" },
        { "leading file without time",
            { { "a.jpg", "", 0 }, { "b.jpg", "2012:05:01 10:00:00", 0 }, { "c.jpg", "", 0 } }, "-1:a 0:b 1:c" },
    };
    for (const auto& c : cases) {
        QDir(dir_.path()).removeRecursively();
        QDir().mkpath(dir_.path());
        ThumbnailsControllerGroup controller;
        controller.setSortOrder(0, 0);
        load(controller, c.files);
        EXPECT_EQ(c.stacks, layout(controller.groups())) << c.name;
    }
}

TEST_F(StackTest, FiltersSortingAndHandMadeStacks)
{
    ThumbnailsControllerGroup controller;
    controller.setSortOrder(0, 0);
    load(controller,
        { { "a.jpg", "2012:05:01 10:00:00", 2 }, { "b.jpg", "2012:05:01 10:00:03", 1 },
            { "c.jpg", "2012:05:01 11:00:00", 4 }, { "q1.qoz", "2012:05:01 13:00:00", 3 },
            { "q2.qoz", "2012:05:01 13:00:00", 5 } });
    EXPECT_EQ("0:a,b 1:c 2:q1,q2", layout(controller.groups()));

    int updates = 0;
    QObject::connect(
        &controller, &ThumbnailsController::signalUpdateView, &controller, [&updates](MetaDataGroup&) { ++updates; });
    controller.setTypeFilter(7); // Qoz: one stack each
    EXPECT_EQ("1:q1 2:q2", layout(controller.groups()));
    controller.setTypeFilter(3); // TIFF: none known
    EXPECT_EQ("", layout(controller.groups()));
    controller.setTypeFilter(10);

    controller.slotSetAutoStackTime(3600 * 1000);
    EXPECT_EQ("0:a,b,c 1:q1,q2", layout(controller.groups()));
    controller.setSortOrder(2, 1); // exposure time, descending
    EXPECT_EQ("0:c,a,b 1:q2,q1", layout(controller.groups()));
    controller.setSortOrder(0, 1);
    EXPECT_EQ("0:c,b,a 1:q2,q1", layout(controller.groups()));
    updates = 0;
    controller.setSortOrder(5, 0); // no such column: the order stays, the view still hears of it
    EXPECT_EQ("0:c,b,a 1:q2,q1", layout(controller.groups()));
    EXPECT_EQ(1, updates);

    // Hand-made stacks: the new key follows the largest one left.
    controller.setSortOrder(0, 0);
    auto uuid = [&](const char* name) { return ThumbnailCache::hashOf(dir_.filePath(name)); };
    controller.slotCreateGroup({ uuid("q1.qoz"), uuid("q2.qoz"), "nothing" });
    EXPECT_EQ("0:a,b,c 1:q1,q2", layout(controller.groups())); // stack 1 emptied first
    controller.slotAddItemsToGroup({ uuid("a.jpg") }, uuid("q1.qoz"));
    EXPECT_EQ("0:b,c 1:a,q1,q2", layout(controller.groups()));
    controller.slotRemoveItem(uuid("b.jpg"));
    EXPECT_EQ("0:c 1:a,q1,q2", layout(controller.groups()));
    // A rebuild forgets the hand-made stacks.
    controller.slotSetAutoStackTime(5000);
    EXPECT_EQ("0:a 1:c 2:q1,q2", layout(controller.groups()));
}

// The type filter shows a record under the type its content is (read when the record was built)
// and under the type its name says: real JPEG and TIFF files, some under the other's name or a
// camera RAW name, and a file that is no picture. The same in both controllers.
TEST_F(ExtractionTest, TheTypeFilterShowsARecordByItsContentAndByItsName)
{
    const QString jpeg = nvt_app_test::dataPath("browser/shooting.jpg");
    const QString tiff = nvt_app_test::dataPath("hdr/synthetic-bracket/small_1.tif");
    const QList<QPair<const char*, QString>> files
        = { { "a.jpg", jpeg }, { "b.tif", jpeg }, { "c.jpg", tiff }, { "d.tif", tiff }, { "f.nef", jpeg } };
    QStringList paths;
    for (const auto& [name, source] : files) {
        paths += dir_.filePath(name);
        ASSERT_TRUE(QFile::copy(source, paths.last()));
    }
    paths += dir_.filePath("broken.jpg");
    ASSERT_TRUE(writeFile(paths.last(), "not a picture"));

    const struct {
        int filter;
        const char* shown;
    } rows[] = {
        { FileType::kJpeg, "a,b,broken,c,f" },
        { FileType::kTiff, "b,c,d" },
        { FileType::kRaw, "f" },
        { ThumbnailsController::k_all_types, "a,b,broken,c,d,f" },
    };
    ThumbnailsControllerNoGroup flat;
    ThumbnailsControllerGroup stacked;
    for (ThumbnailsController* controller :
        { static_cast<ThumbnailsController*>(&flat), static_cast<ThumbnailsController*>(&stacked) }) {
        controller->slotSetFilesInThread(paths);
        ASSERT_TRUE(waitFinished(*controller));
        QCoreApplication::processEvents();
        ASSERT_EQ(paths.size(), controller->records().size());
        for (const auto& row : rows) {
            controller->setTypeFilter(row.filter);
            QStringList names;
            for (const QList<ThumbnailMetaData*>& group : controller->groups())
                for (const ThumbnailMetaData* record : group)
                    names += QFileInfo(record->getFilePath()).completeBaseName();
            names.sort();
            EXPECT_EQ(row.shown, names.join(',').toStdString()) << "filter " << row.filter;
        }
    }
}

TEST_F(StackTest, NewStackKeys)
{
    ThumbnailsControllerGroup controller;
    controller.setSortOrder(0, 0);
    load(controller, { { "a.jpg", "", 0 }, { "b.jpg", "", 0 }, { "c.jpg", "2012:05:01 10:00:00", 0 } });
    EXPECT_EQ("-1:a,b 0:c", layout(controller.groups()));
    controller.slotCreateGroup({ ThumbnailCache::hashOf(dir_.filePath("a.jpg")) });
    EXPECT_EQ("-1:b 0:c 1:a", layout(controller.groups()));

    ThumbnailsControllerGroup only;
    load(only, { { "a.jpg", "", 0 }, { "b.jpg", "", 0 } });
    only.slotCreateGroup({ ThumbnailCache::hashOf(dir_.filePath("a.jpg")) });
    EXPECT_EQ("-1:b 1:a", layout(only.groups()));
}

TEST(ThumbnailsControllerGroupTime, MissingTimesMapToTheLargestStamp)
{
    EXPECT_EQ(4294967295u, ThumbnailsControllerGroup::toTimeT(QDateTime()));
    EXPECT_EQ(4294967295u, ThumbnailsControllerGroup::toTimeT(QDateTime(QDate(1969, 12, 31), QTime(0, 0), Qt::UTC)));
    EXPECT_EQ(4294967295u, ThumbnailsControllerGroup::toTimeT(QDateTime(QDate(2200, 1, 1), QTime(0, 0), Qt::UTC)));
    // date -u -d @1335867630: Tue May  1 10:20:30 UTC 2012
    EXPECT_EQ(
        1335867630u, ThumbnailsControllerGroup::toTimeT(QDateTime(QDate(2012, 5, 1), QTime(10, 20, 30), Qt::UTC)));
}

TEST(FindImagesTask, ListsMatchingFilesByName)
{
    QTemporaryDir dir;
    for (const char* name : { "b.jpg", "A.JPG", "c.txt", "sub/d.jpg", "sub/e.png", "Z/f.jpg" }) {
        QDir().mkpath(QFileInfo(dir.filePath(name)).absolutePath());
        writeFile(dir.filePath(name), "x");
    }
    QFile::link(dir.filePath("b.jpg"), dir.filePath("link.jpg"));

    FindImagesTask flat(dir.path(), { "*.jpg" }, false);
    flat.run();
    EXPECT_FALSE(flat.hasError());
    EXPECT_EQ((QStringList { dir.filePath("A.JPG"), dir.filePath("b.jpg") }), flat.getFiles());

    FindImagesTask deep(dir.path(), { "*.jpg" }, true);
    deep.run();
    EXPECT_EQ((QStringList {
                  dir.filePath("A.JPG"), dir.filePath("Z/f.jpg"), dir.filePath("b.jpg"), dir.filePath("sub/d.jpg") }),
        deep.getFiles());

    QTemporaryDir empty;
    FindImagesTask none(empty.path(), { "*.jpg" }, false);
    none.run();
    EXPECT_TRUE(none.hasError());
    EXPECT_TRUE(none.getErrorMessage().isEmpty());
    EXPECT_TRUE(none.getFiles().isEmpty());

    FindImagesTask cancelled(dir.path(), { "*.jpg" }, false);
    cancelled.cancel();
    cancelled.run();
    EXPECT_TRUE(cancelled.getFiles().isEmpty());
}

// Every kind of name is listed with the bytes it has, so that the browser opens it again; what is
// no regular file (a named pipe) is not listed.
TEST(FindImagesTask, ListsEveryNameWithItsOwnBytes)
{
    QTemporaryDir dir;
    const QByteArray folder = QFile::encodeName(dir.path());
    std::vector<QByteArray> expected;
    for (const nvt_test::file_name_case& name : nvt_test::file_name_cases()) {
        expected.push_back(folder + '/' + name.bytes.c_str());
        std::ofstream(expected.back().toStdString()) << "x";
    }
    nvt_test::make_fifo(std::filesystem::path(folder.toStdString()) / "pipe.jpg");
    std::sort(expected.begin(), expected.end(),
        [](const QByteArray& a, const QByteArray& b) { return fileNameFromBytes(a) < fileNameFromBytes(b); });

    FindImagesTask task(dir.path(), { "*.jpg" }, false);
    task.run();
    std::vector<QByteArray> listed;
    for (const QString& path : task.getFiles())
        listed.push_back(fileNameBytes(path));
    EXPECT_EQ(expected, listed);
    std::filesystem::remove_all(folder.toStdString()); // names beyond what QTemporaryDir removes
}

// A real camera bracket (three DNGs shot in one second; values read with exiftool -G1): one stack,
// each record with its own facts, darkest by exposure time first when sorted ascending.
TEST_F(StackTest, ACameraBracketFormsOneStack)
{
    QStringList paths;
    for (const char* name : { "sample1.dng", "sample2.dng", "sample3.dng" }) {
        const QString link = dir_.filePath(name);
        ASSERT_TRUE(QFile::link(nvt_app_test::dataPath(std::string("raw/nikon-d5000-bracket/") + name), link));
        paths += link;
    }
    ThumbnailsControllerGroup controller;
    controller.slotSetFilesInThread(paths);
    ASSERT_TRUE(waitFinished(controller));
    QCoreApplication::processEvents();
    controller.setSortOrder(2, 0);
    EXPECT_EQ("0:sample2,sample1,sample3", layout(controller.groups()));
    const struct {
        const char* name;
        const char* shutter;
        const char* ev;
    } facts[] = {
        { "sample1.dng", "1/160 sec", "2.00 EV" },
        { "sample2.dng", "1/640 sec", "0.00 EV" },
        { "sample3.dng", "1/40 sec", "4.00 EV" },
    };
    for (const auto& f : facts) {
        const ThumbnailMetaData* record = controller.findItem(ThumbnailCache::hashOf(dir_.filePath(f.name)));
        ASSERT_TRUE(record) << f.name;
        EXPECT_EQ(f.shutter, record->getShutterText().toStdString()) << f.name;
        EXPECT_EQ(f.ev, record->getEVText().toStdString()) << f.name;
        EXPECT_EQ("f/6.3", record->getApertureText().toStdString()) << f.name;
        EXPECT_EQ("200", record->getIsoText().toStdString()) << f.name;
        EXPECT_EQ(QSize(4310, 2868), record->getImageSize()) << f.name;
        EXPECT_EQ(ThumbnailMetaData::kRaw, record->getKind()) << f.name;
        EXPECT_EQ(QDateTime(QDate(2014, 3, 9), QTime(13, 25, 51), Qt::LocalTime), record->getCaptureStart()) << f.name;
    }
}
