/*
 * Holds a strip entry's preset and icon pixels, and turns a rendered bitmap into the entry's icon
 * through a private copy.
 */
#include "presets/preset_list_widget_item.h"

#include "display/bitmap_image_rgb32.h"

#include <QIcon>
#include <QImage>
#include <QPixmap>

#include <cstring>

PresetListWidgetItem::PresetListWidgetItem(const QString& text)
    : QListWidgetItem(text)
{
}

PresetListWidgetItem::~PresetListWidgetItem() = default;

void PresetListWidgetItem::setIconBitmap(const QSharedPointer<BitmapImageRgb32>& bitmap)
{
    const unsigned char* data = BitmapImageRgb32::getData(bitmap.data());
    if (!data)
        return;
    const int width = bitmap->width();
    const int height = bitmap->height();
    if (width <= 0 || height <= 0)
        return;
    // Widened to size_t before multiplying, so the byte count of a large bitmap does not overflow
    // int. Rows are taken as tightly packed: 160 × 120 pixels give 76800 bytes, 640 a row.
    const size_t bytes = static_cast<size_t>(width) * static_cast<size_t>(height) * 4u;
    auto copy = std::make_unique<unsigned char[]>(bytes);
    std::memcpy(copy.get(), data, bytes);
    pixels_ = std::move(copy);
    // The QImage only wraps the copy; the pixmap made from it owns pixels of its own.
    const QImage image(pixels_.get(), width, height, width * 4, QImage::Format_RGB32);
    setIcon(QIcon(QPixmap::fromImage(image)));
}
