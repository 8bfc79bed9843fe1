/*
 * Turns a file path into a finished record in one pass, started by the constructor. load() first
 * sets what depends on the path alone, then gets the metadata from ThumbnailCache and has
 * readExifFacts() and readLibRawFacts() fill in the facts. The LibRaw steps run second and begin
 * by checking whether their text or capture time is still empty, so EXIF wins where both have a
 * value. The file type found next decides where loadThumbnail() looks for a picture.
 */
#include "browser/thumbnail_meta_data.h"

#include "browser/thumbnail_cache.h"
#include "browser/thumbnail_reader.h"
#include "documents/open_failure.h"
#include "preferences/file_type.h"

#include "hdri/exposure.h"
#include "runtime/meta/meta_adapter.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTransform>

#include <cmath>
#include <limits>

namespace {

// Keys of the metadata's external blocks. A block that is absent under its key makes blockOf()
// return null, and the facts read from it are skipped.
constexpr char k_exif_block[] = "EXIF";
constexpr char k_libraw_block[] = "LibRaw";
constexpr char k_tiff_block[] = "TIFF";

// The result points into the metadata's own map, so it must not be kept longer than the metadata.
const qel::image::_meta_collection* blockOf(const qel::image::_generic_image_meta& meta, const char* name)
{
    const auto found = meta.external_blocks().find(name);
    return found == meta.external_blocks().end() ? nullptr : &found->second;
}

// Each fact is read on its own: a missing or mistyped tag leaves only that fact unknown.
template <class F> void guarded(F&& step) noexcept
{
    // Only std::exception is swallowed; since the function is noexcept, anything else thrown by a
    // step would end the program. What a step assigned before it threw stays assigned, so steps
    // read first and assign afterwards.
    try {
        step();
    } catch (const std::exception&) {
    }
}

QString sec(const QString& value)
{
    return value + QCoreApplication::translate("ThumbnailMetaData", " sec");
}

// "YYYY:MM:DD HH:MM:SS" (or ISO 8601): the separators are not looked at.
QDateTime parseCaptureTime(const QString& text)
{
    // "2024:05:17 14:03:09" gives the fields 2024, 05 and 17, and the time from position 11. Text
    // that is no number turns into 0, which makes the date and so the result invalid. A good date
    // with an unreadable time becomes midnight of that day.
    const QDate date(text.mid(0, 4).toInt(), text.mid(5, 2).toInt(), text.mid(8, 2).toInt());
    const QTime time = QTime::fromString(text.mid(11, 8), QStringLiteral("hh:mm:ss"));
    return QDateTime(date, time, Qt::LocalTime);
}

// A usable exposure time: finite and positive; anything else counts as unknown, so that it can
// neither shift a capture end by an undefined amount nor turn into an infinite EV.
bool usableSeconds(float t)
{
    return std::isfinite(t) && t > 0.0f;
}

} // namespace

ThumbnailMetaData::ThumbnailMetaData(const QString& path)
    : filePath_(path)
{
    load(path);
}

ThumbnailMetaData::~ThumbnailMetaData() = default;

void ThumbnailMetaData::load(const QString& path)
{
    if (path.isEmpty())
        return;
    // The identity, the name and the suffix depend on the path alone: an unreadable file is still a
    // tile of its own, choosing it must name it, not another file that could not be read either, and
    // it sorts and filters by its name among the others.
    uuid_ = ThumbnailCache::hashOf(path);
    const QFileInfo info(path);
    fileName_ = info.fileName();
    suffix_ = info.suffix();
    try {
        // Filled by the cache when it returns no metadata, and needed to word the reason below.
        std::exception_ptr failure;
        const std::unique_ptr<qel::image::_generic_image_meta> meta
            = ThumbnailCache::instance()->getThumbnail(path, &failure);
        if (!meta) {
            readError_ = openFailureReason(path, failure);
            return;
        }
        // A throw from either getter leaves the size at (-1, -1), because the member is assigned
        // only after both returned.
        guarded([&] { imageSize_ = QSize(meta->get_width(), meta->get_height()); });
        readExifFacts(*meta);
        readLibRawFacts(*meta);
        fileSizeText_ = fileSizeText(path);
        // What the file is comes from the reader that read it, never from its name: a JPEG named
        // ".qoz" is no HDR picture.
        typeId_ = FileTypeList::openableTypeId(ThumbnailCache::formatOf(*meta));
        // The kind is coarser than the type: Radiance, Qoz and OpenEXR files all become kHdr, and
        // types without a case of their own become kOther.
        switch (typeId_) {
        case FileType::kRaw:
            kind_ = kRaw;
            break;
        case FileType::kHdr:
        case FileType::kQoz:
        case FileType::kExr:
            kind_ = kHdr;
            break;
        case FileType::kJpeg:
            kind_ = kJpeg;
            break;
        case FileType::kTiff:
            kind_ = kTiff;
            break;
        default:
            kind_ = kOther;
            break;
        }
        // Has to come after typeId_ is set, since the picture source is chosen by it. The returned
        // flag is not needed: a missing picture shows as a null thumbnail_.
        loadThumbnail(path, *meta);
    } catch (const std::exception&) {
    }
}

void ThumbnailMetaData::readExifFacts(const qel::image::_generic_image_meta& meta)
{
    const qel::image::_meta_collection* exif = blockOf(meta, k_exif_block);
    if (!exif)
        return;
    guarded([&] {
        if (!shutterText_.isEmpty())
            return;
        // A zero denominator throws here; a negative time is no exposure.
        const qel::image::_meta_rational r = qel::image::read_rational_tag(exif->get("ExposureTime"));
        // Zero passes the test below, so a numerator of 0 still gets a text such as "0/1 sec".
        const float t = float(r.numerator) / float(r.denominator);
        if (!std::isfinite(t) || t < 0.0f)
            return;
        shutterText_ = formatExposureTime(r.numerator, r.denominator);
        exposureTime_ = t;
    });
    // Must stay behind the shutter step, whose exposureTime_ gives the end of the capture. Only
    // whole seconds are added: a start at 14:03:09 with 2.5 s ends at 14:03:11, and with 1/250 s,
    // or an unknown time, at 14:03:09.
    guarded([&] {
        if (!captureStart_.isNull() && !captureEnd_.isNull())
            return;
        const QDateTime start
            = parseCaptureTime(QString::fromStdWString(qel::image::read_wstring_tag(exif->get("DateTimeOriginal"))));
        if (!start.isValid())
            return;
        captureStart_ = start;
        captureEnd_ = start.addSecs(static_cast<qint64>(std::trunc(exposureTime_)));
    });
    guarded([&] {
        if (!isoText_.isEmpty())
            return;
        isoText_ = QString::number(qel::image::read_int_tag(exif->get("ISOSpeedRatings")));
    });
    guarded([&] {
        if (!apertureText_.isEmpty())
            return;
        const qel::image::_meta_rational r = qel::image::read_rational_tag(exif->get("FNumber"));
        // The 'g' format drops trailing zeros: 28/10 gives "f/2.8" and 8/1 gives "f/8".
        apertureText_ = QStringLiteral("f/%1").arg(double(r.numerator) / double(r.denominator), 0, 'g', 6);
    });
    guarded([&] {
        if (!evText_.isEmpty())
            return;
        // Stored before the bias is read, so the exposure value survives when reading the bias
        // throws.
        exposureValue_ = qel::hdri::exposure_value(meta);
        exposureBias_ = qel::hdri::exposure_bias(meta);
        // -FLT_MAX marks a missing bias. The text then stays empty, which lets the LibRaw step
        // fill it.
        if (exposureBias_ != -FLT_MAX)
            evText_ = QStringLiteral("%1 EV").arg(double(exposureBias_), 0, 'f', 2);
    });
}

void ThumbnailMetaData::readLibRawFacts(const qel::image::_generic_image_meta& meta)
{
    const qel::image::_meta_collection* raw = blockOf(meta, k_libraw_block);
    if (!raw)
        return;
    guarded([&] {
        if (!shutterText_.isEmpty())
            return;
        const float t = qel::image::read_float_tag(raw->get("Shutter"));
        if (!usableSeconds(t))
            return;
        // Times below one second are shown as a reciprocal: 0.004 gives "1/250.0 sec", while 2.5
        // gives "2.5 sec".
        shutterText_ = sec(
            t < 1.0f ? QStringLiteral("1/%1").arg(double(1.0f / t), 0, 'f', 1) : QString::number(double(t), 'f', 1));
    });
    guarded([&] {
        if (!captureStart_.isNull() && !captureEnd_.isNull())
            return;
        // The tag is read as a signed integer but taken as unsigned, so a time stamp past
        // 2147483647 that arrives negative still gives a later date and not one before 1970. The
        // result is turned into local time, as the EXIF capture time is.
        const auto stamp = static_cast<std::uint32_t>(qel::image::read_int_tag(raw->get("Timestamp")));
        const QDateTime start = QDateTime::fromSecsSinceEpoch(qint64(stamp), Qt::UTC).toLocalTime();
        float t = 0.0f;
        // Guarded on its own inside the step: without a shutter tag the start is still kept, and
        // the end equals it.
        guarded([&] { t = qel::image::read_float_tag(raw->get("Shutter")); });
        if (!usableSeconds(t))
            t = 0.0f;
        captureStart_ = start;
        captureEnd_ = start.addSecs(static_cast<qint64>(std::trunc(t)));
        exposureTime_ = t;
    });
    guarded([&] {
        if (!isoText_.isEmpty())
            return;
        const float iso = qel::image::read_float_tag(raw->get("ISO Speed"));
        // The bound keeps the value inside the range of int, outside of which the conversion would
        // be undefined.
        if (std::isfinite(iso) && std::fabs(iso) < 2.0e9f)
            isoText_ = QString::number(static_cast<int>(iso));
    });
    guarded([&] {
        if (!apertureText_.isEmpty())
            return;
        const float n = qel::image::read_float_tag(raw->get("Aperture"));
        if (std::isfinite(n))
            apertureText_ = QStringLiteral("f/%1").arg(double(n), 0, 'f', 1);
    });
    guarded([&] {
        if (!evText_.isEmpty())
            return;
        float n = qel::image::read_float_tag(raw->get("Aperture"));
        float t = qel::image::read_float_tag(raw->get("Shutter"));
        if (!usableSeconds(t) || !std::isfinite(n))
            return;
        // The logarithm of a zero aperture is minus infinity and would leave the text empty, so 4
        // is used in its place.
        if (n < FLT_EPSILON)
            n = 4.0f;
        if (t < 1.0f)
            t = 1.0f / t;
        const float ev = std::log(n * n / t) / std::log(2.0f);
        if (std::isfinite(ev))
            evText_ = QStringLiteral("%1 EV").arg(double(ev), 0, 'f', 2);
    });
}

// Tries the picture in the metadata first, then the source that belongs to the file type, whose
// outcome replaces the first one. Sampling the file as a TIFF is the last resort when success is
// still false.
bool ThumbnailMetaData::loadThumbnail(const QString& path, const qel::image::_generic_image_meta& meta)
{
    bool success = false;
    try {
        thumbnail_ = ThumbnailReader::thumbnailFromMeta(meta);
        // Only the metadata picture is turned here; pictures taken from the other sources are kept
        // as they were read.
        applyOrientation(meta);
        success = true;
    } catch (const std::exception&) {
    }
    switch (typeId_) {
    case FileType::kHdr:
    case FileType::kExr:
        coreThumbnail_ = ThumbnailCache::instance()->getImageThumbnail(path);
        success = coreThumbnail_ != nullptr;
        break;
    case FileType::kQoz: {
        // Read into a local image, so that the metadata picture stays when the file has no
        // readable preview.
        QImage preview;
        success = ThumbnailReader::readEmbeddedThumbnail(path, preview);
        if (success)
            thumbnail_ = preview;
        break;
    }
    default:
        break;
    }
    if (!success)
        success = readSampledTiff(path);
    return success;
}

// The reader writes to thumbnail_ only when it succeeds, so an earlier picture is not lost by a
// failed try.
bool ThumbnailMetaData::readSampledTiff(const QString& path)
{
    return ThumbnailReader::readSampledTiff(path, thumbnail_);
}

void ThumbnailMetaData::applyOrientation(const qel::image::_generic_image_meta& meta)
{
    if (thumbnail_.isNull())
        return;
    const qel::image::_meta_collection* tiff = blockOf(meta, k_tiff_block);
    // The default iterator only gives both branches one type; it is not compared unless there is a
    // TIFF block.
    const auto found = tiff ? tiff->find("Orientation") : qel::image::_meta_collection::const_iterator();
    if (tiff && found != tiff->end()) {
        QString text;
        guarded([&] { text = QString::fromStdWString(qel::image::read_wstring_tag(found->second)); });
        static const QRegularExpression digits(QStringLiteral("(\\d+)"));
        const QRegularExpressionMatch match = digits.match(text);
        if (match.hasMatch()) {
            // The first run of digits in the text is taken as clockwise degrees: "Rotate 90 CW"
            // turns the picture by 90. Text without digits, or with 0, leaves it as it is.
            const int angle = match.captured(1).toInt();
            if (angle != 0)
                thumbnail_ = thumbnail_.transformed(QTransform().rotate(angle));
        }
        // A present orientation tag settles the matter even if it could not be read; the guess
        // from the proportions below is for files without one.
        return;
    }
    int width = 0;
    int height = 0;
    guarded([&] {
        width = meta.get_width();
        height = meta.get_height();
    });
    // A portrait image with a landscape thumbnail: for 4000 × 6000 pixels and a 160 × 120
    // thumbnail the result is 120 × 160. If the size could not be read, the height is still 0 and
    // nothing is turned.
    if (width < height && thumbnail_.height() < thumbnail_.width())
        thumbnail_ = thumbnail_.transformed(QTransform().rotate(90));
}

QPixmap ThumbnailMetaData::getPixmap() const
{
    if (thumbnail_.isNull())
        return {};
    // Smaller pictures are enlarged as well: 160 × 120 becomes 100 × 75 and 50 × 50 becomes 100 ×
    // 100. The scaling is done anew on each call.
    return QPixmap::fromImage(thumbnail_).scaled(100, 100, Qt::KeepAspectRatio, Qt::FastTransformation);
}

std::unique_ptr<qel::image::_internal_image> ThumbnailMetaData::getCoreThumbnail() const
{
    if (!coreThumbnail_)
        return nullptr;
    return coreThumbnail_->clone();
}

QString ThumbnailMetaData::formatExposureTime(std::int32_t num, std::uint32_t den)
{
    const float t = float(num) / float(den);
    QString text;
    if (!(t < 0.5f)) {
        // A remainder of up to a tenth of a second is not worth a decimal: 2/1 gives "2 sec" and
        // 5/2 gives "2.5 sec".
        const bool fraction = t - std::floor(t) > 0.1f;
        text = QString::number(double(t), 'f', fraction ? 1 : 0);
    } else if (num == 0) {
        // 0 is handled before the next case, which divides by the numerator. That case also asks
        // for a positive one, as a negative number would turn into a huge unsigned divisor.
        text = QStringLiteral("%1/%2").arg(0).arg(den);
    } else if (num > 0 && den % std::uint32_t(num) == 0) {
        // Reduces to a numerator of 1 where it divides evenly: 10/2500 becomes "1/250", while 3/10
        // goes on to the last case.
        text = QStringLiteral("%1/%2").arg(1).arg(den / std::uint32_t(num));
    } else if (den == 1) {
        text = QString::number(num);
    } else {
        text = QStringLiteral("%1/%2").arg(num).arg(den);
    }
    return sec(text);
}

QString ThumbnailMetaData::fileSizeText(const QString& path)
{
    // Qt reports size 0 for a file that does not exist, which reads "0 B".
    return fileSizeText(QFileInfo(path).size());
}

QString ThumbnailMetaData::fileSizeText(qint64 bytes)
{
    static const char* const units[] = { "B", "kB", "MB", "GB", "TB" };
    // floor(log1024(s)) counted in integers: the floating-point logarithm of 1024 itself can
    // land just below 1.
    const qint64 size = std::max<qint64>(bytes, 0);
    int e = 0;
    qint64 next = 1024;
    // 1023 stays at e = 0 and reads "1023 B"; 1536 reaches e = 1 and reads 1536 / 1024 = "1.50
    // kB". The limit of 4 keeps e inside the unit table, so still larger sizes are given in TB.
    while (e < 4 && size >= next) {
        ++e;
        if (next > std::numeric_limits<qint64>::max() / 1024)
            break;
        next *= 1024;
    }
    const double value = double(size) / std::pow(1024.0, e);
    return QStringLiteral("%1 ").arg(value, 0, 'f', e == 0 ? 0 : 2) + QLatin1String(units[e]);
}
