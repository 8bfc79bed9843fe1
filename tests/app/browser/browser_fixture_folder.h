#pragma once
// A folder of mixed files as a photographer's card dump holds them: two brackets of JPEGs whose
// capture times stack them, TIFFs, a camera bracket of DNGs, a Qoz file, two files whose names
// say another type than they hold, and files no browser lists. Used by the browser tests and the
// browser screenshots.

#include "browser_test_support.h"

#include "color/colorspace.h"
#include "image/bitmap_image.h"
#include "image/internal_image.h"
#include "io/front_end.h"
#include "runtime/config_params.h"
#include "runtime/task_controller.h"

#include <QColor>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QString>
#include <QStringList>

#include <algorithm>
#include <cstring>
#include <memory>
#include <sstream>
#include <string>

namespace browser_test {

/// A w × h sky-and-ground picture whose brightness follows `exposure` (0 dark … 1 bright).
inline QImage landscape(int w, int h, double exposure, QColor sky = QColor(70, 120, 200))
{
    QImage image(w, h, QImage::Format_RGB32);
    QPainter painter(&image);
    auto scaled = [exposure](QColor c) {
        const double k = 0.25 + 1.5 * exposure;
        return QColor(
            std::min(255, int(c.red() * k)), std::min(255, int(c.green() * k)), std::min(255, int(c.blue() * k)));
    };
    QLinearGradient gradient(0, 0, 0, h);
    gradient.setColorAt(0, scaled(sky));
    gradient.setColorAt(0.6, scaled(QColor(230, 200, 160)));
    gradient.setColorAt(0.61, scaled(QColor(60, 90, 40)));
    gradient.setColorAt(1, scaled(QColor(30, 50, 20)));
    painter.fillRect(image.rect(), gradient);
    painter.setBrush(scaled(QColor(255, 230, 120)));
    painter.setPen(Qt::NoPen);
    painter.drawEllipse(QPointF(w * 0.7, h * 0.3), h * 0.1, h * 0.1);
    return image;
}

/// A Qoz file as the core writes it, of a w × h working image with a luminance ramp.
inline QByteArray qozFileBytes(int w, int h)
{
    qel::image::_internal_image image(w, h, -8.f);
    for (int i = 0; i < w * h; ++i) {
        image.chnb().data()[i] = -3.f + 3.f * float(i % w) / float(w);
        image.chne().data()[i] = 0.1f;
        image.chnf().data()[i] = -0.1f;
    }
    qel::_config_params params;
    params.set_wstring("format", L"qoz");
    std::ostringstream out;
    qel::io::write_output(image, out, params, qel::dummy_task_controller);
    return QByteArray::fromStdString(out.str());
}

/// Plants the facts a camera writes into a JPEG for `source`: the capture time, an exposure time
/// of 1/100 s, and an EXIF thumbnail of `picture` fitted into 160 × 120.
inline void plantShot(const QString& source, const QString& dateTimeOriginal, const QImage& picture)
{
    const QImage small = picture.scaled(160, 120, Qt::KeepAspectRatio, Qt::SmoothTransformation)
                             .convertToFormat(QImage::Format_RGB888);
    auto bitmapMeta = std::make_unique<qel::image::_bitmap_image_meta>(
        small.width(), small.height(), qel::color::_colorspace_sRGB::create(true));
    qel::image::_bitmap_image_uint8 bitmap(std::move(bitmapMeta));
    for (int y = 0; y < small.height(); ++y)
        std::memcpy(
            bitmap.data() + std::size_t(y) * small.width() * 3, small.constScanLine(y), std::size_t(small.width()) * 3);
    qel::image::_internal_image_meta meta(picture.width(), picture.height(), -30.f);
    auto& exif = meta.external_blocks()["EXIF"];
    exif.set("DateTimeOriginal", qel::image::make_string_tag(dateTimeOriginal.toStdWString()));
    exif.set("ExposureTime", qel::image::make_rational_tag({ 1, 100 }));
    meta.set("Thumbnail", qel::image::make_object_tag(bitmap));
    plantMeta(source, meta, "jpeg");
}

/// What makeMixedFolder wrote: every file, and the ones a browser lists.
struct MixedFolder {
    QStringList jpegs; ///< bracket one (3 frames, 1 s apart), then bracket two (2 frames)
    QStringList tiffs;
    QStringList dngs;
    QString qoz;
    QString jpegNamedQoz; ///< a JPEG picture named ".qoz"
    QString qozNamedTif; ///< a Qoz file named ".tif"
    QStringList unlisted; ///< a text file and a bitmap
};

/// Fills `folder` (which must exist) with the mixed files. `dngSource`: the folder of the camera
/// bracket fixture (copied: folder searches skip symbolic links); empty leaves the DNGs out.
/// Needs the core started.
inline MixedFolder makeMixedFolder(const QString& folder, const QString& dngSource)
{
    MixedFolder made;
    const QDir dir(folder);
    const struct {
        const char* name;
        const char* time;
        double exposure;
    } frames[] = {
        { "bracket_a_1.jpg", "2012:05:01 10:00:00", 0.1 },
        { "bracket_a_2.jpg", "2012:05:01 10:00:01", 0.45 },
        { "bracket_a_3.jpg", "2012:05:01 10:00:02", 0.9 },
        { "bracket_b_1.jpg", "2012:05:01 11:30:00", 0.2 },
        { "bracket_b_2.jpg", "2012:05:01 11:30:01", 0.7 },
    };
    for (const auto& f : frames) {
        const QString path = dir.filePath(QString::fromLatin1(f.name));
        const QImage picture = landscape(300, 200, f.exposure);
        picture.save(path, "JPEG", 90);
        plantShot(path, QString::fromLatin1(f.time), picture);
        made.jpegs += path;
    }
    for (const char* name : { "harbour.tif", "street.tif" }) {
        const QString path = dir.filePath(QString::fromLatin1(name));
        const QImage picture = landscape(240, 160, 0.5, name[0] == 'h' ? QColor(90, 160, 190) : QColor(170, 110, 150))
                                   .convertToFormat(QImage::Format_RGB888);
        writeTiff(path, { 240, 160 }, [&](int x, int y, int c) {
            const QRgb rgb = picture.pixel(x, y);
            return double(c == 0 ? qRed(rgb) : c == 1 ? qGreen(rgb) : qBlue(rgb));
        });
        made.tiffs += path;
    }
    if (!dngSource.isEmpty())
        for (const char* name : { "sample1.dng", "sample2.dng", "sample3.dng" }) {
            const QString path = dir.filePath(QString::fromLatin1(name));
            QFile::copy(QDir(dngSource).filePath(QString::fromLatin1(name)), path);
            made.dngs += path;
        }
    made.qoz = dir.filePath(QStringLiteral("merged.qoz"));
    writeFile(made.qoz, qozFileBytes(300, 200));
    made.jpegNamedQoz = dir.filePath(QStringLiteral("renamed_jpeg.qoz"));
    const QImage renamed = landscape(300, 200, 0.6, QColor(200, 120, 80));
    renamed.save(made.jpegNamedQoz, "JPEG", 90);
    plantShot(made.jpegNamedQoz, QStringLiteral("2012:05:01 12:00:00"), renamed);
    made.qozNamedTif = dir.filePath(QStringLiteral("renamed_qoz.tif"));
    writeFile(made.qozNamedTif, qozFileBytes(300, 200));
    made.unlisted += dir.filePath(QStringLiteral("notes.txt"));
    writeFile(made.unlisted.last(), "shot list\n");
    made.unlisted += dir.filePath(QStringLiteral("scan.bmp"));
    landscape(64, 48, 0.5).save(made.unlisted.last(), "BMP");
    return made;
}

} // namespace browser_test
