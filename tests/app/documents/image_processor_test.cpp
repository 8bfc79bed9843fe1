// The image processor: operation groups run through the named transformations into new
// states, float copies of bitmaps, and saving that never damages the file it replaces (checked
// with tiffinfo, exiftool and ImageMagick's identify).

#include "base/progress_reporter.h"
#include "display/historic_image.h"
#include "display/image_converter.h"
#include "documents/bitmap_image_float_ex.h"
#include "documents/image_processor.h"
#include "documents/operations.h"

#include "base/nvt_core_lib.h"
#include "color/colorspace.h"
#include "image/bitmap_image.h"
#include "image/internal_image.h"
#include "runtime/meta/meta_adapter.h"
#include "runtime/nvterror.h"
#include "runtime/task_controller.h"
#include "support/app_test_support.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>

#include <csignal>
#include <sys/resource.h>
#include <sys/stat.h>

namespace {

using nvt_app_test::dataPath;

// Each row holds the same ramp in chnb, rising from -4 to just under -1, while chne and chnf are
// constant. With width 64, column 5 is -4 + 3 * 5 / 64 = -3.766 and column 63 is -1.047; column 0
// of the next row starts at -4 again.
std::unique_ptr<qel::image::_internal_image> pattern(int width, int height)
{
    auto image = std::make_unique<qel::image::_internal_image>(width, height, 0.02f);
    for (int i = 0; i < width * height; ++i) {
        image->chnb().data()[i] = -4.f + 3.f * static_cast<float>(i % width) / static_cast<float>(width);
        image->chne().data()[i] = 0.05f;
        image->chnf().data()[i] = -0.05f;
    }
    return image;
}

// Returns a copy of the chnb samples, so a vector taken before a call can still be compared after
// the image has been changed, stored or freed.
std::vector<float> plane(const qel::image::_internal_image& image)
{
    return { image.chnb().data(), image.chnb().data() + image.chnb().size() };
}

// The list may be empty: the tests use that for a group that makes a new state without changing a
// sample.
OperationUI group(std::initializer_list<OperationLib> operations)
{
    OperationUI ui(0);
    ui.setOperations(OperationsList(operations));
    return ui;
}

// The name given to OperationLib picks the transformation and the "brightness.EV" key carries its
// strength, so both strings must match what the core registers.
OperationLib brightness(float ev)
{
    qel::_config_params parameters;
    parameters.set_float("brightness.EV", ev);
    return OperationLib("brightness", parameters);
}

// A file that cannot be opened gives an empty array, just as an empty file does. The callers
// compare with known, non-empty contents, so a lost file still shows up as a difference.
QByteArray readAll(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// A failed ASSERT leaves only this helper; the calling test goes on. The file is closed when the
// helper returns, so the bytes are on disk before the caller changes its mode or saves over it.
void writeBytes(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    ASSERT_EQ(file.write(bytes), bytes.size());
}

// Runs a tool and answers its standard output; a missing tool fails the test.
QString tool(const QString& program, const QStringList& arguments)
{
    QProcess process;
    process.start(program, arguments);
    // The checks here are EXPECT because ASSERT can only be used in functions that return void.
    EXPECT_TRUE(process.waitForStarted(10000)) << program.toStdString() << " is missing (./dev installs it)";
    process.waitForFinished(60000);
    EXPECT_EQ(process.exitCode(), 0) << program.toStdString() << ": " << process.readAllStandardError().toStdString();
    return QString::fromUtf8(process.readAllStandardOutput());
}

// GoogleTest makes a new fixture, and so a new processor_, for each test. The core, the settings,
// the converter and the shared progress reporter outlive it, so SetUp puts them back to a known
// state.
class Processor : public ::testing::Test {
protected:
    void SetUp() override
    {
        nvt_app_test::startCore();
        nvt_app_test::clearSettings();
        ImageConverter* converter = NVTCoreLib::instance()->imageConverter();
        // If the profile cannot be set, this fatal failure in SetUp keeps the test body from
        // running.
        ASSERT_TRUE(converter->setProfile(dataPath("icc/colord-sRGB.icc")));
        converter->setHighlight(0.f);
        converter->resetRange();
        ProgressReporter::instance()->reset();
    }

    // The caller owns the state, which takes over the pattern image. When state().get() is passed
    // straight to a call, the temporary lives until the end of that full expression, so the
    // pointer holds for the whole call.
    std::unique_ptr<HistoricImage> state(int width = 64, int height = 48)
    {
        return HistoricImage::adopt(pattern(width, height), qel::dummy_task_controller, 0);
    }

    // With a null format the "format" key is left out altogether and the file name has to be
    // enough: "photo.tif" must come out as a TIFF. Callers add options such as "tiff.type" to the
    // returned set.
    qel::_config_params saveParams(const QString& file, const char* format = nullptr)
    {
        qel::_config_params params;
        params.set_wstring("file", file.toStdWString());
        if (format != nullptr)
            params.set_wstring("format", QString::fromLatin1(format).toStdWString());
        return params;
    }

    ImageProcessor processor_;
};

TEST_F(Processor, GroupsRunInOrderOnACloneAndTheSourceStaysAsItWas)
{
    const auto source = state();
    const std::vector<float> before = plane(*HistoricImage::get_image(source.get()));

    // An empty group gives an unchanged copy as a new state.
    OperationUI empty = group({});
    HistoricImage* copy = nullptr;
    processor_.process_operation(source.get(), &copy, &empty, true);
    ASSERT_NE(copy, nullptr);
    // The state handed back through the out pointer belongs to the caller. It is wrapped at once,
    // so it is freed even when a later ASSERT leaves the test early.
    const std::unique_ptr<HistoricImage> ownedCopy(copy);
    // Different image objects with equal samples show that the copy shares no pixels with its
    // source.
    EXPECT_NE(HistoricImage::get_image(copy), HistoricImage::get_image(source.get()));
    EXPECT_EQ(plane(*HistoricImage::get_image(copy)), before);

    // +1 EV then -1 EV is the identity up to rounding; +1 EV alone is not.
    ProgressReporter reporter;
    OperationUI upDown = group({ brightness(1.f), brightness(-1.f) });
    HistoricImage* result = nullptr;
    processor_.process_operation(source.get(), &result, &upDown, true, &reporter);
    ASSERT_NE(result, nullptr);
    const std::unique_ptr<HistoricImage> ownedResult(result);
    EXPECT_EQ(reporter.taskCount(), 2); // one task per operation
    // After two operations done() stands at 1, not 2: finishing the last operation does not add to
    // it.
    EXPECT_EQ(reporter.done(), 1);
    const std::vector<float> roundTrip = plane(*HistoricImage::get_image(result));
    for (std::size_t i = 0; i < before.size(); ++i)
        ASSERT_NEAR(roundTrip[i], before[i], 1e-4f) << i;

    OperationUI up = group({ brightness(1.f) });
    HistoricImage* brighter = nullptr;
    processor_.process_operation(source.get(), &brighter, &up, false);
    ASSERT_NE(brighter, nullptr);
    const std::unique_ptr<HistoricImage> ownedBrighter(brighter);
    // Sample 5 is row 0, column 5, about -3.77 in the source; one stop up must make it strictly
    // larger.
    EXPECT_GT(plane(*HistoricImage::get_image(brighter))[5], before[5]);
    EXPECT_EQ(plane(*HistoricImage::get_image(source.get())), before); // never changed
    EXPECT_NE(HistoricImage::get_rgb_image(brighter), nullptr);

    // Without a source there is no result.
    HistoricImage* none = nullptr;
    processor_.process_operation(nullptr, &none, &up, true);
    EXPECT_EQ(none, nullptr);
}

TEST_F(Processor, AStoredSourceIsRestoredFirst)
{
    const auto source = state();
    // Taken before store(), so the copy is later compared with the samples as they were before
    // they left memory.
    const std::vector<float> before = plane(*HistoricImage::get_image(source.get()));
    source->store();
    ASSERT_TRUE(source->is_stored());
    OperationUI empty = group({});
    HistoricImage* copy = nullptr;
    processor_.process_operation(source.get(), &copy, &empty, true);
    const std::unique_ptr<HistoricImage> owned(copy);
    ASSERT_NE(copy, nullptr);
    // The restore happens on the source itself, not on a private copy, so a caller finds its
    // stored state back in memory after the call.
    EXPECT_FALSE(source->is_stored());
    EXPECT_EQ(plane(*HistoricImage::get_image(copy)), before);
}

TEST_F(Processor, AnUnknownOperationOrACancelLeavesTheResultAlone)
{
    const auto source = state();
    // An address that is neither null nor a real object tells "left alone" apart from "set to
    // null". It must never be dereferenced or handed to a unique_ptr.
    HistoricImage* const sentinel = reinterpret_cast<HistoricImage*>(0x1);

    // The first operation is valid, so a group that fails at its second must not hand out the
    // half-finished state.
    OperationUI unknown = group({ brightness(0.5f), OperationLib("no-such-transformation") });
    HistoricImage* result = sentinel;
    EXPECT_THROW(processor_.process_operation(source.get(), &result, &unknown, true), qel::_nvterror_logic);
    EXPECT_EQ(result, sentinel);

    // A cancel that arrives while the operations run: the core stops with the cancel error.
    ProgressReporter reporter;
    reporter.cancel();
    OperationUI up = group({ brightness(1.f) });
    result = sentinel;
    EXPECT_THROW(processor_.process_operation(source.get(), &result, &up, true, &reporter), qel::_nvterror_cancelled);
    EXPECT_EQ(result, sentinel);

    // A cancel after the last operation: the result is dropped and no error is raised.
    ProgressReporter late;
    // With no operation to run, nothing can stop on the cancel midway, so this call gets as far as
    // the check after the last operation.
    OperationUI noOperations = group({});
    late.cancel();
    result = sentinel;
    EXPECT_NO_THROW(processor_.process_operation(source.get(), &result, &noOperations, true, &late));
    EXPECT_EQ(result, sentinel);
}

TEST_F(Processor, FloatCopiesKeepSizeMetaAndTheSourceSampleKind)
{
    // 3 x 2 pixels with 3 channels make the 18 samples that the loops below walk through.
    auto meta = std::make_unique<qel::image::_bitmap_image_meta>(3, 2, qel::color::_colorspace_sRGB::create(true));
    meta->set("DPI", qel::image::make_float_tag(300.f));
    meta->set("Artist", qel::image::make_string_tag(L"not copied"));
    qel::image::_bitmap_image_uint8 bytes(std::move(meta));
    // The steps of 15 cover the whole 8-bit range: sample 0 is 0, sample 17 is 17 * 15 = 255,
    // which must become exactly 1.0 in the float copy.
    for (int i = 0; i < 18; ++i)
        bytes.data()[i] = static_cast<unsigned char>(i * 15);

    const auto copy = BitmapImageFloatEx::fromBitmap(bytes);
    EXPECT_FALSE(copy->is_hdr()); // the source held 8-bit samples
    EXPECT_EQ(copy->get_width(), 3);
    EXPECT_EQ(copy->get_height(), 2);
    EXPECT_EQ(copy->get_meta().get_colorspace().datacount(), 3);
    EXPECT_EQ(copy->get_meta().count("DPI"), 1u);
    EXPECT_EQ(copy->get_meta().count("Artist"), 0u);
    for (int i = 0; i < 18; ++i)
        EXPECT_FLOAT_EQ(copy->data()[i], static_cast<float>(i * 15) / 255.f) << i;

    // This source already holds float samples, yet the answer must stay false: a copy of a copy
    // passes on the kind of the first source instead of judging by its own sample type.
    const auto again = BitmapImageFloatEx::fromBitmap(*copy);
    EXPECT_FALSE(again->is_hdr());
    qel::image::_bitmap_image_float floats(
        std::make_unique<qel::image::_bitmap_image_meta>(1, 1, qel::color::_colorspace_sRGB::create(false)));
    floats.data()[0] = 7.5f;
    floats.data()[1] = floats.data()[2] = 0.f;
    const auto hdr = BitmapImageFloatEx::fromBitmap(floats);
    EXPECT_TRUE(hdr->is_hdr());
    // Float samples are neither divided by 255 nor clipped at 1.
    EXPECT_EQ(hdr->data()[0], 7.5f);
}

// Every format the save offers, checked by tools that are not ours.
TEST_F(Processor, SavedFilesPassOutsideTools)
{
    QTemporaryDir dir;
    const auto source = state(120, 80);
    struct Case {
        const char* name;
        const char* format;
        const char* option;
        const wchar_t* value;
        const char* tiffBits; // tiffinfo's "Bits/Sample", or null for JPEG
    };
    // The first two rows leave the format to the file name; the third names it as well.
    const Case cases[] = {
        { "out.jpg", nullptr, "jpeg.quality", L"90", nullptr },
        { "out8.tif", nullptr, "tiff.type", L"8bit", "8" },
        { "out16.tif", "tiff", "tiff.type", L"16bit", "16" },
    };
    for (const Case& c : cases) {
        const QString file = dir.filePath(QString::fromLatin1(c.name));
        qel::_config_params params = saveParams(file, c.format);
        params.set_wstring(c.option, c.value);
        processor_.save(source.get(), params);
        ASSERT_TRUE(QFileInfo::exists(file)) << c.name;
        EXPECT_FALSE(QFileInfo::exists(file + ".tmp")) << c.name;

        // The format string has no line end, so the output can be compared exactly.
        EXPECT_EQ(tool("identify", { "-format", "%w %h", file }), QStringLiteral("120 80")) << c.name;
        // Three -s options make exiftool print bare values, one on each line; simplified() then
        // turns "120\n80\n" into "120 80".
        const QString exif = tool("exiftool", { "-s", "-s", "-s", "-ImageWidth", "-ImageHeight", file });
        EXPECT_EQ(exif.simplified(), QStringLiteral("120 80")) << c.name;
        if (c.tiffBits != nullptr) {
            const QString info = tool("tiffinfo", { file });
            EXPECT_TRUE(info.contains(QStringLiteral("Bits/Sample: %1").arg(QLatin1String(c.tiffBits))))
                << c.name << info.toStdString();
        }
    }
}

TEST_F(Processor, SavingOverAFileReplacesItAndKeepsItsPermissions)
{
    QTemporaryDir dir;
    const QString file = dir.filePath("photo.tif");
    writeBytes(file, "old contents");
    // The mode is set to something a newly created file would not normally get, so it can only
    // survive if the save carries it over from the old file.
    ASSERT_EQ(::chmod(QFile::encodeName(file).constData(), 0640), 0);
    // The user's own files under the names a save might pick for its temporary file: a file
    // "<target>.tmp", and a link of such a name to somewhere else. Both stay as they are.
    const QString elsewhere = dir.filePath("elsewhere.txt");
    writeBytes(elsewhere, "keep me");
    writeBytes(file + ".tmp", "the user's notes");
    // Writing through this link would change elsewhere.txt, and replacing it would lose its
    // target; both are checked after the save.
    ASSERT_TRUE(QFile::link(elsewhere, dir.filePath("photo.tmp")));

    processor_.save(state().get(), saveParams(file));
    const QByteArray saved = readAll(file);
    // A TIFF starts with "II*" in little-endian or "MM" in big-endian byte order, so either one
    // shows that the old text is gone.
    EXPECT_TRUE(saved.startsWith("II*") || saved.startsWith("MM")) << saved.left(8).toStdString();
    EXPECT_EQ(readAll(elsewhere), QByteArray("keep me"));
    EXPECT_EQ(readAll(file + ".tmp"), QByteArray("the user's notes"));
    EXPECT_EQ(QFileInfo(dir.filePath("photo.tmp")).symLinkTarget(), elsewhere);
    // Nothing else is left behind.
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::System | QDir::NoDotAndDotDot, QDir::Name),
        QStringList({ "elsewhere.txt", "photo.tif", "photo.tif.tmp", "photo.tmp" }));
    struct stat after { };
    ASSERT_EQ(::stat(QFile::encodeName(file).constData(), &after), 0);
    // st_mode also holds the file type, so the mask keeps just the permission bits: 0100640 & 0777
    // is 0640.
    EXPECT_EQ(after.st_mode & 0777, 0640u);

    // "none" writes nothing and leaves the file alone.
    processor_.save(state().get(), saveParams(file, "none"));
    EXPECT_EQ(readAll(file), saved);
}

TEST_F(Processor, AFailedSaveKeepsTheOldFileAndSaysWhy)
{
    QTemporaryDir dir;
    const QString file = dir.filePath("keep.jpg");
    const QByteArray old = "the photograph saved yesterday";
    writeBytes(file, old);
    // A plain file used as a folder in a path makes the system answer "Not a directory", a
    // different failure from a folder that is missing.
    const QString folderAsFile = dir.filePath("plain-file");
    writeBytes(folderAsFile, "x");
    ASSERT_TRUE(QDir(dir.path()).mkdir("a-folder"));

    struct Case {
        QString target;
        const char* message; // the start of the error
        const char* reason; // the system's word for it
    };
    const Case cases[] = {
        { dir.filePath("missing/x.jpg"), "Can't write file", "No such file or directory" },
        { folderAsFile + "/x.jpg", "Can't write file", "Not a directory" },
        { dir.filePath("a-folder"), "Can't replace existing file", "not a regular file" },
        // No file can be made in /proc, not even by root.
        { QStringLiteral("/proc/hdr-zentor-save-test.jpg"), "Can't write file", "" },
    };
    for (const Case& c : cases) {
        try {
            processor_.save(state().get(), saveParams(c.target, "jpeg"));
            ADD_FAILURE() << "saved to " << c.target.toStdString();
        } catch (const qel::_nvterror_runtime& error) {
            const std::string text = error.what();
            // rfind with position 0 can match only at the very start, so this is a prefix test
            // that does not search the rest of the text.
            EXPECT_EQ(text.rfind(c.message, 0), 0u) << text;
            EXPECT_NE(text.find(c.reason), std::string::npos) << text;
        }
        EXPECT_FALSE(QFileInfo::exists(c.target + ".tmp")) << c.target.toStdString();
    }

    // The disk fills up in the middle of the file: a file size limit makes the writes fail as a
    // full disk would. The old file is untouched and nothing else is left behind.
    struct rlimit saved { };
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
    // By default SIGXFSZ ends the process when a write passes the limit. While it is ignored, the
    // write fails with EFBIG instead, whose text is the "File too large" expected below.
    const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit small = saved;
    // Only the soft limit goes down. The hard limit stays, so the process may raise the soft one
    // again without special rights. One channel of 200 x 200 samples at 2 bytes is already 80,000
    // bytes, far over 4096.
    small.rlim_cur = 4096;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    // Filled in the catch block and checked only after the limit is lifted, because the limit
    // holds for the whole process, including anything the test framework writes to a file. If
    // nothing is thrown it stays empty and the prefix check fails.
    std::string text;
    try {
        qel::_config_params params = saveParams(file, "tiff");
        params.set_wstring("tiff.type", L"16bit");
        processor_.save(state(200, 200).get(), params);
    } catch (const qel::_nvterror_runtime& error) {
        text = error.what();
    }
    ::setrlimit(RLIMIT_FSIZE, &saved);
    // Put back after the limit, so no write can meet the small limit with the default, deadly
    // signal action.
    std::signal(SIGXFSZ, oldHandler);
    EXPECT_EQ(text.rfind("Can't write file", 0), 0u) << text;
    EXPECT_NE(text.find("File too large"), std::string::npos) << text;
    EXPECT_EQ(readAll(file), old);
    // The two files are keep.jpg and plain-file; QDir::Files leaves out a-folder, so a third entry
    // would be a leftover of the save.
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files).size(), 2)
        << QDir(dir.path()).entryList().join(' ').toStdString();
}

TEST_F(Processor, SavingNeedsAFileNameAndAnImageInMemory)
{
    EXPECT_THROW(processor_.save(state().get(), qel::_config_params()), qel::_nvterror);
    // A default-made state holds no image. The save must refuse it before it creates anything
    // under the target name.
    HistoricImage empty;
    QTemporaryDir dir;
    EXPECT_THROW(processor_.save(&empty, saveParams(dir.filePath("x.jpg"))), qel::_nvterror_logic);
    EXPECT_FALSE(QFileInfo::exists(dir.filePath("x.jpg")));
}

} // namespace
