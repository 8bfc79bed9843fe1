#pragma once
// The per-image record behind every thumbnail of the browsers and the slideshow.

#include "image/internal_image.h"
#include "runtime/meta/generic_image_meta.h"

#include <QDateTime>
#include <QImage>
#include <QPixmap>
#include <QSize>
#include <QString>

#include <cfloat>
#include <cstdint>
#include <memory>

/// A record built once from a file path: its metadata (through the thumbnail cache), the
/// shooting facts shown in tooltips, the values used for grouping and sorting, and the
/// thumbnail picture. Complete after construction and read-only afterwards, so any thread may
/// read it; it may be built on any thread. Float facts use -FLT_MAX for a missing value.
class ThumbnailMetaData {
public:
    /// Record kinds.
    enum Kind : std::uint8_t { kOther = 0, kRaw = 1, kHdr = 2, kJpeg = 3, kTiff = 4 };

    /// Builds the whole record; never throws. A file whose metadata cannot be read keeps
    /// every default but the path, its uuid, its file name and suffix and the reason it
    /// cannot be read.
    explicit ThumbnailMetaData(const QString& path);
    ~ThumbnailMetaData();
    ThumbnailMetaData(const ThumbnailMetaData&) = delete;
    ThumbnailMetaData& operator=(const ThumbnailMetaData&) = delete;

    const QString& getFilePath() const { return filePath_; }
    const QString& getFileName() const { return fileName_; }
    const QString& getSuffix() const { return suffix_; }
    const QImage& getThumbnail() const { return thumbnail_; }
    /// When the exposure started; null when unknown.
    const QDateTime& getCaptureStart() const { return captureStart_; }
    /// The start plus the whole seconds of the exposure time; null when unknown.
    const QDateTime& getCaptureEnd() const { return captureEnd_; }
    const QString& getFileSizeText() const { return fileSizeText_; }
    const QString& getApertureText() const { return apertureText_; }
    const QString& getShutterText() const { return shutterText_; }
    const QString& getIsoText() const { return isoText_; }
    /// "%1 EV": the exposure bias, or for camera RAW files without EXIF the exposure value.
    const QString& getEVText() const { return evText_; }
    /// Lower-case hexadecimal MD5 of the path, the record's identity in the browsers (also for a
    /// file that cannot be read); empty only for an empty path.
    const QString& getUUID() const { return uuid_; }
    /// Exposure time in seconds (0 when unknown).
    float getExposureTime() const { return exposureTime_; }
    /// Pixel size of the full image; (-1, -1) when unknown.
    QSize getImageSize() const { return imageSize_; }
    /// EXIF exposure compensation in EV, -FLT_MAX when missing.
    float getExposureBias() const { return exposureBias_; }
    /// Absolute exposure value in EV, -FLT_MAX when missing.
    float getExposureValue() const { return exposureValue_; }
    /// The kind of picture the reader that read the file found (its name plays no part).
    Kind getKind() const { return kind_; }
    /// The openable file type (FileType::kJpeg, kQoz...) of the reader that read the file; 0 when
    /// it could not be read or its reader is of no type the program opens.
    int getTypeId() const { return typeId_; }
    /// Why the file cannot be read (openFailureReason); empty when its metadata was read.
    const QString& getReadError() const { return readError_; }

    bool hasThumbnail() const { return !thumbnail_.isNull(); }
    /// The thumbnail fitted into 100 × 100; GUI thread only. Null when there is no thumbnail.
    QPixmap getPixmap() const;
    /// A copy of the reduced working image of Radiance and OpenEXR sources (caller owns it);
    /// null when the record has none.
    std::unique_ptr<qel::image::_internal_image> getCoreThumbnail() const;

    /// The shutter text of an EXIF exposure time num/den (den > 0), followed by " sec":
    /// "1/250 sec", "3/10 sec", "2.5 sec".
    static QString formatExposureTime(std::int32_t num, std::uint32_t den);
    /// The size of a file as "0 B", "532 B", "1.50 kB", "23.45 MB".
    static QString fileSizeText(const QString& path);
    /// The same for a byte count.
    static QString fileSizeText(qint64 bytes);

private:
    void load(const QString& path);
    void readExifFacts(const qel::image::_generic_image_meta& meta);
    void readLibRawFacts(const qel::image::_generic_image_meta& meta);
    bool loadThumbnail(const QString& path, const qel::image::_generic_image_meta& meta);
    void applyOrientation(const qel::image::_generic_image_meta& meta);
    bool readSampledTiff(const QString& path);

    QString filePath_;
    QString fileName_;
    QString suffix_;
    QImage thumbnail_;
    std::unique_ptr<qel::image::_internal_image> coreThumbnail_;
    QDateTime captureStart_;
    QDateTime captureEnd_;
    QString fileSizeText_;
    QString apertureText_;
    QString shutterText_;
    float exposureTime_ = 0.0f;
    QString isoText_;
    QString evText_;
    QString uuid_;
    QString readError_;
    QSize imageSize_ { -1, -1 };
    float exposureBias_ = -FLT_MAX;
    float exposureValue_ = -FLT_MAX;
    Kind kind_ = kOther;
    int typeId_ = 0;
};
