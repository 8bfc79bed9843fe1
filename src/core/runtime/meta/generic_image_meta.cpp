/*
 * Keeps an image's size as integer tags in its own tag collection, and the per-format blocks in a
 * separate map. The constructor writes both tags as text and the getters parse that text on each
 * call, so replacing a tag changes the reported size. The tone mark is one more integer tag, set
 * and tested by the two free functions.
 */
#include "runtime/meta/generic_image_meta.h"

#include "runtime/intl.h"
#include "runtime/meta/meta_adapter.h"
#include "runtime/meta/tone_applied.h"
#include "runtime/mformat.h"
#include "runtime/nvterror.h"

#include <exception>

namespace qel::image {

_generic_image_meta::_generic_image_meta(std::int32_t width, std::int32_t height)
{
    set("width", make_int_tag(width));
    set("height", make_int_tag(height));
}

_generic_image_meta::~_generic_image_meta() = default;

std::int32_t _generic_image_meta::get_width() const
{
    return read_int_tag(get("width"));
}

std::int32_t _generic_image_meta::get_height() const
{
    return read_int_tag(get("height"));
}

const _meta_collection& _generic_image_meta::external(const std::string& format) const
{
    const auto it = external_.find(format);
    if (it == external_.end()) {
        // A doubled quote in the template stands for one: EXIF gives "Metadata block 'EXIF' not
        // found".
        const std::string templ = intl::safe_gettext(intl::k_domain_core, "Metadata block ''{0}'' not found");
        throw_runtime_error(QEL_FILE, __LINE__, _mformat<char>(templ) % format);
    }
    return it->second;
}

void _generic_image_meta::copy_extra_to(_generic_image_meta& target) const
{
    for (const auto& [format, block] : external_)
        target.external_[format] = block;
    // A name missing here is skipped, so the target keeps its own value for it.
    for (const char* name : { "Thumbnail", "NVT::bnoise", "DPI" }) {
        const auto it = find(name);
        if (it != end())
            target.set(name, it->second);
    }
}

bool is_tone_applied(const _generic_image_meta& meta)
{
    const auto it = meta.find(k_tone_applied_tag);
    if (it == meta.end())
        return false;
    // A tag that cannot be read as an integer counts as not applied instead of passing the error
    // on.
    try {
        return read_int_tag(it->second) != 0;
    } catch (const std::exception&) {
        return false;
    }
}

void set_tone_applied(_generic_image_meta& meta)
{
    meta.set(k_tone_applied_tag, make_int_tag(1));
}

} // namespace qel::image
