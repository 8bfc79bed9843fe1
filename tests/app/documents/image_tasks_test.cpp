// The load, save and operation tasks as the file commands run them: results, error texts, and
// cancel requests that belong to one task only.

#include "base/progress_reporter.h"
#include "display/historic_image.h"
#include "display/image_converter.h"
#include "documents/image_context.h"
#include "documents/image_loader_task.h"
#include "documents/image_save_task.h"
#include "documents/operation_task.h"
#include "preferences/settings_manager.h"

#include "base/nvt_core_lib.h"
#include "cmss/converter.h"
#include "image/internal_image.h"
#include "io/front_end.h"
#include "runtime/config_params.h"
#include "runtime/task_controller.h"
#include "support/app_test_support.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QThread>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstring>
#include <stdexcept>

namespace {

using nvt_app_test::dataPath;

class Tasks : public ::testing::Test {
protected:
    void SetUp() override
    {
        nvt_app_test::startCore();
        nvt_app_test::clearSettings();
        converter_ = NVTCoreLib::instance()->imageConverter();
        ASSERT_TRUE(converter_->setProfile(dataPath("icc/colord-sRGB.icc")));
        HistoricImage::setScreenSizeForTests(QSize(640, 480));
        ProgressReporter::instance()->reset();
    }
    void TearDown() override
    {
        HistoricImage::setScreenSizeForTests({});
        ProgressReporter::instance()->reset();
    }

    static HistoricImagePointer smallState()
    {
        auto image = std::make_unique<qel::image::_internal_image>(40, 30, 0.02f);
        for (int i = 0; i < 40 * 30; ++i)
            image->chnb().data()[i] = -3.f + 0.001f * static_cast<float>(i);
        return HistoricImagePointer(HistoricImage::adopt(std::move(image), qel::dummy_task_controller, 0).release());
    }

    ImageConverter* converter_ = nullptr;
};

TEST_F(Tasks, PhotographsLoadIntoTheirThreeStates)
{
    struct Case {
        const char* file;
        int width, height; // from exiftool -ImageWidth -ImageHeight
    };
    const Case cases[] = {
        { "jpeg/Reagan.jpg", 200, 130 },
        { "jpeg/exiv2-bug922a.jpg", 6000, 4000 },
        { "tiff/rgb16_none.tif", 0, 0 },
    };
    converter_->setHighlight(2.f);
    converter_->setRange(-5.f, 1.f);
    for (const Case& c : cases) {
        ImageLoaderTask task(dataPath(c.file));
        task.run();
        ASSERT_FALSE(task.hasError()) << c.file << ": " << task.getErrorMessage().toStdString();
        ASSERT_NE(task.getFullImage(), nullptr);
        ASSERT_NE(task.getScreenImage(), nullptr);
        ASSERT_NE(task.getNavigatorImage(), nullptr);
        int w = 0, h = 0;
        task.getFullImage()->get_size(w, h);
        if (c.width > 0)
            EXPECT_EQ(std::make_pair(w, h), std::make_pair(c.width, c.height)) << c.file;
        int sw = 0, sh = 0, nw = 0, nh = 0;
        task.getScreenImage()->get_size(sw, sh);
        task.getNavigatorImage()->get_size(nw, nh);
        EXPECT_TRUE(sw <= 640 && sh <= 480 && (sw == 640 || sh == 480 || (sw == w && sh == h))) << sw << "x" << sh;
        EXPECT_TRUE(nw <= 300 && nh <= 200) << nw << "x" << nh;
        // Neutral display settings for the new document's bitmaps.
        EXPECT_EQ(HistoricImage::get_rgb_image(task.getFullImage())->getDisplayValue(), 0.f);
        EXPECT_EQ(converter_->highlight(), 0.f);
        EXPECT_EQ(converter_->getRange(), std::make_pair(-FLT_MAX, -FLT_MAX));
        EXPECT_EQ(task.takeRawImage(), nullptr) << c.file;
        const std::unique_ptr<HistoricImage> taken = task.takeFullImage();
        EXPECT_NE(taken, nullptr);
        EXPECT_EQ(task.getFullImage(), nullptr);
    }
}

TEST_F(Tasks, RawFilesAreDevelopedAndKeepTheirSourceOnlyForTheManualWhiteBalance)
{
    const QString dng = dataPath("raw/nikon-d5000-bracket/sample3.dng");
    for (enumWBType wb : { WB_AS_SHOT, WB_MANUAL }) {
        ImageLoaderTask task(dng);
        task.setWBType(wb);
        task.run();
        ASSERT_FALSE(task.hasError()) << task.getErrorMessage().toStdString();
        const qel::image::_internal_image* image = HistoricImage::get_image(task.getFullImage());
        ASSERT_NE(image, nullptr);
        EXPECT_EQ(image->get_meta().external_blocks().count(qel::cmss::k_external_colorspace_block), 0u);
        ASSERT_NE(task.getScreenImage(), nullptr);
        ASSERT_NE(task.getNavigatorImage(), nullptr);
        const auto raw = task.takeRawImage();
        EXPECT_EQ(raw != nullptr, wb == WB_MANUAL) << wb;
        EXPECT_EQ(task.takeRawImage(), nullptr); // moved out once
    }
}

// A file that cannot be opened gets a message that names it and says what is wrong with it, in
// words a photographer understands; no state is made.
TEST_F(Tasks, UnreadableFilesAreNamedWithTheirReason)
{
    QTemporaryDir dir;
    const auto write = [&dir](const char* name, const QByteArray& bytes) {
        QFile file(dir.filePath(QString::fromLatin1(name)));
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
        return file.fileName();
    };
    const auto copy = [&dir](const char* fixture, const char* name) {
        const QString path = dir.filePath(QString::fromLatin1(name));
        EXPECT_TRUE(QFile::copy(dataPath(fixture), path));
        return path;
    };
    QFile whole(dataPath("jpeg/Reagan.jpg"));
    ASSERT_TRUE(whole.open(QIODevice::ReadOnly));
    const QByteArray photo = whole.readAll();
    ASSERT_GT(photo.size(), 1000);
    ASSERT_TRUE(QDir(dir.path()).mkdir(QStringLiteral("folder.jpg")));

    struct Case {
        QString path;
        const char* reason;
    };
    const Case cases[] = {
        { write("notes.jpg", "not a picture at all\n"), "it is not an image" },
        { write("empty.jpg", QByteArray()), "the file is empty" },
        { write("half.jpg", photo.left(photo.size() / 2)), "the file is truncated" },
        { write("header-only.jpg", photo.left(300)), "the file is truncated" },
        { dir.filePath("gone.jpg"), "there is no such file" },
        { dir.filePath("folder.jpg"), "it is a folder" },
        { dataPath("bad/jpeg_truncated_data.jpg"), "the file is truncated" },
        { dataPath("bad/jpeg_progressive_truncated.jpg"), "the file is truncated" },
        { dataPath("bad/truncated_header.tif"), "the file is truncated" },
        { dataPath("bad/tiff_strip_offset_past_end.tif"), "the file is truncated" },
        { dataPath("hdr/exr_luminance.exr"),
            "OpenEXR and Radiance HDR files are opened only while the extended formats are on" },
        // A damaged Qoz file is refused, never opened as its 8-bit preview, and said to be damaged
        // (the reader's words go to the log); only its name says it is Qoz when its first
        // directory lost the pointer. A TIFF picture named ".qoz" cannot be told from that.
        { dataPath("bad/qoz_ifd_offset_count_127.qoz"), "the file is damaged." },
        { dataPath("bad/qoz_preview_bits_offset_damaged.qoz"), "the file is damaged." },
        { dataPath("bad/qoz_miniature_checksum_mismatch.qoz"), "the file is damaged." },
        { dataPath("bad/qoz_format_version_0101.qoz"),
            "the file is damaged, or it was written by a newer version of the program." },
        { dataPath("bad/qoz_ifd_offset_tag_renamed.qoz"), "the file is damaged: it holds no HDR picture" },
        { copy("tiff/rgb8_le.tif", "picture.qoz"), "the file is damaged: it holds no HDR picture" },
        // Cut short, as by an interrupted copy: another copy helps, and the message says so.
        { dataPath("bad/qoz_cut_short.qoz"),
            "the file is cut short (only 3599 of at least 6970 bytes are there), perhaps by an interrupted copy: copy "
            "it again from where it came." },
        { write("cut.qoz", QByteArray("MM\0*\0\0", 6)), "the file is cut short (only 6 of at least 8 bytes" },
        // A camera RAW file named ".qoz" is refused as what it is, before any question about it.
        { copy("raw/metadata-stubs/DNG.dng", "camera.qoz"), "it is a camera RAW file whose name ends in .qoz" },
        { copy("raw/metadata-stubs/Nikon.nef", "nikon.qoz"), "it is a camera RAW file whose name ends in .qoz" },
    };
    SettingsManager::setExtendedFormats(false);
    // Another job's cancel must not hide this one's failure.
    ProgressReporter::instance()->cancel();
    for (const Case& c : cases) {
        ImageLoaderTask task(c.path);
        task.run();
        const QString name = QFileInfo(c.path).fileName();
        EXPECT_TRUE(task.getErrorMessage().startsWith(QStringLiteral("Cannot open %1: %2").arg(name, c.reason)))
            << task.getErrorMessage().toStdString();
        EXPECT_EQ(task.getFullImage(), nullptr) << name.toStdString();
        EXPECT_EQ(task.getScreenImage(), nullptr) << name.toStdString();
        EXPECT_EQ(task.getNavigatorImage(), nullptr) << name.toStdString();
    }
}

// The reader's own words about a damaged or cut Qoz file are kept in the log, with the file's path.
QStringList g_warnings;

void recordWarning(QtMsgType type, const QMessageLogContext&, const QString& text)
{
    if (type == QtWarningMsg)
        g_warnings.append(text);
}

TEST_F(Tasks, TheReadersWordsAboutADamagedQozFileGoToTheLog)
{
    // Both stop where the values of IFD0's tag 258 should be: one because a pointer was damaged,
    // the other because the file ends before them.
    const struct {
        const char* file;
        const char* reason;
    } cases[] = {
        { "bad/qoz_preview_bits_offset_damaged.qoz", "the file is damaged" },
        { "bad/qoz_cut_short.qoz", "the file is cut short" },
    };
    for (const auto& c : cases) {
        const QString path = dataPath(c.file);
        ImageLoaderTask task(path);
        g_warnings.clear();
        const QtMessageHandler previous = qInstallMessageHandler(recordWarning);
        task.run();
        qInstallMessageHandler(previous);
        EXPECT_TRUE(task.getErrorMessage().startsWith(
            QStringLiteral("Cannot open %1: %2").arg(QFileInfo(path).fileName(), QLatin1String(c.reason))))
            << task.getErrorMessage().toStdString();
        EXPECT_FALSE(task.getErrorMessage().contains(QLatin1String("tag"))) << task.getErrorMessage().toStdString();
        EXPECT_TRUE(g_warnings.contains(
            QStringLiteral("Cannot open %1: Malformed TIFF file (values of tag 258 lie outside the file)").arg(path)))
            << g_warnings.join('|').toStdString();
    }
}

// What a file holds decides how it opens: good pictures of the formats the program opens, named
// ".qoz", open as what they are, and a Qoz file named ".tif" opens as its HDR picture, not as the
// 8-bit preview its TIFF container also holds.
TEST_F(Tasks, GoodPicturesNamedQozOpenAsWhatTheyAre)
{
    QTemporaryDir dir;
    SettingsManager::setExtendedFormats(true);
    for (const char* fixture : { "jpeg/Reagan.jpg", "hdr/exr_luminance.exr", "hdr/rgb.hdr" }) {
        SCOPED_TRACE(fixture);
        const QString path = dir.filePath(QFileInfo(QString::fromLatin1(fixture)).baseName() + ".qoz");
        ASSERT_TRUE(QFile::copy(dataPath(fixture), path));
        ImageLoaderTask task(path);
        task.run();
        EXPECT_FALSE(task.hasError()) << task.getErrorMessage().toStdString();
        EXPECT_NE(task.getFullImage(), nullptr);
        EXPECT_NE(task.getNavigatorImage(), nullptr);
    }
    SettingsManager::setExtendedFormats(false);

    // 300 x 200, three stops brighter than the white of an 8-bit picture; its preview is 256 x 170.
    qel::image::_internal_image hdr(300, 200, -8.f);
    std::fill_n(hdr.chnb().data(), 300 * 200, 3.f);
    const QString tif = dir.filePath(QStringLiteral("merged.tif"));
    qel::_config_params params;
    params.set_wstring("format", L"qoz");
    params.set_wstring("file", tif.toStdWString());
    qel::io::write_output_file(hdr, params, qel::dummy_task_controller);
    ImageLoaderTask task(tif);
    task.run();
    ASSERT_FALSE(task.hasError()) << task.getErrorMessage().toStdString();
    int width = 0, height = 0;
    task.getFullImage()->get_size(width, height);
    EXPECT_EQ(std::make_pair(300, 200), std::make_pair(width, height));
    const qel::image::_internal_image* opened = HistoricImage::get_image(task.getFullImage());
    ASSERT_NE(opened, nullptr);
    EXPECT_GT(*std::max_element(opened->chnb().data(), opened->chnb().data() + 300 * 200), 2.5f);
}

// A load that also prepares its document fails between making the image set and the document
// taking it over: the error is told and the three images go with the set (the leak check of the
// sanitized build sees any that stays).
TEST_F(Tasks, ALoadThatFailsBeforeItsDocumentTakesItsImagesFreesThem)
{
    ImageContext::setFaultForTests([](const char* step) {
        if (std::strcmp(step, "adopt-source") == 0)
            throw std::runtime_error("no room for the new document");
    });
    ImageLoaderTask task(dataPath("jpeg/Reagan.jpg"));
    task.setPrepareDocument(QThread::currentThread());
    task.run();
    ImageContext::setFaultForTests({});
    EXPECT_TRUE(task.hasError());
    EXPECT_TRUE(task.getErrorMessage().contains(QLatin1String("no room for the new document")))
        << task.getErrorMessage().toStdString();
    EXPECT_EQ(task.getFullImage(), nullptr);
    EXPECT_EQ(task.getScreenImage(), nullptr);
    EXPECT_EQ(task.getNavigatorImage(), nullptr);
}

TEST_F(Tasks, ACancelStopsOnlyItsOwnTaskAndLeavesNoError)
{
    // Cancelled before its first step: the load stops at once, without an error text.
    ImageLoaderTask cancelled(dataPath("jpeg/Reagan.jpg"));
    cancelled.cancel();
    cancelled.run();
    EXPECT_FALSE(cancelled.hasError()) << cancelled.getErrorMessage().toStdString();
    EXPECT_EQ(cancelled.getFullImage(), nullptr);

    // The process-wide reporter cancelled meanwhile (a document was closed): this load goes on.
    ProgressReporter::instance()->cancel();
    ImageLoaderTask other(dataPath("jpeg/Reagan.jpg"));
    other.run();
    EXPECT_FALSE(other.hasError()) << other.getErrorMessage().toStdString();
    EXPECT_NE(other.getNavigatorImage(), nullptr);

    // A cancelled save leaves no error text and no file.
    QTemporaryDir dir;
    qel::_config_params params;
    params.set_wstring("file", dir.filePath("cancelled.tif").toStdWString());
    imageSaveTask save;
    save.setImage(smallState(), params);
    save.cancel();
    save.run();
    EXPECT_FALSE(save.hasError()) << save.getErrorMessage().toStdString();
    EXPECT_FALSE(QFileInfo::exists(dir.filePath("cancelled.tif")));
    EXPECT_FALSE(QFileInfo::exists(dir.filePath("cancelled.tif.tmp")));

    OperationTask operation;
    const float noToning[2] = { -FLT_MAX, -FLT_MAX };
    operation.setOperations(smallState(), noToning, 0.5f);
    operation.cancel();
    operation.run();
    EXPECT_FALSE(operation.hasError());
    EXPECT_TRUE(operation.getResultImage().isNull());
}

TEST_F(Tasks, SaveTaskWritesTheStateAndReportsFailures)
{
    QTemporaryDir dir;
    HistoricImagePointer state = smallState();
    const QWeakPointer<HistoricImage> watch = state;
    state->store(); // saved from its swap files
    qel::_config_params params;
    params.set_wstring("file", dir.filePath("saved.jpg").toStdWString());
    imageSaveTask save;
    save.setImage(state, params);
    save.run();
    EXPECT_FALSE(save.hasError()) << save.getErrorMessage().toStdString();
    EXPECT_TRUE(QFileInfo(dir.filePath("saved.jpg")).size() > 0);
    state.reset();
    EXPECT_TRUE(watch.isNull()); // the task let go of the image

    imageSaveTask failing;
    params.set_wstring("file", dir.filePath("no-folder/saved.jpg").toStdWString());
    failing.setImage(smallState(), params);
    failing.run();
    EXPECT_TRUE(failing.getErrorMessage().startsWith(QStringLiteral("Can't write file")))
        << failing.getErrorMessage().toStdString();

    imageSaveTask nothing; // no image: nothing happens
    nothing.run();
    EXPECT_FALSE(nothing.hasError());
}

TEST_F(Tasks, OperationTaskBuildsToningAndBrightness)
{
    struct Case {
        float e, f;
        QStringList names;
    };
    const Case cases[] = {
        { -FLT_MAX, -FLT_MAX, { "brightness" } },
        { 0.1f, -0.2f, { "toning", "brightness" } },
        { NAN, -FLT_MAX, { "toning", "brightness" } }, // NaN counts as given
        { -FLT_MAX, 0.f, { "toning", "brightness" } },
    };
    for (const Case& c : cases) {
        OperationTask task;
        const float toning[2] = { c.e, c.f };
        task.setOperations(smallState(), toning, 0.5f);
        const OperationsList operations = task.getOperations().getOperations();
        QStringList names;
        for (const OperationLib& operation : operations)
            names << QString::fromStdString(operation.getName());
        EXPECT_EQ(names, c.names);
        EXPECT_EQ(operations.last().getParameters().get_float("brightness.EV"), 0.5f);
        EXPECT_EQ(operations.last().getParameters().size(), 1u);
        if (operations.size() == 2)
            EXPECT_EQ(operations.first().getParameters().get_float("toning.f"), c.f);
    }

    // Run: a new state, brighter than the source, which stays as it was.
    const HistoricImagePointer source = smallState();
    OperationTask task;
    const float noToning[2] = { -FLT_MAX, -FLT_MAX };
    task.setOperations(source, noToning, 0.5f);
    task.run();
    ASSERT_FALSE(task.hasError()) << task.getErrorMessage().toStdString();
    ASSERT_FALSE(task.getResultImage().isNull());
    const float before = HistoricImage::get_image(source.data())->chnb().data()[7];
    EXPECT_GT(HistoricImage::get_image(task.getResultImage().data())->chnb().data()[7], before);
    EXPECT_EQ(HistoricImage::get_image(source.data())->chnb().data()[7], before);

    OperationTask withoutSource;
    withoutSource.setOperations(HistoricImagePointer(), noToning, 0.5f);
    withoutSource.run();
    EXPECT_FALSE(withoutSource.hasError());
    EXPECT_TRUE(withoutSource.getResultImage().isNull());
}

} // namespace
