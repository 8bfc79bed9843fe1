#pragma once
// Helpers of the thumbnail-browser tests: small TIFF and Qoz-preview files written byte by byte,
// RGB TIFFs written through libtiff, and cache entries planted for a source file so that a record
// can be fed any metadata.

#include "browser/thumbnail_cache.h"

#include "image/internal_image.h"
#include "runtime/meta/meta_adapter.h"
#include "runtime/meta/meta_xml.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QString>

#include <tiffio.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

namespace browser_test {

/// One directory entry of a classic TIFF; values of more than 4 bytes go after the directory.
struct Entry {
    std::uint16_t tag;
    std::uint16_t type; // 1 BYTE, 3 SHORT, 4 LONG
    std::vector<std::uint32_t> values;
    std::uint32_t count = 0; // 0: the number of values
};

/// The value standing for "offset of the strip" in a StripOffsets entry.
constexpr std::uint32_t k_strip_here = 0xFFFFFFFFu;

/// A classic TIFF: header, IFD0 at offset 8 with `entries`, the out-of-line values, then `strip`.
inline QByteArray tiffBytes(bool bigEndian, const std::vector<Entry>& entries, const QByteArray& strip)
{
    QByteArray out;
    auto put = [&](QByteArray& to, std::uint32_t v, int n) {
        for (int i = 0; i < n; ++i) {
            const int shift = bigEndian ? 8 * (n - 1 - i) : 8 * i;
            to.append(char((v >> shift) & 0xFF));
        }
    };
    auto unit = [](std::uint16_t type) { return type == 1 ? 1 : type == 3 ? 2 : 4; };
    out.append(bigEndian ? "MM" : "II");
    put(out, 42, 2);
    put(out, 8, 4);
    const std::uint32_t ifdSize = 2 + 12 * std::uint32_t(entries.size()) + 4;
    std::uint32_t extraAt = 8 + ifdSize;
    QByteArray extra;
    for (const Entry& e : entries)
        if (e.values.size() * unit(e.type) > 4)
            for (std::uint32_t v : e.values)
                put(extra, v, unit(e.type));
    const std::uint32_t stripAt = extraAt + std::uint32_t(extra.size());
    put(out, std::uint32_t(entries.size()), 2);
    for (const Entry& e : entries) {
        put(out, e.tag, 2);
        put(out, e.type, 2);
        put(out, e.count ? e.count : std::uint32_t(e.values.size()), 4);
        const int bytes = int(e.values.size()) * unit(e.type);
        if (bytes > 4) {
            put(out, extraAt, 4);
            extraAt += std::uint32_t(bytes);
        } else {
            QByteArray field;
            for (std::uint32_t v : e.values)
                put(field, v == k_strip_here ? stripAt : v, unit(e.type));
            field.append(QByteArray(4 - field.size(), '\0'));
            out.append(field);
        }
    }
    put(out, 0, 4);
    return out + extra + strip;
}

/// The directory the Qoz writer gives its w × h preview.
inline std::vector<Entry> qozPreviewEntries(std::uint32_t w, std::uint32_t h)
{
    return {
        { 254, 4, { 1 } },
        { 256, 4, { w } },
        { 257, 4, { h } },
        { 258, 3, { 8, 8, 8 } },
        { 259, 3, { 1 } },
        { 262, 3, { 2 } },
        { 273, 4, { k_strip_here } },
        { 274, 3, { 1 } },
        { 277, 3, { 3 } },
        { 278, 4, { h } },
        { 279, 4, { w * h * 3 } },
        { 284, 3, { 1 } },
    };
}

/// RGB bytes with pixel (x, y) = (x, y, x + y).
inline QByteArray rampRgb(std::uint32_t w, std::uint32_t h)
{
    QByteArray rgb;
    for (std::uint32_t y = 0; y < h; ++y)
        for (std::uint32_t x = 0; x < w; ++x) {
            rgb.append(char(x & 0xFF));
            rgb.append(char(y & 0xFF));
            rgb.append(char((x + y) & 0xFF));
        }
    return rgb;
}

inline bool writeFile(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(bytes) == bytes.size();
}

inline QByteArray readFile(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

/// A contiguous striped TIFF written by libtiff; `sample(x, y, channel)` gives each sample's
/// bytes (1, 2 or 4 of them, native order) through `put`.
struct TiffSpec {
    std::uint32_t width;
    std::uint32_t height;
    std::uint16_t bits = 8;
    std::uint16_t samples = 3;
    std::uint16_t format = SAMPLEFORMAT_UINT;
    std::uint16_t photometric = PHOTOMETRIC_RGB;
    std::uint16_t compression = COMPRESSION_NONE;
};

inline bool writeTiff(const QString& path, const TiffSpec& spec, const std::function<double(int, int, int)>& value)
{
    TIFF* t = TIFFOpen(QFile::encodeName(path).constData(), "w");
    if (!t)
        return false;
    TIFFSetField(t, TIFFTAG_IMAGEWIDTH, spec.width);
    TIFFSetField(t, TIFFTAG_IMAGELENGTH, spec.height);
    TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, spec.bits);
    TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, spec.samples);
    TIFFSetField(t, TIFFTAG_SAMPLEFORMAT, spec.format);
    TIFFSetField(t, TIFFTAG_PHOTOMETRIC, spec.photometric);
    TIFFSetField(t, TIFFTAG_COMPRESSION, spec.compression);
    TIFFSetField(t, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, 4u);
    const int unit = spec.bits / 8;
    std::vector<unsigned char> row(std::size_t(spec.width) * spec.samples * unit);
    bool ok = true;
    for (std::uint32_t y = 0; y < spec.height && ok; ++y) {
        for (std::uint32_t x = 0; x < spec.width; ++x)
            for (int c = 0; c < spec.samples; ++c) {
                unsigned char* at = row.data() + (std::size_t(x) * spec.samples + c) * unit;
                const double v = value(int(x), int(y), c);
                if (spec.bits == 8) {
                    *at = static_cast<unsigned char>(v);
                } else if (spec.bits == 16) {
                    const auto s = static_cast<std::uint16_t>(v);
                    std::memcpy(at, &s, 2);
                } else if (spec.format == SAMPLEFORMAT_IEEEFP) {
                    const auto f = static_cast<float>(v);
                    std::memcpy(at, &f, 4);
                } else {
                    const auto s = static_cast<std::uint32_t>(v);
                    std::memcpy(at, &s, 4);
                }
            }
        ok = TIFFWriteScanline(t, row.data(), y, 0) >= 0;
    }
    TIFFClose(t);
    return ok;
}

/// Plants a valid ".tmb" for `source` holding `meta` (plus the source's modification time and the
/// name of its reader: `reader`, or when null the one a file of that name would have), so that a
/// record built for the source reads this meta and probes nothing.
inline void plantMeta(const QString& source, qel::image::_generic_image_meta& meta, const char* reader = nullptr)
{
    meta.set(
        "Last Modified Time", qel::image::make_string_tag(ThumbnailCache::modificationText(source).toStdWString()));
    const QString suffix = QFileInfo(source).suffix().toLower();
    reader = reader != nullptr                                  ? reader
        : suffix == "nef" || suffix == "dng" || suffix == "cr2" ? "raw"
        : suffix == "jpg" || suffix == "jpeg"                   ? "jpeg"
        : suffix == "qoz"                                       ? "qoz"
                                                                : "tiff";
    meta.set("Input Format", qel::image::make_string_tag(QString::fromLatin1(reader).toStdWString()));
    std::ostringstream xml;
    qel::image::write_meta_xml(meta, xml);
    writeFile(ThumbnailCache::instance()->thumbnailPath(source), QByteArray::fromStdString(xml.str()));
}

/// A meta of w × h with an "EXIF" block of capture time (empty: none) and exposure time.
inline void plantCapture(const QString& source, const QString& dateTimeOriginal, qel::image::_meta_rational exposure)
{
    qel::image::_internal_image_meta meta(8, 8, -30.f);
    auto& exif = meta.external_blocks()["EXIF"];
    if (!dateTimeOriginal.isEmpty())
        exif.set("DateTimeOriginal", qel::image::make_string_tag(dateTimeOriginal.toStdWString()));
    exif.set("ExposureTime", qel::image::make_rational_tag(exposure));
    plantMeta(source, meta);
}

} // namespace browser_test
