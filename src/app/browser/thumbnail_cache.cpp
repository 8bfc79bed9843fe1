/*
 * Answers requests for image metadata and small working images from per-source cache files, and
 * goes back to the source when an entry is absent, stale or unreadable. The two getters try the
 * cache first, then call the matching create method, which reads the source and writes the cache
 * file as a by-product. The read and create methods report failure by throwing; the getters catch
 * those errors and return null. Both kinds of entry are judged by the tags in the ".tmb", which
 * hold the source's modification time and the name of its reader.
 */
#include "browser/thumbnail_cache.h"

#include "base/nvt_core_lib.h"

#include "image/internal_dump.h"
#include "io/file_streams.h"
#include "io/front_end.h"
#include "runtime/config_params.h"
#include "runtime/meta/meta_adapter.h"
#include "runtime/meta/meta_xml.h"
#include "runtime/nvterror.h"
#include "runtime/task_controller.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QStandardPaths>

#include <algorithm>
#include <atomic>
#include <sstream>

namespace {

constexpr char k_modified_tag[] = "Last Modified Time";
// The reader that read the source: what the file is, whatever its name.
constexpr char k_format_tag[] = "Input Format";
// Sources larger than this are reduced before they are cached as working images.
constexpr int k_image_side = 200;
// A cache file is ours, but a damaged or planted one must not make us read without bound:
// a ".tmb" holds tags and a 256-pixel preview, an ".itmb" three planes of 200 × 200 floats.
constexpr qint64 k_max_meta_bytes = qint64(16) << 20;
// 64 << 20 is 67,108,864 bytes, while three planes of 200 × 200 four-byte floats take 480,000, so
// the limit leaves ample room for a normal dump.
constexpr qint64 k_max_image_bytes = qint64(64) << 20;

// Loads a whole cache file into memory and throws instead of returning part of it. The size is
// compared before the read, so an oversized file is refused without being loaded; a file of
// exactly the limit is accepted.
QByteArray readCacheFile(const QString& file, qint64 limit)
{
    QFile in(file);
    if (!in.open(QIODevice::ReadOnly))
        QEL_THROW_RUNTIME("Can't read file '" + file.toStdString() + "'");
    if (in.size() > limit)
        QEL_THROW_RUNTIME("Cache file '" + file.toStdString() + "' is too large");
    const QByteArray bytes = in.readAll();
    // A read error or a file that changes size during the read shows up here, before a parser is
    // given a cut-off entry.
    if (bytes.size() != in.size())
        QEL_THROW_RUNTIME("Can't read file '" + file.toStdString() + "'");
    return bytes;
}

// Replaces the file only once every byte is written; a failure leaves the old file as it was.
bool writeCacheFile(const QString& file, const std::string& bytes)
{
    // The path is empty when the system offers no cache location; nothing is cached then, and the
    // create methods still return their result.
    if (file.isEmpty())
        return false;
    QSaveFile out(file);
    if (!out.open(QIODevice::WriteOnly))
        return false;
    if (out.write(bytes.data(), static_cast<qint64>(bytes.size())) != static_cast<qint64>(bytes.size())) {
        out.cancelWriting();
        return false;
    }
    return out.commit();
}

// Sets the permissions on the last folder of the path only; parents that mkpath() makes on the way
// keep the default ones. thumbnailPath() therefore calls this for the root first and then for the
// folder below it.
void makePrivateDir(const QString& dir)
{
    QDir().mkpath(dir);
    QFile::setPermissions(dir, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
}

std::string modifiedTagOf(const qel::image::_generic_image_meta& meta)
{
    return qel::image::read_string_tag(meta.get(k_modified_tag));
}

// A cache entry that names the reader of the source, whose modification time it carries.
bool isCurrentEntry(const qel::image::_generic_image_meta& meta, const QString& path)
{
    // The times are compared as text for equality, not order, so a source replaced by an older
    // copy also makes the entry stale. An entry without a reader's name is stale even if its time
    // matches.
    return QString::fromStdString(modifiedTagOf(meta)) == ThumbnailCache::modificationText(path)
        && !ThumbnailCache::formatOf(meta).isEmpty();
}

} // namespace

ThumbnailCache* ThumbnailCache::instance()
{
    // The object has no state, so a second one made by a race would do the same; the atomic
    // only keeps the pointer itself free of a data race.
    static std::atomic<ThumbnailCache*> cache { nullptr };
    ThumbnailCache* current = cache.load();
    if (!current) {
        auto* made = new ThumbnailCache();
        // On success current is still null and has to be set by hand. On failure the exchange
        // loads the winner's pointer into current, so the losing thread deletes its own object and
        // returns the shared one.
        if (cache.compare_exchange_strong(current, made))
            current = made;
        else
            delete made;
    }
    return current;
}

// Turns a path of any length into a name of fixed length that is valid as a folder name.
// ThumbnailExtractorThreadTask also compares record ids with this hash, so the two uses must
// change together.
QString ThumbnailCache::hashOf(const QString& text)
{
    return QString::fromLatin1(QCryptographicHash::hash(text.toUtf8(), QCryptographicHash::Md5).toHex());
}

QString ThumbnailCache::rootDir()
{
    const QString base = QStandardPaths::writableLocation(QStandardPaths::CacheLocation);
    if (base.isEmpty())
        return {};
    return base + QStringLiteral("/thumbnails");
}

QString ThumbnailCache::cacheDir(const QString& path) const
{
    const QString root = rootDir();
    if (root.isEmpty())
        return {};
    // Only the folder part is hashed, after being made absolute: a.jpg and b.jpg in one folder
    // share a cache folder, and a relative path leads to the same one as its absolute form.
    return root + QLatin1Char('/') + hashOf(QFileInfo(path).absoluteDir().absolutePath());
}

QString ThumbnailCache::thumbnailPath(const QString& path) const
{
    const QString dir = cacheDir(path);
    if (dir.isEmpty())
        return {};
    // The validity tests and reads also get their paths here, so merely asking about a source can
    // create folders. Permissions are set only when the folder is missing, not on each call.
    if (!QFileInfo::exists(dir)) {
        makePrivateDir(rootDir());
        makePrivateDir(dir);
    }
    return dir + QLatin1Char('/') + QFileInfo(path).fileName() + QStringLiteral(".tmb");
}

QString ThumbnailCache::imageThumbnailPath(const QString& path) const
{
    const QString tmb = thumbnailPath(path);
    if (tmb.isEmpty())
        return {};
    // Cuts the four characters of ".tmb", so "IMG_1.CR2.tmb" becomes "IMG_1.CR2.itmb". The 4 must
    // follow any change to the suffix in thumbnailPath().
    return tmb.left(tmb.size() - 4) + QStringLiteral(".itmb");
}

QString ThumbnailCache::formatOf(const qel::image::_generic_image_meta& meta)
{
    try {
        return QString::fromStdString(qel::image::read_string_tag(meta.get(k_format_tag)));
    } catch (const std::exception&) {
        // A tag that cannot be read becomes an empty name, which isCurrentEntry() takes as a stale
        // entry instead of an error.
        return {};
    }
}

QString ThumbnailCache::modificationText(const QString& path)
{
    const QFileInfo info(path);
    if (!info.exists())
        return {};
    return info.lastModified().toString(Qt::ISODateWithMs);
}

bool ThumbnailCache::isThumbnailValid(const QString& path) const
{
    const QString tmb = thumbnailPath(path);
    if (tmb.isEmpty() || !QFileInfo::exists(tmb))
        return false;
    const std::unique_ptr<qel::image::_generic_image_meta> meta = readThumbnail(path);
    if (isCurrentEntry(*meta, path))
        return true;
    QFile::remove(tmb);
    return false;
}

bool ThumbnailCache::isImageThumbnailValid(const QString& path) const
{
    const QString tmb = thumbnailPath(path);
    const QString itmb = imageThumbnailPath(path);
    if (tmb.isEmpty() || !QFileInfo::exists(tmb) || !QFileInfo::exists(itmb))
        return false;
    const std::unique_ptr<qel::image::_generic_image_meta> meta = readThumbnail(path);
    if (isCurrentEntry(*meta, path))
        return true;
    // Removes the working image alone; an outdated ".tmb" is left for isThumbnailValid() or
    // getThumbnail() to delete.
    QFile::remove(itmb);
    return false;
}

std::unique_ptr<qel::image::_generic_image_meta> ThumbnailCache::readThumbnail(const QString& path) const
{
    const QByteArray bytes = readCacheFile(thumbnailPath(path), k_max_meta_bytes);
    std::istringstream in(std::string(bytes.constData(), static_cast<std::size_t>(bytes.size())));
    auto meta = std::make_unique<qel::image::_internal_image_meta>(1, 1, -30.0f);
    qel::image::read_meta_xml(*meta, in);
    return meta;
}

std::unique_ptr<qel::image::_internal_image> ThumbnailCache::readImageThumbnail(const QString& path) const
{
    const QByteArray bytes = readCacheFile(imageThumbnailPath(path), k_max_image_bytes);
    std::istringstream in(std::string(bytes.constData(), static_cast<std::size_t>(bytes.size())));
    qel::_config_params params;
    // The stream brings no file name along, so the format is given by name; it has to match what
    // write_internal_dump() writes in createImageThumbnail().
    params.set_wstring("format", L"bin");
    NVTCoreLib::instance();
    return qel::io::load_internal_image(qel::dummy_task_controller, params, in);
}

std::unique_ptr<qel::image::_generic_image_meta> ThumbnailCache::createThumbnail(const QString& path) const
{
    NVTCoreLib::instance();
    // Taken before the source is opened: if the file changes while it is being read, the entry
    // carries the older time and the next check finds it stale. Taken afterwards, the new time
    // could be stamped on old metadata.
    const QString modified = modificationText(path);
    std::unique_ptr<qel::image::_generic_image_meta> meta;
    std::string format;
    {
        qel::io::_basic_qelifstream in(path.toStdWString());
        if (!in)
            QEL_THROW_RUNTIME("Can't read file '" + path.toStdString() + "'");
        // With its name, so that a damaged Qoz file is refused as it is when opened, not read as its preview.
        qel::_config_params params;
        params.set_wstring("file", path.toStdWString());
        const std::unique_ptr<qel::io::_input_file_itf> file = qel::io::open_input(params, in);
        if (!file)
            QEL_THROW_RUNTIME("Input file is of unknown format");
        meta = file->get_meta();
        if (!meta)
            QEL_THROW_RUNTIME("Input file is of unknown format");
        // Copied out here because the reader and the stream are both destroyed at the end of this
        // block, before the cache file is written.
        format = file->format_name();
    }
    meta->set(k_modified_tag, qel::image::make_string_tag(modified.toStdWString()));
    meta->set(k_format_tag, qel::image::make_string_tag(QString::fromStdString(format).toStdWString()));
    std::ostringstream xml;
    qel::image::write_meta_xml(*meta, xml);
    // The result is ignored on purpose: a failed write costs another probe next time, not this
    // answer.
    writeCacheFile(thumbnailPath(path), xml.str());
    return meta;
}

std::unique_ptr<qel::image::_internal_image> ThumbnailCache::createImageThumbnail(const QString& path) const
{
    NVTCoreLib* core = NVTCoreLib::instance();
    qel::_config_params params;
    params.set_wstring("file", path.toStdWString());
    std::unique_ptr<qel::image::_internal_image> image;
    {
        qel::io::_basic_qelifstream in(path.toStdWString());
        if (!in)
            QEL_THROW_RUNTIME("Can't read file '" + path.toStdString() + "'");
        image = qel::io::load_internal_image(qel::dummy_task_controller, params, in);
    }
    const int width = image->get_width();
    const int height = image->get_height();
    if (width > k_image_side || height > k_image_side) {
        // The smaller ratio serves both sides, which keeps the proportions and makes both fit:
        // 4000 × 3000 gives min(0.05, 0.067) = 0.05 and so 200 × 150.
        const float s = std::min(float(k_image_side) / float(width), float(k_image_side) / float(height));
        qel::_config_params resize;
        resize.set_int("resize.width", std::max(1, static_cast<int>(float(width) * s)));
        // The cast truncates, so a very flat image could lose a side: 10000 × 20 has the scale
        // 0.02 and a height of 0.4, which becomes 0 and is raised to 1.
        resize.set_int("resize.height", std::max(1, static_cast<int>(float(height) * s)));
        // Works on the image in place, so the dump below and the returned image both have the
        // reduced size.
        core->transformDriver()->run("resize", *image, resize, qel::dummy_task_controller);
    }
    std::ostringstream dump;
    qel::image::write_internal_dump(dump, *image);
    writeCacheFile(imageThumbnailPath(path), dump.str());
    return image;
}

std::unique_ptr<qel::image::_generic_image_meta> ThumbnailCache::getThumbnail(
    const QString& path, std::exception_ptr* failure) const
{
    // One parse serves both the validity test and the answer.
    try {
        const QString tmb = thumbnailPath(path);
        if (!tmb.isEmpty() && QFileInfo::exists(tmb)) {
            // A damaged file throws here, and the empty handler below lets it take the same way as
            // a missing one: createThumbnail() probes the source and replaces the file.
            std::unique_ptr<qel::image::_generic_image_meta> meta = readThumbnail(path);
            if (isCurrentEntry(*meta, path))
                return meta;
            QFile::remove(tmb);
        }
    } catch (const std::exception&) {
    }
    try {
        return createThumbnail(path);
    } catch (const std::exception&) {
        // current_exception() has to be called inside the handler; the pointer keeps the error
        // alive for the caller to rethrow later. On success *failure is left untouched, so the
        // returned pointer is what tells the outcome.
        if (failure != nullptr)
            *failure = std::current_exception();
        return nullptr;
    }
}

std::unique_ptr<qel::image::_internal_image> ThumbnailCache::getImageThumbnail(const QString& path) const
{
    try {
        // The test and the read are separate steps, so the file may vanish or prove damaged in
        // between; the exception is then dropped and the source is loaded instead.
        if (isImageThumbnailValid(path))
            return readImageThumbnail(path);
    } catch (const std::exception&) {
    }
    try {
        return createImageThumbnail(path);
    } catch (const std::exception&) {
        return nullptr;
    }
}
