#pragma once
// The per-user cache of image metadata and small working images behind the thumbnail records.
//
// For every source image two files live in a private folder of the user's cache location, one
// folder per source folder (named by the MD5 of its absolute path):
//   "<file name>.tmb"   the metadata the input driver reports (with its preview in "Thumbnail"),
//                       stamped with the source's modification time in "Last Modified Time" and
//                       the name of the driver that read it in "Input Format";
//   "<file name>.itmb"  Radiance and OpenEXR sources only: the image as a working-image dump
//                       reduced to fit 200 × 200, for the luminance histogram.
// The full file name keys the files, so IMG_1.CR2 and IMG_1.JPG never share them. Files are
// written to a temporary file and renamed over the old one; folders are created mode 0700.

#include "image/internal_image.h"
#include "runtime/meta/generic_image_meta.h"

#include <QObject>
#include <QString>

#include <exception>
#include <memory>

/// The thumbnail cache. Holds no state besides its files; every call may come from any thread.
class ThumbnailCache : public QObject {
    Q_OBJECT

public:
    /// The process-wide cache, created on first use.
    static ThumbnailCache* instance();

    /// MD5 of the UTF-8 bytes of `text` as 32 lower-case hexadecimal digits.
    static QString hashOf(const QString& text);

    /// The per-user folder that holds every cache folder ("<cache location>/thumbnails"); empty
    /// when the system offers no per-user cache location.
    static QString rootDir();
    /// The cache folder of the source's folder; not created.
    QString cacheDir(const QString& path) const;
    /// The ".tmb" path of a source; creates the cache folder (mode 0700) when missing.
    QString thumbnailPath(const QString& path) const;
    /// The ".itmb" path of a source; creates the cache folder (mode 0700) when missing.
    QString imageThumbnailPath(const QString& path) const;

    /// Whether the ".tmb" exists, names the driver that read the source and carries the source's
    /// current modification time; a stale one is deleted. An unreadable ".tmb" throws the core's
    /// error.
    bool isThumbnailValid(const QString& path) const;
    /// Whether the ".itmb" and the ".tmb" exist and the ".tmb" is current as above; a stale
    /// ".itmb" is deleted. An unreadable ".tmb" throws.
    bool isImageThumbnailValid(const QString& path) const;

    /// Parses the ".tmb"; throws the core's error for a missing or damaged file.
    std::unique_ptr<qel::image::_generic_image_meta> readThumbnail(const QString& path) const;
    /// Parses the ".itmb"; throws the core's error for a missing or damaged file.
    std::unique_ptr<qel::image::_internal_image> readImageThumbnail(const QString& path) const;
    /// Probes the source (no pixels decoded; a TIFF named ".qoz" by the Qoz driver alone, as it is
    /// opened), stamps its meta with its modification time and the driver's name and writes the
    /// ".tmb". Throws
    /// the core's error for a source no driver reads; a cache file that cannot be written is
    /// left as it was and the meta is still returned.
    std::unique_ptr<qel::image::_generic_image_meta> createThumbnail(const QString& path) const;
    /// Loads the source, reduces it to fit 200 × 200 and writes the ".itmb"; throws as
    /// createThumbnail().
    std::unique_ptr<qel::image::_internal_image> createImageThumbnail(const QString& path) const;

    /// The source's meta from a valid ".tmb", else probed anew; null on failure, with the reader's
    /// failure in *failure when given. Never throws.
    std::unique_ptr<qel::image::_generic_image_meta> getThumbnail(
        const QString& path, std::exception_ptr* failure = nullptr) const;
    /// The reduced working image from a valid ".itmb", else loaded anew; null on failure.
    /// Never throws.
    std::unique_ptr<qel::image::_internal_image> getImageThumbnail(const QString& path) const;

    /// The name of the core driver that read the source ("jpeg", "qoz", "raw"...) as the meta
    /// stores it; empty when it does not.
    static QString formatOf(const qel::image::_generic_image_meta& meta);

    /// The modification time of a file as stored in "Last Modified Time" (local time, ISO 8601
    /// with milliseconds, no zone); empty when the file does not exist.
    static QString modificationText(const QString& path);

private:
    ThumbnailCache() = default;
};
