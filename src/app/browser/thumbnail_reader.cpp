/*
 * Gets small pictures from three sources: a bitmap held in a metadata tag, the RGB preview in the
 * first directory of a Qoz file, and the pixels of a plain RGB TIFF, of which selected rows and
 * columns are kept. The Qoz way runs through QozPreviewReader, which must be called in the order
 * readHeader(), readDirectory(), image() and throws QozFailure on trouble. The TIFF way runs
 * through libtiff and returns false instead. Both assign the output picture last, so a failed call
 * leaves the caller's picture untouched.
 */
#include "browser/thumbnail_reader.h"

#include "base/input_file.h"
#include "image/bitmap_image.h"
#include "runtime/meta/meta_adapter.h"

#include "platform/input_file.h"

#include <QFile>

#include <tiffio.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <unistd.h>
#include <vector>

namespace {

// ---- Qoz preview -------------------------------------------------------------------------------

struct QozFailure {
    // Points at one of the constants below, which live as long as the program, so the text
    // outlasts the reader that threw.
    const char* text;
};

constexpr char k_not_qoz[] = "Input file is not a valid Qoz file";
constexpr char k_corrupted[] = "Thumbnail is corrupted";
constexpr char k_invalid[] = "Invalid Qoz file";
constexpr char k_short[] = "Can't read data. File too short?";

// The Qoz preview lives in IFD0 of a classic TIFF. Every size, count and offset read from the file
// is checked against the bytes the file holds before anything is read or allocated, and only the
// few values the layout rules look at are read.
class QozPreviewReader {
public:
    explicit QozPreviewReader(QFile& file)
        : file_(file)
        , size_(file.size())
    {
    }

    // Leaves the file positioned at the first directory, where readDirectory() starts. The
    // byte-order mark has to come first because readNumber() depends on bigEndian_.
    void readHeader()
    {
        char mark[2];
        readBytes(mark, 2);
        if (mark[0] == 'I' && mark[1] == 'I')
            bigEndian_ = false;
        else if (mark[0] == 'M' && mark[1] == 'M')
            bigEndian_ = true;
        else
            throw QozFailure { k_not_qoz };
        // 42 marks a classic TIFF; a BigTIFF carries 43 and is refused.
        if (readNumber(2) != 42)
            throw QozFailure { k_not_qoz };
        seek(readNumber(4));
    }

    void readDirectory()
    {
        const quint32 entries = readNumber(2);
        if (entries == 0)
            throw QozFailure { k_corrupted };
        // An entry takes 12 bytes, so 20 entries need 240 more bytes behind the count.
        if (file_.pos() + qint64(entries) * 12 > size_)
            throw QozFailure { k_short };
        for (quint32 i = 0; i < entries; ++i)
            readEntry();
        // Also catches a directory without a width or height entry, since both then are still 0.
        if (width_ == 0 || height_ == 0 || width_ > ThumbnailReader::k_max_preview_side
            || height_ > ThumbnailReader::k_max_preview_side)
            throw QozFailure { k_invalid };
        // The strip must hold exactly three bytes per pixel, for instance 57600 for 160 × 120.
        // image() relies on this when it walks the buffer without further checks.
        if (quint64(stripBytes_) != quint64(width_) * height_ * 3)
            throw QozFailure { k_invalid };
        // Added in 64 bits, because the sum of two 32-bit values could wrap around and pass the
        // test.
        if (quint64(stripOffset_) + stripBytes_ > quint64(size_))
            throw QozFailure { k_short };
        seek(stripOffset_);
        pixels_.resize(stripBytes_);
        readBytes(reinterpret_cast<char*>(pixels_.data()), stripBytes_);
    }

    // Needs a completed readDirectory(), which fills the size and the pixels.
    QImage image() const
    {
        QImage result(int(width_), int(height_), QImage::Format_RGB32);
        if (result.isNull())
            throw QozFailure { k_invalid };
        const unsigned char* rgb = pixels_.data();
        for (quint32 y = 0; y < height_; ++y) {
            auto* line = reinterpret_cast<QRgb*>(result.scanLine(int(y)));
            for (quint32 x = 0; x < width_; ++x, rgb += 3)
                line[x] = qRgb(rgb[0], rgb[1], rgb[2]);
        }
        return result;
    }

private:
    void readBytes(char* target, qint64 count)
    {
        if (file_.read(target, count) != count)
            throw QozFailure { k_short };
    }

    // Reads an unsigned number of at most four bytes, in the byte order of the file. The bytes 2A
    // 00 give 42 in an "II" file: the second byte is shifted by 8, the first by 0.
    quint32 readNumber(int bytes)
    {
        unsigned char raw[4] = {};
        readBytes(reinterpret_cast<char*>(raw), bytes);
        quint32 value = 0;
        for (int i = 0; i < bytes; ++i)
            value |= quint32(raw[bigEndian_ ? i : bytes - 1 - i]) << (8 * (bytes - 1 - i));
        return value;
    }

    void seek(qint64 offset)
    {
        // An offset equal to the file size is refused too, as no byte could be read there.
        if (offset >= size_ || !file_.seek(offset))
            throw QozFailure { k_short };
    }

    // Reads one 12-byte entry: tag, type, count and a four-byte field that holds the values or
    // their offset.
    void readEntry()
    {
        const quint32 tag = readNumber(2);
        const quint32 type = readNumber(2);
        const quint32 count = readNumber(4);
        // Remembered because reading the values may jump elsewhere in the file.
        const qint64 field = file_.pos();
        if (count != 0) {
            // Types other than BYTE, SHORT and LONG keep unit 0, and their values are passed on as
            // zeros. That is harmless for tags check() ignores and makes a width of such a type
            // fail.
            int unit = 0;
            if (type == 1)
                unit = 1;
            else if (type == 3)
                unit = 2;
            else if (type == 4)
                unit = 4;
            // Only the first three values matter (BitsPerSample has three); the others are
            // never read, but they must lie inside the file.
            const quint32 wanted = std::min<quint32>(count, 3);
            quint32 values[3] = {};
            const quint64 total = quint64(count) * unit;
            if (unit != 0) {
                // Values that fit into four bytes stand in the field itself. Three SHORTs take 6
                // bytes, so the field then holds their offset.
                if (total > 4) {
                    const quint32 offset = readNumber(4);
                    if (quint64(offset) + total > quint64(size_))
                        throw QozFailure { k_short };
                    seek(offset);
                }
                for (quint32 i = 0; i < wanted; ++i)
                    values[i] = readNumber(unit);
            }
            check(tag, count, values);
        }
        // Goes on to the next entry from the field, wherever the values were. After the last entry
        // this is the offset of the next directory that ends a TIFF directory, so a file stopping
        // right before it is refused.
        seek(field + 4);
    }

    // Applies the layout rules to one entry and keeps the sizes and the strip position. Tags
    // without a case are accepted; a tag that is absent is not checked here.
    void check(quint32 tag, quint32 n, const quint32 (&values)[3])
    {
        const quint32 v = values[0];
        bool ok = true;
        switch (tag) {
        case 254: // NewSubfileType
            // 1 marks a reduced-resolution image.
            ok = v == 1;
            break;
        case 256: // ImageWidth
            ok = v != 0;
            width_ = v;
            break;
        case 257: // ImageLength
            ok = v != 0;
            height_ = v;
            break;
        case 258: // BitsPerSample
            ok = n == 3 && values[0] == 8 && values[1] == 8 && values[2] == 8;
            break;
        case 259: // Compression
        case 274: // Orientation
        case 284: // PlanarConfiguration
            // 1 stands for uncompressed data, the first row at the top and the first column at the
            // left, and interleaved samples.
            ok = v == 1;
            break;
        case 262: // PhotometricInterpretation
            // 2 stands for RGB.
            ok = v == 2;
            break;
        case 273: // StripOffsets
            ok = n == 1;
            stripOffset_ = v;
            break;
        case 277: // SamplesPerPixel
            ok = v == 3;
            break;
        case 278: // RowsPerStrip
            // Compares with the height read earlier, so ImageLength must precede this entry; TIFF
            // sorts entries by ascending tag, which puts 257 before 278.
            ok = n == 1 && v == height_;
            break;
        case 279: // StripByteCounts
            ok = n == 1;
            stripBytes_ = v;
            break;
        default:
            break;
        }
        if (!ok)
            throw QozFailure { k_invalid };
    }

    QFile& file_;
    qint64 size_;
    bool bigEndian_ = false;
    quint32 width_ = 0;
    quint32 height_ = 0;
    quint32 stripOffset_ = 0;
    quint32 stripBytes_ = 0;
    std::vector<unsigned char> pixels_;
};

// ---- sampled TIFF ------------------------------------------------------------------------------

// libtiff's complaints about a file are not ours to print: the reader only looks at return values.
int quietHandler(TIFF*, void*, const char*, const char*, va_list)
{
    // A non-zero result tells libtiff that the message is dealt with, so it does not reach the
    // global handlers that print.
    return 1;
}

// A scanline above this is no photograph we can show; refusing it keeps a damaged width from
// asking for a huge buffer.
constexpr std::uint64_t k_max_scanline_bytes = std::uint64_t(16) << 20;

struct TiffCloser {
    void operator()(TIFF* tiff) const { TIFFClose(tiff); }
};
struct OptionsFree {
    void operator()(TIFFOpenOptions* options) const { TIFFOpenOptionsFree(options); }
};

// Returns null on failure; otherwise the caller owns the TIFF and must close it. The options are
// needed only during the open and are freed on return.
TIFF* openQuiet(const QString& path)
{
    const std::unique_ptr<TIFFOpenOptions, OptionsFree> options(TIFFOpenOptionsAlloc());
    if (!options)
        return nullptr;
    TIFFOpenOptionsSetErrorHandlerExtR(options.get(), quietHandler, nullptr);
    TIFFOpenOptionsSetWarningHandlerExtR(options.get(), quietHandler, nullptr);
    // No single allocation inside libtiff may exceed 64 MiB, whatever sizes the file claims.
    TIFFOpenOptionsSetMaxSingleMemAlloc(options.get(), 64 << 20);
    // Through the open that never waits on a named pipe or a device; the TIFF takes the descriptor
    // over and closes it.
    const QByteArray name = fileNameBytes(path);
    const nvt::platform::input_file opened = nvt::platform::open_input_file(name.constData());
    if (!opened.is_open())
        return nullptr;
    TIFF* tiff = TIFFFdOpenExt(opened.fd, name.constData(), "r", options.get());
    // Without a TIFF nobody has taken the descriptor over, so it has to be closed here.
    if (tiff == nullptr)
        ::close(opened.fd);
    return tiff;
}

} // namespace

QImage ThumbnailReader::thumbnailFromMeta(const qel::image::_generic_image_meta& meta)
{
    // Looked up outside the try block: an exception from the lookup goes to the caller, while an
    // object that cannot be read gives a null image.
    const qel::image::_meta_tag& tag = meta.get("Thumbnail");
    std::unique_ptr<qel::image::_bitmap_image_uint8> bitmap;
    try {
        bitmap = qel::image::_meta_tag_read_object<qel::image::_bitmap_image_uint8>(tag).read();
    } catch (const std::exception&) {
        return {};
    }
    if (!bitmap || bitmap->channels() != 3)
        return {};
    const int w = bitmap->get_width();
    const int h = bitmap->get_height();
    QImage result(w, h, QImage::Format_RGB32);
    if (result.isNull())
        return {};
    // The source rows are taken to follow each other without padding, three bytes per pixel,
    // whereas the target rows are fetched one by one through scanLine().
    const unsigned char* rgb = bitmap->data();
    for (int y = 0; y < h; ++y) {
        auto* line = reinterpret_cast<QRgb*>(result.scanLine(y));
        for (int x = 0; x < w; ++x, rgb += 3)
            line[x] = qRgb(rgb[0], rgb[1], rgb[2]);
    }
    return result;
}

bool ThumbnailReader::readEmbeddedThumbnail(const QString& path, QImage& out, QString* error)
{
    try {
        QFile file;
        if (!openInputFile(file, path))
            throw QozFailure { k_short };
        // Keeps a reference to the file, which therefore has to be declared before it.
        QozPreviewReader reader(file);
        reader.readHeader();
        reader.readDirectory();
        out = reader.image();
        return true;
    } catch (const QozFailure& failure) {
        if (error)
            *error = QString::fromLatin1(failure.text);
    } catch (const std::bad_alloc&) {
        // Running out of memory for the pixels is reported like a bad file and does not reach the
        // caller as an exception.
        if (error)
            *error = QString::fromLatin1(k_invalid);
    }
    return false;
}

bool ThumbnailReader::readSampledTiff(const QString& path, QImage& out)
{
    const std::unique_ptr<TIFF, TiffCloser> tiff(openQuiet(path));
    if (!tiff)
        return false;
    TIFF* const t = tiff.get();

    std::uint32_t width = 0;
    std::uint32_t height = 0;
    // Starts with a value other than RGB, so a file without this tag fails the test further down.
    std::uint16_t photometric = 255;
    std::uint16_t bits = 0;
    std::uint16_t compression = 0;
    std::uint16_t samples = 0;
    std::uint16_t planar = 1;
    std::uint16_t format = SAMPLEFORMAT_UINT;
    TIFFGetField(t, TIFFTAG_IMAGEWIDTH, &width);
    TIFFGetField(t, TIFFTAG_IMAGELENGTH, &height);
    TIFFGetField(t, TIFFTAG_PHOTOMETRIC, &photometric);
    TIFFGetField(t, TIFFTAG_BITSPERSAMPLE, &bits);
    if (!TIFFGetField(t, TIFFTAG_COMPRESSION, &compression))
        return false;
    TIFFGetField(t, TIFFTAG_SAMPLESPERPIXEL, &samples);
    TIFFGetFieldDefaulted(t, TIFFTAG_PLANARCONFIG, &planar);
    TIFFGetFieldDefaulted(t, TIFFTAG_SAMPLEFORMAT, &format);
    if (width == 0 || height == 0)
        return false;

    // The reduction factor of the longer side; the floor of 1 keeps small images from being
    // enlarged.
    const float s = std::max({ float(width) / k_sampled_side, float(height) / k_sampled_side, 1.0f });
    int tw = static_cast<int>(std::floor(float(width) / s));
    // The width is cut to a multiple of 4, so 150 becomes 148; anything that ends below 5 becomes
    // 4, even for an image narrower than that.
    tw -= tw % 4;
    if (tw < 5)
        tw = 4;
    const int th = static_cast<int>(std::floor(float(height) / s));
    // A very wide and low image can shrink to less than one row and then has no thumbnail.
    if (th <= 0)
        return false;

    // The sampling below works on whole scanlines with the three samples of a pixel side by side,
    // which tiles and separate planes do not offer.
    if (compression == COMPRESSION_OJPEG || compression == COMPRESSION_JPEG || TIFFIsTiled(t) || planar != 1)
        return false;
    if (photometric != PHOTOMETRIC_RGB || samples != 3)
        return false;
    int unit = 0;
    if (bits == 8)
        unit = 1;
    else if (bits == 16)
        unit = 2;
    else if (bits == 32 && format == SAMPLEFORMAT_IEEEFP)
        unit = 4;
    else
        return false;

    // One scanline of W × 3 samples, computed in 64 bits and bounded before the buffer exists.
    const std::uint64_t rowSamples = std::uint64_t(width) * samples;
    const std::uint64_t rowBytes = rowSamples * unit;
    // libtiff fills the buffer with the scanline size it works out itself, so a differing size
    // could run past the end. For 6000 pixels of 16-bit samples both must be 36000.
    if (rowBytes > k_max_scanline_bytes || rowBytes != TIFFScanlineSize64(t))
        return false;
    std::vector<unsigned char> scanline(rowBytes);

    // Source row of each thumbnail row: H / th added y times in single precision, kept inside the
    // image whatever the rounding did.
    std::vector<std::uint32_t> rows(static_cast<std::size_t>(th));
    {
        // For 10 rows shrunk to 4 the step is 2.5, and the source rows are 0, 2, 5 and 7.
        const float step = float(height) / float(th);
        float at = 0.0f;
        for (int y = 0; y < th; ++y, at += step)
            rows[y] = std::min<std::uint32_t>(static_cast<std::uint32_t>(at), height - 1);
    }
    // Source column of each thumbnail column.
    std::vector<std::uint32_t> columns(static_cast<std::size_t>(tw));
    // When the image is narrower than the thumbnail, columns repeat: a width of 3 on 4 columns
    // gives 0, 0, 1 and 2.
    for (int x = 0; x < tw; ++x)
        columns[x]
            = std::min<std::uint32_t>(static_cast<std::uint32_t>(float(width) / float(tw) * float(x)), width - 1);

    QImage result(tw, th, QImage::Format_RGB32);
    if (result.isNull())
        return false;
    // Brings one sample to 0 to 255. For 16 bits, 65535 / 257 is 255 and 32768 / 257 is 127; for
    // floats, 0.5 gives 127 and values above 1 give 255.
    auto toByte = [unit](const unsigned char* sample) -> int {
        if (unit == 1)
            return *sample;
        if (unit == 2) {
            std::uint16_t v;
            std::memcpy(&v, sample, 2);
            return v / 257;
        }
        float v;
        std::memcpy(&v, sample, 4);
        if (!(v > 0.0f)) // also NaN
            return 0;
        return static_cast<int>(std::min(v, 1.0f) * 255.0f);
    };

    // Compressed strips can only be read in order, so every row up to the last sampled one is
    // read; each sampled row goes straight into the thumbnail.
    int next = 0;
    // Ends as soon as the last thumbnail row is filled, so the source rows below it are not
    // decoded.
    for (std::uint32_t row = 0; row < height && next < th; ++row) {
        if (TIFFReadScanline(t, scanline.data(), row, 0) < 0)
            return false;
        // A loop and not a single test, because clamping to the last row may give neighbouring
        // thumbnail rows the same source row. It relies on rows being in ascending order.
        while (next < th && rows[next] == row) {
            auto* line = reinterpret_cast<QRgb*>(result.scanLine(next));
            for (int x = 0; x < tw; ++x) {
                const unsigned char* pixel = scanline.data() + std::size_t(columns[x]) * samples * unit;
                line[x] = qRgb(toByte(pixel), toByte(pixel + unit), toByte(pixel + 2 * unit));
            }
            ++next;
        }
    }
    // A new QImage is not initialised, so one with unfilled rows must not be handed out.
    if (next != th)
        return false;
    out = result;
    return true;
}
