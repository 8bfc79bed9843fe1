// The fast thumbnail readers: the Qoz preview walker in both byte orders against its layout rules
// and hostile sizes, the sampled TIFF reader's geometry, sample conversions and refused kinds,
// and the meta preview.

#include "browser/thumbnail_reader.h"

#include "browser_test_support.h"
#include "support/app_test_support.h"

#include "image/bitmap_image.h"
#include "io/front_end.h"
#include "qoz/qoz_file.h"
#include "runtime/config_params.h"
#include "runtime/task_controller.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <cmath>
#include <random>
#include <sstream>

using namespace browser_test;

namespace {

// gtest builds a new fixture for each test, so every test gets its own empty directory and names
// such as "case.qoz" can't collide between tests. QTemporaryDir deletes the directory when the
// fixture is destroyed.
class ThumbnailReaderTest : public ::testing::Test {
protected:
    QString file(const QString& name) const { return dir_.filePath(name); }
    QTemporaryDir dir_;
};

// Folds the result and the message into one string, so a caller checks both with a single
// comparison: "ok" on success, the reader's error text otherwise. The image is handed back on
// failure too; it is then whatever the reader left in a null QImage.
QString qozError(const QString& path, QImage* image = nullptr)
{
    QImage out;
    QString error;
    const bool ok = ThumbnailReader::readEmbeddedThumbnail(path, out, &error);
    if (image)
        *image = out;
    return ok ? QStringLiteral("ok") : error;
}

// A real Qoz file as the core writes it (big-endian), from a w × h working image.
QByteArray coreQozFile(int w, int h)
{
    nvt_app_test::startCore();
    qel::image::_internal_image image(w, h, -8.f);
    // The first channel is a ramp along x that repeats in every row: with w = 300, column 0 gets
    // -3, column 150 gets -1.5, and the last column stays just below 0. The other two channels are
    // constant.
    for (int i = 0; i < w * h; ++i) {
        image.chnb().data()[i] = -3.f + 3.f * float(i % w) / float(w);
        image.chne().data()[i] = 0.1f;
        image.chnf().data()[i] = -0.1f;
    }
    qel::_config_params params;
    params.set_wstring("format", L"qoz");
    std::ostringstream out;
    qel::io::write_output(image, out, params, qel::dummy_task_controller);
    // The stream holds binary data with zero bytes in it; fromStdString keeps the full length,
    // where a conversion from a C string would stop at the first zero.
    return QByteArray::fromStdString(out.str());
}

} // namespace

TEST_F(ThumbnailReaderTest, QozPreviewReadsTheSameInBothByteOrders)
{
    const QByteArray rgb = rampRgb(256, 171);
    ASSERT_TRUE(writeFile(file("mm.qoz"), tiffBytes(true, qozPreviewEntries(256, 171), rgb)));
    ASSERT_TRUE(writeFile(file("ii.qoz"), tiffBytes(false, qozPreviewEntries(256, 171), rgb)));
    QImage mm;
    QImage ii;
    EXPECT_EQ("ok", qozError(file("mm.qoz"), &mm));
    EXPECT_EQ("ok", qozError(file("ii.qoz"), &ii));
    ASSERT_EQ(QSize(256, 171), mm.size());
    // Only the header and directory numbers depend on the byte order. The 8-bit samples do not, so
    // both files must give identical pixels.
    EXPECT_EQ(mm, ii);
    EXPECT_EQ(QImage::Format_RGB32, mm.format());
    // The last pixel of the last row catches a wrong row length or strip offset. Its blue value
    // wraps: 255 + 170 = 425, and 425 & 0xFF = 169.
    EXPECT_EQ(qRgb(255, 170, (255 + 170) & 0xFF), mm.pixel(255, 170));
    EXPECT_EQ(qRgb(3, 7, 10), mm.pixel(3, 7));
}

TEST_F(ThumbnailReaderTest, QozPreviewOfARealFileMatchesTheCoreContainer)
{
    const QByteArray bytes = coreQozFile(300, 200);
    ASSERT_TRUE(writeFile(file("real.qoz"), bytes));
    QImage image;
    ASSERT_EQ("ok", qozError(file("real.qoz"), &image));

    // The core's own container parses the same bytes and supplies the expected pixels, so the
    // check doesn't rest on numbers worked out by hand.
    std::istringstream in(bytes.toStdString());
    const qel::io::qoz_input::_qoz_tifffile container(in);
    const qel::image::_bitmap_image_uint8& preview = container.thumbnail();
    ASSERT_EQ(QSize(preview.get_width(), preview.get_height()), image.size());
    // The pointer runs on from row to row without a skip, which relies on three bytes per pixel
    // and no padding at the row ends. The size check above has to come first, since the loops are
    // bounded by the reader's image and not by the core's preview.
    const unsigned char* rgb = preview.data();
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x, rgb += 3)
            ASSERT_EQ(qRgb(rgb[0], rgb[1], rgb[2]), image.pixel(x, y)) << x << "," << y;
}

TEST_F(ThumbnailReaderTest, QozPreviewRulesAndDamage)
{
    struct Case {
        const char* name;
        // Edits the entry list of a valid preview before it is written, so each case differs from
        // a good file only in what it changes.
        std::function<void(std::vector<Entry>&)> change;
        const char* error;
    };
    // At 16 × 8 the strip holds 16 * 8 * 3 = 384 bytes, so the "strip size" case claims 383 and
    // the "rows per strip" case claims 7.
    const std::uint32_t w = 16;
    const std::uint32_t h = 8;
    // Builds an edit that replaces the entry with the given tag. If no entry has that tag, nothing
    // changes and the case would test an undamaged file. The inner lambda captures by value
    // because it outlives the arguments of the outer one.
    auto set = [](std::uint16_t tag, std::uint16_t type, std::vector<std::uint32_t> values) {
        return [=](std::vector<Entry>& entries) {
            for (Entry& e : entries)
                if (e.tag == tag)
                    e = Entry { tag, type, values };
        };
    };
    const Case cases[] = {
        { "four bits per sample", set(258, 3, { 8, 8, 8, 8 }), "Invalid Qoz file" },
        { "LZW", set(259, 3, { 5 }), "Invalid Qoz file" },
        { "rotated", set(274, 3, { 3 }), "Invalid Qoz file" },
        { "four samples", set(277, 3, { 4 }), "Invalid Qoz file" },
        { "rows per strip", set(278, 4, { h - 1 }), "Invalid Qoz file" },
        { "strip size", set(279, 4, { w * h * 3 - 1 }), "Invalid Qoz file" },
        { "width zero", set(256, 4, { 0 }), "Invalid Qoz file" },
        { "no entries", [](std::vector<Entry>& e) { e.clear(); }, "Thumbnail is corrupted" },
        // Sizes whose strip count matches but which no preview has: refused before any
        // allocation (20000 × 20000 × 3 bytes fits the 32-bit count).
        { "huge preview",
            [&](std::vector<Entry>& e) {
                set(256, 4, { 20000 })(e);
                set(257, 4, { 20000 })(e);
                set(278, 4, { 20000 })(e);
                set(279, 4, { 20000u * 20000u * 3u })(e);
            },
            "Invalid Qoz file" },
        // An ignored tag whose values lie far beyond the end of the file.
        { "values past the end",
            [](std::vector<Entry>& e) {
                // Two 4-byte values don't fit in the four value bytes of a TIFF entry, so the
                // entry holds an offset instead, here 1 GiB into a tiny file. The expected error
                // shows that the values are fetched even for a tag the reader has no use for.
                e.push_back(Entry { 33432, 4, { 1, 2 }, 0x40000000 });
            },
            "Can't read data. File too short?" },
        { "unknown tag kept",
            [](std::vector<Entry>& e) {
                // One ASCII byte fits inside the entry itself, so there is no offset to follow,
                // and an extra tag alone must not make the file invalid.
                e.push_back(Entry { 305, 2, { 0 } });
            },
            "ok" },
    };
    for (const Case& c : cases) {
        for (bool bigEndian : { true, false }) {
            // The list is built anew for each byte order, so an edit that appends an entry is
            // applied once and not twice.
            std::vector<Entry> entries = qozPreviewEntries(w, h);
            c.change(entries);
            ASSERT_TRUE(writeFile(file("case.qoz"), tiffBytes(bigEndian, entries, rampRgb(w, h))));
            EXPECT_EQ(c.error, qozError(file("case.qoz"))) << c.name << (bigEndian ? " MM" : " II");
        }
    }

    // The damaged headers below fit this little-endian file: "II", then 42 in two bytes, then the
    // directory offset in four. 0x2b makes the 42 a 43, and ff ff 00 00 puts the directory at
    // 65535, past the end. The explicit lengths 4 and 8 are needed because the literals contain
    // zero bytes.
    const QByteArray good = tiffBytes(false, qozPreviewEntries(w, h), rampRgb(w, h));
    const struct {
        const char* name;
        QByteArray bytes;
        const char* error;
    } files[] = {
        { "strip cut short", good.left(good.size() - 5), "Can't read data. File too short?" },
        { "header only", good.left(6), "Can't read data. File too short?" },
        { "entries cut short", good.left(40), "Can't read data. File too short?" },
        { "bad mark", QByteArray("XX") + good.mid(2), "Input file is not a valid Qoz file" },
        { "not 42", QByteArray("II\x2b\x00", 4) + good.mid(4), "Input file is not a valid Qoz file" },
        { "directory past the end", QByteArray("II\x2a\x00\xff\xff\x00\x00", 8) + good.mid(8),
            "Can't read data. File too short?" },
        { "empty", QByteArray(), "Can't read data. File too short?" },
    };
    for (const auto& f : files) {
        ASSERT_TRUE(writeFile(file("bad.qoz"), f.bytes));
        // A recognisable red image goes in, so the comparison shows that a failed read leaves the
        // caller's image as it was. A null image could not reveal a partial write as clearly.
        QImage untouched(3, 3, QImage::Format_RGB32);
        untouched.fill(Qt::red);
        QImage out = untouched;
        EXPECT_FALSE(ThumbnailReader::readEmbeddedThumbnail(file("bad.qoz"), out)) << f.name;
        EXPECT_EQ(untouched, out) << f.name;
        EXPECT_EQ(f.error, qozError(file("bad.qoz"))) << f.name;
    }
    // A file that can't be opened gives the same message as one that is too short.
    EXPECT_EQ("Can't read data. File too short?", qozError(file("missing.qoz")));
}

TEST_F(ThumbnailReaderTest, SampledTiffGeometry)
{
    // Sizes from the worked examples: the width is rounded down to a multiple of 4, at least 4.
    const struct {
        // 600 × 400 shows both steps: a quarter of it is 150 × 100, and 150 rounds down to 148.
        // The source pixel is size * index / thumbnail size, cut to an integer: 600 * 147 / 148 =
        // 595 across and 400 * 99 / 100 = 396 down. For a width of 3 stretched to 4, the last
        // column reads 3 * 3 / 4 = 2.
        std::uint32_t w, h;
        QSize thumbnail;
        QPoint bottomRightSource;
    } cases[] = {
        { 100, 100, QSize(100, 100), QPoint(99, 99) },
        { 101, 100, QSize(100, 100), QPoint(99, 99) },
        { 3, 3, QSize(4, 3), QPoint(2, 2) },
        { 2, 2, QSize(4, 2), QPoint(1, 1) },
        { 120, 90, QSize(120, 90), QPoint(119, 89) },
        { 600, 400, QSize(148, 100), QPoint(600 * 147 / 148, 396) },
    };
    for (const auto& c : cases) {
        const QString path = file("geometry.tif");
        // Each pixel's colour is computed from its own position, so sampling a neighbouring column
        // or row shows up as a wrong colour. Source pixel (595, 396) gives 83, 140, 209.
        ASSERT_TRUE(writeTiff(path, TiffSpec { c.w, c.h }, [](int x, int y, int ch) {
            return ch == 0 ? (x & 0xFF) : ch == 1 ? (y & 0xFF) : ((x * 7 + y) & 0xFF);
        }));
        QImage image;
        ASSERT_TRUE(ThumbnailReader::readSampledTiff(path, image)) << c.w << "x" << c.h;
        EXPECT_EQ(c.thumbnail, image.size()) << c.w << "x" << c.h;
        const QPoint s = c.bottomRightSource;
        EXPECT_EQ(qRgb(s.x() & 0xFF, s.y() & 0xFF, (s.x() * 7 + s.y()) & 0xFF),
            image.pixel(image.width() - 1, image.height() - 1))
            << c.w << "x" << c.h;
    }
}

TEST_F(ThumbnailReaderTest, SampledTiffConvertsDeepSamples)
{
    const QString path = file("deep.tif");
    // These values separate scaling from taking the high byte. 257 * 255 / 65535 is exactly 1,
    // while 256 falls just short of 1 and is cut to 0; its high byte would have given 1.
    const double words[] = { 65535, 257, 256 };
    ASSERT_TRUE(writeTiff(path, TiffSpec { 1, 1, 16 }, [&](int, int, int c) { return words[c]; }));
    QImage image;
    ASSERT_TRUE(ThumbnailReader::readSampledTiff(path, image));
    EXPECT_EQ(qRgb(255, 1, 0), image.pixel(0, 0));

    // Values outside 0 to 1 are clamped, and the rest are scaled linearly and cut: 0.5 * 255 =
    // 127.5 becomes 127.
    const double floats[] = { -0.5, 0.5, 2.0 };
    ASSERT_TRUE(
        writeTiff(path, TiffSpec { 1, 1, 32, 3, SAMPLEFORMAT_IEEEFP }, [&](int, int, int c) { return floats[c]; }));
    ASSERT_TRUE(ThumbnailReader::readSampledTiff(path, image));
    EXPECT_EQ(qRgb(0, 127, 255), image.pixel(0, 0));
    // NaN fails every ordered comparison, so a plain clamp can let it through, and converting it
    // to an integer is undefined in C++. It has to come out as black.
    ASSERT_TRUE(
        writeTiff(path, TiffSpec { 1, 1, 32, 3, SAMPLEFORMAT_IEEEFP }, [](int, int, int) { return std::nan(""); }));
    ASSERT_TRUE(ThumbnailReader::readSampledTiff(path, image));
    EXPECT_EQ(qRgb(0, 0, 0), image.pixel(0, 0));
}

TEST_F(ThumbnailReaderTest, SampledTiffRefusesWhatItCannotSample)
{
    const QString made = file("made.tif");
    const struct {
        const char* name;
        QString path;
    } refused[] = {
        { "tiled", nvt_app_test::dataPath("browser/rgb8_tiled.tif") },
        { "JPEG", nvt_app_test::dataPath("browser/rgb8_jpeg.tif") },
        { "planar", nvt_app_test::dataPath("browser/rgb8_planar.tif") },
        { "grey", nvt_app_test::dataPath("tiff/grey8_none.tif") },
        { "RGBA", nvt_app_test::dataPath("tiff/rgba8_lzw.tif") },
        { "JPEG file", nvt_app_test::dataPath("browser/shooting.jpg") },
        { "missing", file("missing.tif") },
    };
    for (const auto& r : refused) {
        // As with the preview reader, a refusal must leave the caller's image alone, so a blue one
        // is passed in and compared afterwards.
        QImage out(2, 2, QImage::Format_RGB32);
        out.fill(Qt::blue);
        const QImage before = out;
        EXPECT_FALSE(ThumbnailReader::readSampledTiff(r.path, out)) << r.name;
        EXPECT_EQ(before, out) << r.name;
    }
    // 32-bit integers are not floats.
    ASSERT_TRUE(writeTiff(made, TiffSpec { 4, 4, 32 }, [](int, int, int) { return 7.0; }));
    QImage out;
    EXPECT_FALSE(ThumbnailReader::readSampledTiff(made, out));
    // Compressed strips are read in order.
    ASSERT_TRUE(ThumbnailReader::readSampledTiff(nvt_app_test::dataPath("tiff/rgb8_lzw.tif"), out));
    EXPECT_EQ(QSize(4, 5), out.size());
}

TEST_F(ThumbnailReaderTest, MetaPreviewBecomesAnRgb32Image)
{
    nvt_app_test::startCore();
    qel::image::_internal_image_meta meta(2, 1, -30.f);
    // With no "Thumbnail" attribute set yet, this function throws, unlike the file readers, which
    // return false.
    EXPECT_THROW(ThumbnailReader::thumbnailFromMeta(meta), std::exception);

    auto bitmapMeta
        = std::make_unique<qel::image::_bitmap_image_meta>(2, 1, qel::color::_colorspace_sRGB::create(true));
    qel::image::_bitmap_image_uint8 bitmap(std::move(bitmapMeta));
    const unsigned char rgb[] = { 10, 20, 30, 200, 100, 0 };
    // Two pixels of three bytes fill the bitmap exactly. The pixels are written before the tag is
    // made, so the result doesn't depend on whether the tag copies the bitmap.
    std::memcpy(bitmap.data(), rgb, sizeof rgb);
    meta.set("Thumbnail", qel::image::make_object_tag(bitmap));
    const QImage image = ThumbnailReader::thumbnailFromMeta(meta);
    ASSERT_EQ(QSize(2, 1), image.size());
    EXPECT_EQ(qRgb(10, 20, 30), image.pixel(0, 0));
    EXPECT_EQ(qRgb(200, 100, 0), image.pixel(1, 0));
}

// Damaged copies of real files: every reader answers (true or false) without a crash, a hang or
// a sanitizer report, and never produces more than the preview's bound.
TEST_F(ThumbnailReaderTest, MutatedFilesNeverBreakTheReaders)
{
    const QByteArray qoz = coreQozFile(64, 48);
    const QByteArray tiff = readFile(nvt_app_test::dataPath("tiff/rgb16_none.tif"));
    const QByteArray lzw = readFile(nvt_app_test::dataPath("tiff/rgb8_lzw.tif"));
    ASSERT_FALSE(tiff.isEmpty());
    // The fixed seed makes a failing round repeatable. Adding or removing a call to random()
    // changes the damage in all the rounds after it.
    std::mt19937 random(4807);
    for (int round = 0; round < 300; ++round) {
        const QByteArray& source = round % 3 == 0 ? qoz : round % 3 == 1 ? tiff : lzw;
        // Writing to this copy detaches it from the source, so damage doesn't pile up over the
        // rounds.
        QByteArray bytes = source;
        // Most damage where the directories live, some anywhere, some by cutting.
        const int flips = 1 + int(random() % 6);
        for (int i = 0; i < flips; ++i) {
            // About one write in four may land anywhere in the file; the others stay within the
            // first 400 bytes, or the whole file if it is shorter.
            const int span = random() % 4 == 0 ? int(bytes.size()) : std::min<int>(int(bytes.size()), 400);
            bytes[int(random() % span)] = char(random() & 0xFF);
        }
        // The new length runs from 0 to one less than the current size, so an empty file can occur
        // too.
        if (random() % 5 == 0)
            bytes.truncate(int(random() % bytes.size()));
        ASSERT_TRUE(writeFile(file("mutated"), bytes));
        QImage image;
        // Success is no error here, since the damage may miss everything the reader looks at; only
        // the size limits are checked. Both readers get every file, so each also meets the format
        // meant for the other.
        if (ThumbnailReader::readEmbeddedThumbnail(file("mutated"), image)) {
            EXPECT_LE(image.width(), int(ThumbnailReader::k_max_preview_side));
            EXPECT_LE(image.height(), int(ThumbnailReader::k_max_preview_side));
        }
        QImage sampled;
        if (ThumbnailReader::readSampledTiff(file("mutated"), sampled)) {
            EXPECT_LE(sampled.width(), ThumbnailReader::k_sampled_side);
            EXPECT_LE(sampled.height(), ThumbnailReader::k_sampled_side);
        }
    }
}
