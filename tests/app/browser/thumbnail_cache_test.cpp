// The per-user thumbnail cache: where its files live and who may read them, when it answers from
// its files and when it probes the source again, and how it survives damaged cache files.

#include "browser/thumbnail_cache.h"

#include "browser_test_support.h"
#include "support/app_test_support.h"

#include "image/internal_dump.h"
#include "runtime/meta/meta_adapter.h"
#include "runtime/meta/meta_xml.h"

#include <gtest/gtest.h>

#include <QDateTime>
#include <QFileInfo>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <sstream>

using namespace browser_test;

namespace {

// Works against the one shared ThumbnailCache instance, whose files outlive a single test. Each
// test still starts without entries, because gtest builds a new fixture with its own temporary
// folder and the cache files its entries under a hash of the source's folder. The helpers set up
// the two things the tests vary: the source file with its time, and the cache file that answers
// for it.
class ThumbnailCacheTest : public ::testing::Test {
protected:
    void SetUp() override { nvt_app_test::startCore(); }

    QString copy(const std::string& fixture, const QString& name) const
    {
        const QString target = dir_.filePath(name);
        // QFile::copy refuses to overwrite, so a target left by an earlier call has to go first.
        QFile::remove(target);
        EXPECT_TRUE(QFile::copy(nvt_app_test::dataPath(fixture), target));
        // QFile::copy carries over the fixture's permissions. A read-only fixture would give a
        // copy that cannot be opened for writing, which setting its file time needs.
        QFile::setPermissions(target, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
        return target;
    }

    // Adds a tag to the ".tmb" of `source`, keeping everything else, so a later read shows
    // whether the answer came from the cache file.
    static void markCacheFile(const QString& source)
    {
        ThumbnailCache* cache = ThumbnailCache::instance();
        // Call this only once getThumbnail has written an entry, since the result is used without
        // a null check.
        std::unique_ptr<qel::image::_generic_image_meta> meta = cache->readThumbnail(source);
        meta->set("Marker", qel::image::make_int_tag(7));
        std::ostringstream xml;
        qel::image::write_meta_xml(*meta, xml);
        // The stored modification time is written back unchanged, so the entry still matches its
        // source. A failing ASSERT here leaves only this helper, not the calling test.
        ASSERT_TRUE(writeFile(cache->thumbnailPath(source), QByteArray::fromStdString(xml.str())));
    }

    static void touch(const QString& path, int seconds)
    {
        // ReadWrite does not truncate, so the contents stay the same and only the time moves. The
        // shift is relative to the file's present time, which spares the tests from sleeping.
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::ReadWrite));
        ASSERT_TRUE(
            file.setFileTime(QFileInfo(path).lastModified().addSecs(seconds), QFileDevice::FileModificationTime));
    }

    QTemporaryDir dir_;
};

} // namespace

TEST_F(ThumbnailCacheTest, HashIsTheMd5OfTheUtf8Text)
{
    // echo -n "C:/Photos" | md5sum; printf 'Caf\xc3\xa9' | md5sum
    EXPECT_EQ("44b1e0a40a6cd843691c73cd9ba46a43", ThumbnailCache::hashOf("C:/Photos").toStdString());
    // The accented letter is two bytes in UTF-8, so a hash over Latin-1 text would give another
    // digest.
    EXPECT_EQ(
        "4655bd14eebfaf444e5b33d6851dbbd0", ThumbnailCache::hashOf(QString::fromUtf8("Caf\xc3\xa9")).toStdString());
    EXPECT_NE(ThumbnailCache::hashOf("C:/photos"), ThumbnailCache::hashOf("C:/Photos"));
}

TEST_F(ThumbnailCacheTest, FilesLiveInAPrivateFolderKeyedByTheFullFileName)
{
    ThumbnailCache* cache = ThumbnailCache::instance();
    const QString source = copy("browser/shooting.jpg", "IMG_1.a.jpg");
    const QString expectedDir = QStandardPaths::writableLocation(QStandardPaths::CacheLocation) + "/thumbnails/"
        + ThumbnailCache::hashOf(QFileInfo(source).absoluteDir().absolutePath());
    EXPECT_EQ(expectedDir, cache->cacheDir(source));
    // The name has two dots, so a key cut at either of them would show up here.
    EXPECT_EQ(expectedDir + "/IMG_1.a.jpg.tmb", cache->thumbnailPath(source));
    EXPECT_EQ(expectedDir + "/IMG_1.a.jpg.itmb", cache->imageThumbnailPath(source));
    // Qt reports the owner's rights a second time as the User flags when the current user owns the
    // file, so both sets are needed. The comparison is exact: one group or other bit fails it.
    const QFileDevice::Permissions ownerOnly = QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner
        | QFileDevice::ReadUser | QFileDevice::WriteUser | QFileDevice::ExeUser;
    // No thumbnail has been asked for yet, so the folder must already have been created by the
    // path calls above.
    EXPECT_EQ(ownerOnly, QFileInfo(expectedDir).permissions());
    EXPECT_EQ(ownerOnly, QFileInfo(ThumbnailCache::rootDir()).permissions());
    EXPECT_TRUE(ThumbnailCache::rootDir().startsWith(QString::fromLocal8Bit(qgetenv("XDG_CACHE_HOME"))));
}

TEST_F(ThumbnailCacheTest, ARawAndJpegPairKeepTheirOwnEntries)
{
    ThumbnailCache* cache = ThumbnailCache::instance();
    const QString jpeg = copy("browser/shooting.jpg", "IMG_1.JPG");
    const QString tiff = copy("tiff/rgb8_lzw.tif", "IMG_1.TIF");
    // Equal times keep the modification check from telling the two files apart. If both shared the
    // key "IMG_1", the TIFF look-up would find the JPEG's matching entry and report width 24
    // instead of 7.
    const QDateTime when = QFileInfo(jpeg).lastModified();
    {
        QFile file(tiff);
        ASSERT_TRUE(file.open(QIODevice::ReadWrite));
        ASSERT_TRUE(file.setFileTime(when, QFileDevice::FileModificationTime));
    }
    // The first pass probes the sources and the second is answered from the entries it wrote.
    for (int pass = 0; pass < 2; ++pass) {
        const auto jpegMeta = cache->getThumbnail(jpeg);
        const auto tiffMeta = cache->getThumbnail(tiff);
        ASSERT_TRUE(jpegMeta && tiffMeta);
        EXPECT_EQ(24, jpegMeta->get_width()) << pass;
        EXPECT_EQ(7, tiffMeta->get_width()) << pass;
    }
    EXPECT_NE(cache->thumbnailPath(jpeg), cache->thumbnailPath(tiff));
}

TEST_F(ThumbnailCacheTest, AnUnchangedFileIsReadFromTheCacheAndATouchedOneProbedAgain)
{
    ThumbnailCache* cache = ThumbnailCache::instance();
    const QString source = copy("browser/shooting.jpg", "a.jpg");
    ASSERT_TRUE(cache->getThumbnail(source));
    EXPECT_TRUE(cache->isThumbnailValid(source));
    markCacheFile(source);
    {
        const auto meta = cache->getThumbnail(source);
        ASSERT_TRUE(meta);
        EXPECT_EQ(1u, meta->count("Marker")) << "the second look-up probed the source";
        EXPECT_EQ(1u, meta->count("Thumbnail"));
    }
    touch(source, 10);
    EXPECT_FALSE(cache->isThumbnailValid(source));
    // Nothing has asked for the thumbnail since the touch, so the validity check itself deletes
    // the entry; keep this line after it.
    EXPECT_FALSE(QFileInfo::exists(cache->thumbnailPath(source))) << "a stale entry is removed";
    {
        const auto meta = cache->getThumbnail(source);
        ASSERT_TRUE(meta);
        EXPECT_EQ(0u, meta->count("Marker"));
        EXPECT_EQ(ThumbnailCache::modificationText(source).toStdString(),
            qel::image::read_string_tag(meta->get("Last Modified Time")));
    }
    EXPECT_TRUE(cache->isThumbnailValid(source));
}

TEST_F(ThumbnailCacheTest, DamagedCacheFilesAreWrittenAgain)
{
    ThumbnailCache* cache = ThumbnailCache::instance();
    const QString source = copy("browser/shooting.jpg", "b.jpg");
    // In order: an empty file, XML cut off midway, well-formed XML without the needed tag, and a
    // long run of opening brackets.
    const QByteArray damaged[] = {
        QByteArray(),
        QByteArray("<?xml version=\"1.0\"?>\n<meta>\n<internal>\n"),
        QByteArray("<?xml version=\"1.0\"?>\n<meta>\n<internal>\n</internal>\n</meta>\n"), // no time tag
        QByteArray(100000, '<'),
    };
    for (const QByteArray& bytes : damaged) {
        // From the second round on, this overwrites the good entry that the round before left
        // behind.
        ASSERT_TRUE(writeFile(cache->thumbnailPath(source), bytes));
        const auto meta = cache->getThumbnail(source);
        ASSERT_TRUE(meta);
        EXPECT_EQ(24, meta->get_width());
        EXPECT_TRUE(cache->isThumbnailValid(source)) << "the entry was written again";
    }
    // A source no driver reads gives nothing, and nothing throws.
    const QString text = dir_.filePath("notes.jpg");
    ASSERT_TRUE(writeFile(text, "not an image"));
    EXPECT_FALSE(cache->getThumbnail(text));
    EXPECT_FALSE(cache->getThumbnail(dir_.filePath("missing.jpg")));
    EXPECT_FALSE(cache->getImageThumbnail(text));
}

TEST_F(ThumbnailCacheTest, HdrSourcesGetAReducedWorkingImage)
{
    ThumbnailCache* cache = ThumbnailCache::instance();
    // 1024 × 512 (exrheader): fitted into 200 × 200.
    const QString source = copy("hdr/real-city.exr", "city.exr");
    EXPECT_FALSE(cache->isImageThumbnailValid(source));
    ASSERT_TRUE(cache->getThumbnail(source));
    {
        const auto image = cache->getImageThumbnail(source);
        ASSERT_TRUE(image);
        // The longer side sets the scale: 1024 becomes 200, and 512 × 200 / 1024 gives 100.
        EXPECT_EQ(200, image->get_width());
        EXPECT_EQ(100, image->get_height());
    }
    EXPECT_TRUE(cache->isImageThumbnailValid(source));

    // A second look-up answers the cache file: replace it by another image and see that one.
    {
        // 7 × 5 cannot be mistaken for the 200 × 100 image made from the source.
        qel::image::_internal_image other(7, 5, -30.f);
        std::ostringstream dump;
        qel::image::write_internal_dump(dump, other);
        ASSERT_TRUE(writeFile(cache->imageThumbnailPath(source), QByteArray::fromStdString(dump.str())));
        const auto image = cache->getImageThumbnail(source);
        ASSERT_TRUE(image);
        EXPECT_EQ(7, image->get_width());
    }
    // Without its ".tmb" the working image is no longer trusted.
    QFile::remove(cache->thumbnailPath(source));
    // The ".itmb" file was not touched, so its validity hangs on the ".tmb" entry as well.
    EXPECT_FALSE(cache->isImageThumbnailValid(source));
    // A damaged working image is made again.
    ASSERT_TRUE(cache->getThumbnail(source));
    // The ".tmb" entry is back by now, which leaves the garbage as the only reason to make the
    // image again.
    ASSERT_TRUE(writeFile(cache->imageThumbnailPath(source), "3210 garbage"));
    const auto image = cache->getImageThumbnail(source);
    ASSERT_TRUE(image);
    // A width of 200 rather than 7 shows that the image came from the source, not from the one
    // planted earlier.
    EXPECT_EQ(200, image->get_width());
}
