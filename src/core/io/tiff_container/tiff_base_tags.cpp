/*
 * Copies descriptive texts, the software name and the resolution from an image meta into a TIFF
 * IFD. Three helpers each look up one value and return false, leaving the caller's variable as it
 * was, when the value is missing or unusable. write_tiff_base_tags relies on that by filling the
 * resolution variables with defaults first. The block's values and then the meta's DPI may replace
 * them, and only the final result is stored.
 */
#include "io/tiff_container/tiff_base_tags.h"

#include "io/tiff_container/tiff_meta.h"
#include "io/tiff_container/tiff_tag_ids.h"
#include "runtime/meta/generic_image_meta.h"
#include "runtime/meta/meta_adapter.h"
#include "runtime/process_values.h"

#include <cmath>
#include <cstdint>
#include <exception>
#include <limits>
#include <memory>
#include <string>

namespace qel::io {

using namespace tiff::tag_ids;

namespace {

// The text tag `key` of the block as Latin-1 bytes; false when it is missing, not a
// text or not Latin-1.
bool block_text(const image::_meta_collection* block, const char* key, std::string& text) noexcept
{
    if (!block)
        return false;
    // The function is noexcept, so a std::exception from the lookup or the conversion has to be
    // caught here and turned into false.
    try {
        const auto found = block->find(key);
        if (found == block->end())
            return false;
        text = image::read_string_tag(found->second);
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

// A meta rational as an unsigned TIFF rational; false for a negative or oversized value.
bool block_rational(const image::_meta_collection* block, const char* key, tiff::_rational& value) noexcept
{
    if (!block)
        return false;
    try {
        const auto found = block->find(key);
        if (found == block->end())
            return false;
        const image::_meta_rational r = image::read_rational_tag(found->second);
        // tiff::_rational holds signed 32-bit parts, so a denominator above 2147483647 would not
        // fit.
        if (r.numerator < 0 || r.denominator > static_cast<std::uint32_t>(std::numeric_limits<std::int32_t>::max()))
            return false;
        value = tiff::_rational(r.numerator, static_cast<std::int32_t>(r.denominator));
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

// The meta's float "DPI" truncated to a whole number of dots per inch, when there is one.
bool meta_dpi(const image::_generic_image_meta& meta, std::int32_t& dpi) noexcept
{
    try {
        const auto found = meta.find("DPI");
        if (found == meta.end() || found->second.type() != image::k_meta_type_float)
            return false;
        const float value = image::read_float_tag(found->second);
        if (!std::isfinite(value) || value < 1.f)
            return false;
        // 299.9 becomes 299. 2147483520 is the largest float below 2^31 and casting anything
        // larger would overflow int32, so values from there up become 2147483647.
        dpi = value >= 2147483520.f ? std::numeric_limits<std::int32_t>::max() : static_cast<std::int32_t>(value);
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

} // namespace

void write_tiff_base_tags(tiff::_ifd& ifd, const image::_generic_image_meta& meta)
{
    // Null stands for a missing block; the helpers accept it, so the code below needs no separate
    // case.
    const auto found = meta.external_blocks().find(k_tiff_block);
    const image::_meta_collection* block = found == meta.external_blocks().end() ? nullptr : &found->second;

    static const struct {
        const char* key;
        std::uint32_t id;
    } texts[] = {
        { "DocumentName", k_tag_document_name },
        { "ImageDescription", k_tag_image_description },
        { "Make", k_tag_make },
        { "Model", k_tag_model },
        { "DateTime", k_tag_date_time },
        { "PageName", k_tag_page_name },
        { "Copyright", k_tag_copyright },
    };
    for (const auto& entry : texts) {
        std::string text;
        if (block_text(block, entry.key, text))
            ifd.add_ascii(entry.id, text);
    }
    ifd.add_ascii(k_tag_software, get_software_name());

    std::uint32_t unit = 2;
    tiff::_rational x(72, 1);
    tiff::_rational y(72, 1);
    std::string unit_text;
    if (block_text(block, "ResolutionUnit", unit_text)) {
        if (unit_text == "Non-absolute")
            unit = 1;
        else if (unit_text == "Centimeter")
            unit = 3;
    }
    // The results are ignored because a failed read leaves 72/1 in place. X and Y fall back
    // independently of each other and of the unit.
    block_rational(block, "XResolution", x);
    block_rational(block, "YResolution", y);
    std::int32_t dpi = 0;
    if (meta_dpi(meta, dpi)) {
        // The DPI counts per inch, so the block's unit has to go too: Centimeter with 118/1 and a
        // DPI of 300.7 ends as unit 2 and 300/1.
        unit = 2;
        x = tiff::_rational(dpi, 1);
        y = tiff::_rational(dpi, 1);
    }
    ifd.add_short(k_tag_resolution_unit, unit);
    ifd.add_rational(k_tag_x_resolution, x);
    ifd.add_rational(k_tag_y_resolution, y);
}

} // namespace qel::io
