#include "documents/bitmap_clibpoard.h"

#include "display/image_converter.h"

#include "cmss/converter.h"
#include "color/colorspace.h"
#include "image/internal_image.h"
#include "io/input_limits.h"
#include "runtime/buffer.h"
#include "runtime/nvterror.h"
#include "runtime/task_controller.h"

#include <QColorSpace>

#include <cstdint>
#include <exception>
#include <stdexcept>
#include <string>

namespace {

/// The picture's own RGB profile, as its file embedded it; null when it has none the core can use
/// for three channels (its pixels are then taken as the caller's default says).
std::unique_ptr<qel::color::_colorspace> ownProfile(const QImage& image)
{
    if (!image.colorSpace().isValid())
        return nullptr;
    const QByteArray bytes = image.colorSpace().iccProfile();
    if (bytes.isEmpty())
        return nullptr;
    try {
        auto profile = qel::color::_colorspace_ICC::create(std::string(bytes.constData(), bytes.size()));
        if (profile->datacount() != 3)
            return nullptr;
        return profile;
    } catch (const std::exception&) {
        return nullptr;
    }
}

} // namespace

BitmapClibpoard::BitmapClibpoard(std::unique_ptr<qel::image::_bitmap_image_meta> meta, const QImage& image)
    : qel::image::_generic_image(std::move(meta), qel::image::k_kind_bitmap)
    // Rows are read as four bytes B, G, R, X per pixel: every other layout is converted first.
    , image_(image.format() == QImage::Format_RGB32 ? image : image.convertToFormat(QImage::Format_RGB32))
{
    if (get_meta().get_width() != image_.width() || get_meta().get_height() != image_.height())
        throw qel::_nvterror_logic("Assertion 'the meta has the size of the clipboard image'", "", "", 0);
}

BitmapClibpoard::~BitmapClibpoard() = default;

void BitmapClibpoard::read_scan(int y, int x, int n, qel::_buffer<float>& buffer) const
{
    const int width = image_.width();
    if (y < 0 || y >= image_.height() || x < 0 || n < 0 || x > width || n > width - x)
        throw std::out_of_range("in BitmapClibpoard::read_scan");
    // A 32-bit pixel is the word 0xffRRGGBB whatever the byte order of the machine.
    const auto* row = reinterpret_cast<const std::uint32_t*>(image_.constScanLine(y)) + x;
    float* out = buffer.data();
    constexpr float scale = 0.003921569f; // 1 / 255 in single precision
    for (int i = 0; i < n; ++i) {
        const std::uint32_t pixel = row[i];
        out[3 * i] = static_cast<float>((pixel >> 16) & 0xffu) * scale;
        out[3 * i + 1] = static_cast<float>((pixel >> 8) & 0xffu) * scale;
        out[3 * i + 2] = static_cast<float>(pixel & 0xffu) * scale;
    }
}

std::unique_ptr<qel::image::_internal_image> BitmapClibpoard::toWorkingImage(const QImage& image, bool sRGB)
{
    const std::int64_t pixels = static_cast<std::int64_t>(image.width()) * image.height();
    if (image.isNull() || pixels <= 0 || pixels > qel::io::k_max_pixels)
        throw qel::_nvterror_runtime("Clipboard image size " + std::to_string(image.width()) + " x "
                + std::to_string(image.height()) + " is not supported",
            "", "", 0);
    std::unique_ptr<qel::color::_colorspace> colorspace = ownProfile(image);
    if (!colorspace && sRGB)
        colorspace = qel::color::_colorspace_sRGB::create(true);
    else if (!colorspace)
        colorspace = qel::color::_colorspace_ICC::create(ImageConverter::readSystemProfileData());
    auto meta = std::make_unique<qel::image::_bitmap_image_meta>(image.width(), image.height(), std::move(colorspace));
    const BitmapClibpoard source(std::move(meta), image);
    auto working = qel::image::create_internal_image(source);
    qel::cmss::convert(source, *working, qel::dummy_task_controller, qel::_config_params());
    return working;
}
