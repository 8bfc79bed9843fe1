#include "image/logger_dumps.h"

#include "color/colorspace.h"
#include "image/bitmap_image.h"
#include "image/internal_dump.h"
#include "image/internal_image.h"
#include "runtime/buffer.h"
#include "runtime/mformat.h"
#include "runtime/nvterror.h"

#include <filesystem>
#include <fstream>
#include <string>

namespace qel::image {

namespace {

namespace logger = utils::logger;

// One PPM byte of a float sample: the value times 255, cut toward zero and capped at 255; values not
// above 0 give 0 and NaN gives 255.
unsigned char ppm_byte(float v)
{
    if (v != v)
        return 255;
    if (!(v > 0.f))
        return 0;
    const float s = v * 255.f;
    return s >= 255.f ? 255 : static_cast<unsigned char>(s);
}

// Binary PPM of a three-channel bitmap; a bitmap of any other channel count leaves the file empty.
void write_ppm(std::ostream& out, const _generic_image& image, const _bitmap_image_source& source)
{
    if (image.get_meta().get_colorspace().datacount() != 3)
        return;
    const int width = image.get_meta().get_width();
    const int height = image.get_meta().get_height();
    const std::string head = "P6\n" + std::to_string(width) + " " + std::to_string(height) + "\n255\n";
    out.write(head.data(), static_cast<std::streamsize>(head.size()));
    if (width <= 0 || height <= 0)
        return;
    _buffer<float> row(3 * width);
    _buffer<unsigned char> bytes(3 * width);
    for (int y = 0; y < height; ++y) {
        source.read_scan(y, 0, width, row);
        for (int i = 0; i < 3 * width; ++i)
            bytes.data()[i] = ppm_byte(row.data()[i]);
        out.write(reinterpret_cast<const char*>(bytes.data()), 3 * width);
    }
}

// Writes the dump file; false when it could not be written (the file is then removed).
bool write_dump(const std::string& path, const _generic_image& image, const _internal_image* working,
    const _bitmap_image_source* bitmap)
{
    bool ok = false;
    {
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        if (out) {
            try {
                if (working)
                    write_internal_dump(out, *working);
                else
                    write_ppm(out, image, *bitmap);
                out.close();
                ok = !out.fail();
            } catch (const _nvterror&) {
                // A dump that cannot be made (a swapped-out image, a failing disk) is a failed dump, never a
                // failed log call.
                ok = false;
            }
        }
    }
    if (!ok) {
        std::error_code ignored;
        std::filesystem::remove(path, ignored);
    }
    return ok;
}

} // namespace

logger::_image_fields describe_logged_image(const _generic_image& image, logger::_dump_state& dumps)
{
    logger::_image_fields fields;
    fields.width = std::to_string(image.get_meta().get_width());
    fields.height = std::to_string(image.get_meta().get_height());

    const auto* working = dynamic_cast<const _internal_image*>(&image);
    const auto* bitmap = working ? nullptr : dynamic_cast<const _bitmap_image_source*>(&image);
    std::string folder;
    int number = 0;
    if ((!working && !bitmap) || !dumps.reserve(folder, number))
        return fields;

    const std::string name = (_mformat<char>(working ? "{0}.bin" : "{0}.ppm") % number).str();
    const std::string path = (_mformat<char>("{0}/{1}") % folder % name).str();
    if (!write_dump(path, image, working, bitmap)) {
        dumps.disable();
        logger::log((_mformat<char>("Can''t write dump file {0}") % path).str());
        return fields;
    }
    fields.dump_name = name;
    return fields;
}

void install_logger_image_describer()
{
    logger::set_image_describer(&describe_logged_image);
}

} // namespace qel::image
