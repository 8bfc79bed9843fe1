// Thumbnail records: the shooting facts of real and tagged files (values read with exiftool),
// the texts' formats from worked examples, orientation, the picture sources per kind, and
// records fed damaged facts through planted cache entries.

#include "browser/thumbnail_meta_data.h"

#include "browser/thumbnail_cache.h"
#include "browser/thumbnail_reader.h"
#include "browser_fixture_folder.h"
#include "preferences/file_type.h"
#include "preferences/settings_manager.h"
#include "support/app_test_support.h"
#include "support/test_support.h"

#include "image/bitmap_image.h"
#include "io/front_end.h"
#include "runtime/config_params.h"
#include "runtime/meta/meta_xml.h"
#include "runtime/task_controller.h"

#include <gtest/gtest.h>

#include <QFileInfo>
#include <QProcess>
#include <QSet>
#include <QTemporaryDir>

#include <cfloat>
#include <random>
#include <sstream>

using namespace browser_test;

namespace {

class ThumbnailMetaDataTest : public ::testing::Test {
protected:
    void SetUp() override { nvt_app_test::startCore(); }

    QString copy(const std::string& fixture, const QString& name) const
    {
        const QString target = dir_.filePath(name);
        QFile::remove(target);
        EXPECT_TRUE(QFile::copy(nvt_app_test::dataPath(fixture), target));
        QFile::setPermissions(target, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
        return target;
    }

    QString dummy(const QString& name) const
    {
        const QString path = dir_.filePath(name);
        writeFile(path, "x");
        return path;
    }

    QTemporaryDir dir_;
};

QDateTime local(int y, int mo, int d, int h, int mi, int s)
{
    return QDateTime(QDate(y, mo, d), QTime(h, mi, s), Qt::LocalTime);
}

std::string s(const QString& text)
{
    return text.toStdString();
}

} // namespace

TEST(ThumbnailMetaDataTexts, ExposureTimes)
{
    const struct {
        std::int32_t num;
        std::uint32_t den;
        const char* text;
    } cases[] = {
        { 1, 250, "1/250 sec" },
        { 10, 2500, "1/250 sec" },
        { 3, 10, "3/10 sec" },
        { 5, 2, "2.5 sec" },
        { 2, 1, "2 sec" },
        { 30, 1, "30 sec" },
        { 0, 1, "0/1 sec" },
        { 1, 3, "1/3 sec" },
        { 2, 3, "0.7 sec" },
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.text, s(ThumbnailMetaData::formatExposureTime(c.num, c.den))) << c.num << "/" << c.den;
}

TEST(ThumbnailMetaDataTexts, FileSizes)
{
    const struct {
        qint64 bytes;
        const char* text;
    } cases[] = {
        { 0, "0 B" },
        { 532, "532 B" },
        { 1023, "1023 B" },
        { 1024, "1.00 kB" },
        { 1536, "1.50 kB" },
        { 24589107, "23.45 MB" },
        { qint64(1) << 40, "1.00 TB" },
        { qint64(1) << 50, "1024.00 TB" },
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.text, s(ThumbnailMetaData::fileSizeText(c.bytes))) << c.bytes;
}

TEST_F(ThumbnailMetaDataTest, TaggedAndCameraJpegs)
{
    const QString shooting = copy("browser/shooting.jpg", "shooting.jpg");
    const ThumbnailMetaData record(shooting);
    EXPECT_EQ(shooting, record.getFilePath());
    EXPECT_EQ("shooting.jpg", s(record.getFileName()));
    EXPECT_EQ("jpg", s(record.getSuffix()));
    EXPECT_EQ(ThumbnailMetaData::kJpeg, record.getKind());
    EXPECT_EQ(QSize(24, 16), record.getImageSize());
    EXPECT_EQ("1/250 sec", s(record.getShutterText()));
    EXPECT_FLOAT_EQ(1.f / 250.f, record.getExposureTime());
    EXPECT_EQ("f/5.6", s(record.getApertureText()));
    EXPECT_EQ("400", s(record.getIsoText()));
    EXPECT_EQ("-0.67 EV", s(record.getEVText()));
    EXPECT_NEAR(-2.f / 3.f, record.getExposureBias(), 1e-5);
    EXPECT_NE(-FLT_MAX, record.getExposureValue());
    EXPECT_EQ(local(2012, 5, 1, 10, 20, 30), record.getCaptureStart());
    EXPECT_EQ(local(2012, 5, 1, 10, 20, 30), record.getCaptureEnd());
    EXPECT_EQ("1.88 kB", s(record.getFileSizeText())); // 1921 bytes
    // The 12 × 8 EXIF thumbnail turned by "Rotate 90".
    EXPECT_EQ(QSize(8, 12), record.getThumbnail().size());

    const QString longExposure = copy("browser/long_exposure.jpg", "long.jpg");
    const ThumbnailMetaData slow(longExposure);
    EXPECT_EQ("2.5 sec", s(slow.getShutterText()));
    EXPECT_EQ(local(2012, 5, 1, 10, 20, 30), slow.getCaptureStart());
    EXPECT_EQ(local(2012, 5, 1, 10, 20, 32), slow.getCaptureEnd());
    EXPECT_TRUE(slow.getEVText().isEmpty());
    EXPECT_EQ(-FLT_MAX, slow.getExposureBias());
    EXPECT_FALSE(slow.hasThumbnail());
    EXPECT_TRUE(slow.getPixmap().isNull());

    const QString camera = copy("browser/exiv2-nikon-d70.jpg", "d70.jpg");
    const ThumbnailMetaData d70(camera);
    EXPECT_EQ("1/250 sec", s(d70.getShutterText()));
    EXPECT_EQ("f/9", s(d70.getApertureText()));
    EXPECT_TRUE(d70.getIsoText().isEmpty()); // the D70 keeps its ISO in the maker notes only
    EXPECT_EQ("0.00 EV", s(d70.getEVText()));
    EXPECT_EQ(local(2004, 3, 30, 10, 43, 46), d70.getCaptureStart());
    EXPECT_EQ(QSize(150, 91), d70.getImageSize());
    EXPECT_EQ("43.09 kB", s(d70.getFileSizeText())); // 44129 bytes
    EXPECT_EQ(QSize(120, 160), d70.getThumbnail().size()); // 160 × 120 turned
    EXPECT_EQ(QSize(75, 100), d70.getPixmap().size());
}

TEST_F(ThumbnailMetaDataTest, UuidIsTheMd5OfThePathText)
{
    const QString path = copy("browser/shooting.jpg", "uuid.jpg");
    QProcess md5;
    md5.start("md5sum", {});
    ASSERT_TRUE(md5.waitForStarted()) << "md5sum (coreutils) is needed";
    md5.write(path.toUtf8());
    md5.closeWriteChannel();
    ASSERT_TRUE(md5.waitForFinished());
    const QString expected = QString::fromLatin1(md5.readAllStandardOutput()).section(' ', 0, 0);
    EXPECT_EQ(s(expected), s(ThumbnailMetaData(path).getUUID()));
    // Another spelling of the same file is another record.
    EXPECT_NE(s(expected), s(ThumbnailMetaData(dir_.path() + "/./uuid.jpg").getUUID()));
}

// A file that cannot be read keeps the defaults, but not its identity and its name: two such
// files in one folder are two records, each found by its own uuid, and each sorts by its name.
TEST_F(ThumbnailMetaDataTest, UnreadableFilesKeepTheDefaultsButTheirIdentity)
{
    const QString garbage = dir_.filePath("broken.jpg");
    ASSERT_TRUE(writeFile(garbage, "no picture here"));
    const QString empty = dir_.filePath("empty.tif");
    ASSERT_TRUE(writeFile(empty, ""));
    QStringList uuids;
    for (const QString& path : { QString(), garbage, empty, dir_.filePath("missing.tif") }) {
        const ThumbnailMetaData record(path);
        EXPECT_EQ(path, record.getFilePath());
        EXPECT_EQ(QFileInfo(path).fileName(), record.getFileName());
        EXPECT_EQ(QFileInfo(path).suffix(), record.getSuffix());
        EXPECT_EQ(path.isEmpty() ? QString() : ThumbnailCache::hashOf(path), record.getUUID());
        uuids << record.getUUID();
        EXPECT_EQ(QSize(-1, -1), record.getImageSize());
        EXPECT_EQ(ThumbnailMetaData::kOther, record.getKind());
        EXPECT_FALSE(record.hasThumbnail());
        EXPECT_EQ(-FLT_MAX, record.getExposureBias());
        EXPECT_EQ(-FLT_MAX, record.getExposureValue());
        EXPECT_TRUE(record.getCaptureStart().isNull());
    }
    EXPECT_EQ(3, QSet<QString>(uuids.begin() + 1, uuids.end()).size()) << uuids.join(' ').toStdString();
}

// A named pipe in a folder the browser shows (a link to one passes its filter) with nothing on its
// other end: its tile is made at once, saying what it is, and the fast readers answer at once too,
// where an open would wait for a writer and hold the browser's reader thread for ever.
TEST_F(ThumbnailMetaDataTest, ANamedPipeIsToldAtOnce)
{
    const QString pipe = dir_.filePath("pipe.tif");
    nvt_test::make_fifo(QFile::encodeName(pipe).toStdString());
    const nvt_test::hang_guard guard(60, "reading a named pipe's thumbnail");
    const ThumbnailMetaData record(pipe);
    EXPECT_EQ(record.getReadError(), QLatin1String("it is a named pipe, not a regular file"));
    EXPECT_FALSE(record.hasThumbnail());
    QImage image;
    QString error;
    EXPECT_FALSE(ThumbnailReader::readEmbeddedThumbnail(pipe, image, &error));
    EXPECT_FALSE(ThumbnailReader::readSampledTiff(pipe, image));
}

// A damaged Qoz file shows in the browser as the file it is, said to be damaged (or cut short), not
// as the 8-bit TIFF its container also holds.
TEST_F(ThumbnailMetaDataTest, DamagedQozFilesAreSaidToBeDamaged)
{
    const struct {
        const char* file;
        const char* reason;
    } cases[] = {
        { "bad/qoz_ifd_offset_tag_renamed.qoz",
            "the file is damaged: it holds no HDR picture (a TIFF picture whose name was changed to .qoz looks the "
            "same)" },
        { "bad/qoz_format_version_0101.qoz",
            "the file is damaged, or it was written by a newer version of the program" },
        { "bad/qoz_preview_bits_offset_damaged.qoz", "the file is damaged" },
        { "bad/qoz_cut_short.qoz",
            "the file is cut short (only 3599 of at least 6970 bytes are there), perhaps by an interrupted copy: copy "
            "it again from where it came" },
    };
    for (const auto& c : cases) {
        const ThumbnailMetaData record(copy(c.file, QFileInfo(QString::fromLatin1(c.file)).fileName()));
        EXPECT_EQ(record.getReadError(), QLatin1String(c.reason)) << c.file;
        EXPECT_FALSE(record.hasThumbnail()) << c.file;
        EXPECT_EQ(QSize(-1, -1), record.getImageSize()) << c.file;
    }
}

// The kind (and with it the badge) is what the reader that opens the file found, never what its
// name says: a JPEG named ".qoz" is no HDR picture, and a Qoz file named ".tif" is one.
TEST_F(ThumbnailMetaDataTest, TheKindComesFromTheReaderNotTheName)
{
    const QString qozNamedTif = dir_.filePath("merged.tif");
    ASSERT_TRUE(writeFile(qozNamedTif, qozFileBytes(300, 200)));
    const struct {
        QString path;
        ThumbnailMetaData::Kind kind;
        int type;
        QSize size;
    } cases[] = {
        { copy("jpeg/Reagan.jpg", "Reagan.qoz"), ThumbnailMetaData::kJpeg, FileType::kJpeg, QSize(200, 130) },
        { qozNamedTif, ThumbnailMetaData::kHdr, FileType::kQoz, QSize(300, 200) },
        { copy("tiff/rgb8_lzw.tif", "t.jpg"), ThumbnailMetaData::kTiff, FileType::kTiff, QSize(7, 5) },
        { copy("raw/metadata-stubs/DNG.dng", "camera.dng"), ThumbnailMetaData::kRaw, FileType::kRaw, QSize() },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path.toStdString());
        for (int pass = 0; pass < 2; ++pass) { // probed, then from the cache
            const ThumbnailMetaData record(c.path);
            EXPECT_TRUE(record.getReadError().isEmpty()) << s(record.getReadError());
            EXPECT_EQ(c.kind, record.getKind()) << pass;
            EXPECT_EQ(c.type, record.getTypeId()) << pass;
            if (c.size.isValid()) {
                EXPECT_EQ(c.size, record.getImageSize()) << pass;
            }
        }
    }
    // The Qoz file named ".tif" shows its own preview.
    EXPECT_EQ(QSize(256, 170), ThumbnailMetaData(qozNamedTif).getThumbnail().size());

    // A cache entry written before entries named their reader is read again.
    const QString jpeg = cases[0].path;
    ThumbnailCache* cache = ThumbnailCache::instance();
    std::unique_ptr<qel::image::_generic_image_meta> entry = cache->readThumbnail(jpeg);
    EXPECT_EQ("jpeg", s(ThumbnailCache::formatOf(*entry)));
    entry->erase("Input Format");
    entry->set("Marker", qel::image::make_int_tag(7));
    std::ostringstream xml;
    qel::image::write_meta_xml(*entry, xml);
    ASSERT_TRUE(writeFile(cache->thumbnailPath(jpeg), QByteArray::fromStdString(xml.str())));
    EXPECT_EQ(ThumbnailMetaData::kJpeg, ThumbnailMetaData(jpeg).getKind());
    EXPECT_EQ(0u, cache->readThumbnail(jpeg)->count("Marker"));

    // A camera RAW file named ".qoz" is refused as what it is.
    const ThumbnailMetaData named(copy("raw/metadata-stubs/DNG.dng", "camera.qoz"));
    EXPECT_TRUE(named.getReadError().startsWith("it is a camera RAW file whose name ends in .qoz"))
        << s(named.getReadError());
    EXPECT_EQ(ThumbnailMetaData::kOther, named.getKind());
}

TEST_F(ThumbnailMetaDataTest, PictureSourcesPerKind)
{
    // TIFF: no meta preview, so the sampled reader (7 × 5 → 4 × 5).
    const ThumbnailMetaData tiff(copy("tiff/rgb8_lzw.tif", "t.tif"));
    EXPECT_EQ(ThumbnailMetaData::kTiff, tiff.getKind());
    EXPECT_EQ(QSize(4, 5), tiff.getThumbnail().size());

    // Qoz: the preview of its first directory.
    qel::image::_internal_image image(300, 200, -8.f);
    qel::_config_params params;
    params.set_wstring("format", L"qoz");
    std::ostringstream out;
    qel::io::write_output(image, out, params, qel::dummy_task_controller);
    const QString qozPath = dir_.filePath("q.qoz");
    ASSERT_TRUE(writeFile(qozPath, QByteArray::fromStdString(out.str())));
    const ThumbnailMetaData qoz(qozPath);
    EXPECT_EQ(ThumbnailMetaData::kHdr, qoz.getKind());
    EXPECT_EQ(QSize(300, 200), qoz.getImageSize());
    EXPECT_EQ(QSize(256, 170), qoz.getThumbnail().size());
    EXPECT_FALSE(qoz.getCoreThumbnail());

    // OpenEXR with the extended formats: the meta preview stays, and a core thumbnail comes.
    const bool extended = SettingsManager::isExtendedFormats();
    SettingsManager::setExtendedFormats(true);
    // 200 × 120 with a 100 × 60 preview (exrheader).
    const ThumbnailMetaData exr(copy("hdr/exr_preview100.exr", "preview.exr"));
    SettingsManager::setExtendedFormats(extended);
    EXPECT_EQ(ThumbnailMetaData::kHdr, exr.getKind());
    EXPECT_EQ(QSize(100, 60), exr.getThumbnail().size());
    const auto core = exr.getCoreThumbnail();
    ASSERT_TRUE(core);
    EXPECT_EQ(200, core->get_width());
    EXPECT_EQ(120, core->get_height());
}

// Facts fed through planted cache entries: camera RAW facts without EXIF, and damaged exposure
// times that must count as missing rather than turn into infinite or undefined values.
TEST_F(ThumbnailMetaDataTest, RawFactsAndDamagedExposureTimes)
{
    struct Case {
        const char* name;
        std::function<void(qel::image::_generic_image_meta&)> fill;
        const char* shutter;
        const char* ev;
        int endAfterStart; // seconds; -1: no capture time
    };
    auto libraw = [](float shutter, float aperture) {
        return [=](qel::image::_generic_image_meta& meta) {
            auto& raw = meta.external_blocks()["LibRaw"];
            raw.set("Shutter", qel::image::make_float_tag(shutter));
            raw.set("Aperture", qel::image::make_float_tag(aperture));
            raw.set("ISO Speed", qel::image::make_float_tag(100.f));
            raw.set("Timestamp", qel::image::make_int_tag(1335867630));
        };
    };
    auto exif = [](qel::image::_meta_rational time) {
        return [=](qel::image::_generic_image_meta& meta) {
            auto& block = meta.external_blocks()["EXIF"];
            block.set("ExposureTime", qel::image::make_rational_tag(time));
            block.set("DateTimeOriginal", qel::image::make_string_tag(L"2012:05:01 10:20:30"));
        };
    };
    const Case cases[] = {
        // ln(8² × (1/250)⁻¹... with t inverted first: ln(64 / 250) / ln 2 = -1.966
        { "RAW 1/250 f/8", libraw(0.004f, 8.f), "1/250.0 sec", "-1.97 EV", 0 },
        { "RAW 2 s", libraw(2.f, 8.f), "2.0 sec", "5.00 EV", 2 },
        { "RAW aperture 0", libraw(0.5f, 0.f), "1/2.0 sec", "3.00 EV", 0 },
        { "RAW shutter 0", libraw(0.f, 8.f), "", "", 0 },
        { "RAW shutter negative", libraw(-1.f, 8.f), "", "", 0 },
        { "RAW shutter NaN", libraw(std::nanf(""), 8.f), "", "", 0 },
        { "EXIF zero denominator", exif({ 1, 0 }), "", "", 0 },
        { "EXIF negative time", exif({ -1, 250 }), "", "", 0 },
        { "EXIF 5/2", exif({ 5, 2 }), "2.5 sec", "", 2 },
    };
    for (const Case& c : cases) {
        const QString path = dummy("planted.nef");
        qel::image::_internal_image_meta meta(30, 20, -30.f);
        c.fill(meta);
        plantMeta(path, meta);
        const ThumbnailMetaData record(path);
        EXPECT_EQ(QSize(30, 20), record.getImageSize()) << c.name;
        EXPECT_EQ(c.shutter, s(record.getShutterText())) << c.name;
        EXPECT_EQ(c.ev, s(record.getEVText())) << c.name;
        EXPECT_FALSE(record.getCaptureStart().isNull()) << c.name;
        EXPECT_EQ(c.endAfterStart, record.getCaptureStart().secsTo(record.getCaptureEnd())) << c.name;
        EXPECT_TRUE(std::isfinite(record.getExposureTime())) << c.name;
        EXPECT_EQ(-FLT_MAX, record.getExposureBias()) << c.name;
    }
    // The RAW stamp is seconds since 1970 UTC, shown in local time.
    const QString path = dummy("stamp.nef");
    qel::image::_internal_image_meta meta(30, 20, -30.f);
    libraw(0.004f, 8.f)(meta);
    plantMeta(path, meta);
    const ThumbnailMetaData record(path);
    EXPECT_EQ(QDateTime::fromSecsSinceEpoch(1335867630, Qt::UTC), record.getCaptureStart().toUTC());
    EXPECT_EQ("f/8.0", s(record.getApertureText()));
    EXPECT_EQ("100", s(record.getIsoText()));
    EXPECT_EQ(ThumbnailMetaData::kRaw, record.getKind());
}

TEST_F(ThumbnailMetaDataTest, OrientationOfThePreview)
{
    auto preview = [](int w, int h) {
        auto bitmapMeta
            = std::make_unique<qel::image::_bitmap_image_meta>(w, h, qel::color::_colorspace_sRGB::create(true));
        qel::image::_bitmap_image_uint8 bitmap(std::move(bitmapMeta));
        std::fill(bitmap.data(), bitmap.data() + w * h * 3, 90);
        return qel::image::make_object_tag(bitmap);
    };
    const struct {
        const char* name;
        QSize image;
        const wchar_t* orientation; // null: no "TIFF" block
        QSize thumbnail;
    } cases[] = {
        { "rotate 90", QSize(160, 120), L"Rotate 90", QSize(120, 160) },
        { "normal", QSize(160, 120), L"Normal", QSize(160, 120) },
        { "rotate 180", QSize(160, 120), L"Rotate 180", QSize(160, 120) },
        { "mirror and 270", QSize(160, 120), L"Mirror horizontal and rotate 270", QSize(120, 160) },
        { "portrait without tag", QSize(120, 160), nullptr, QSize(120, 160) },
        { "landscape without tag", QSize(160, 120), nullptr, QSize(160, 120) },
    };
    for (const auto& c : cases) {
        const QString path = dummy("oriented.jpg");
        qel::image::_internal_image_meta meta(c.image.width(), c.image.height(), -30.f);
        meta.set("Thumbnail", preview(160, 120));
        if (c.orientation)
            meta.external_blocks()["TIFF"].set("Orientation", qel::image::make_string_tag(c.orientation));
        plantMeta(path, meta);
        EXPECT_EQ(c.thumbnail, ThumbnailMetaData(path).getThumbnail().size()) << c.name;
    }
}

// Damaged copies of a tagged JPEG: the record is always built, without a crash or sanitizer report.
TEST_F(ThumbnailMetaDataTest, MutatedJpegsStillGiveRecords)
{
    const QByteArray good = readFile(nvt_app_test::dataPath("browser/shooting.jpg"));
    std::mt19937 random(48);
    for (int round = 0; round < 60; ++round) {
        QByteArray bytes = good;
        for (int i = 0; i < 4; ++i)
            bytes[int(random() % std::min<int>(int(bytes.size()), 700))] = char(random() & 0xFF);
        const QString path = dir_.filePath(QStringLiteral("m%1.jpg").arg(round));
        ASSERT_TRUE(writeFile(path, bytes));
        const ThumbnailMetaData record(path);
        EXPECT_EQ(path, record.getFilePath());
        if (record.hasThumbnail()) {
            EXPECT_LE(std::max(record.getThumbnail().width(), record.getThumbnail().height()), 1 << 16);
        }
    }
}
