/*
 * Builds tags and keeps them by name: set creates or overwrites an entry, while get only looks up
 * and throws for an absent name, so a failed read adds nothing.
 */
#include "runtime/meta/meta_tag.h"

#include "runtime/intl.h"
#include "runtime/mformat.h"
#include "runtime/nvterror.h"

namespace qel::image {

_meta_tag::_meta_tag()
    : type_(k_meta_type_unknown)
    , size_(0)
{
}

_meta_tag::_meta_tag(std::string type, std::uint64_t size, std::string value)
    : type_(std::move(type))
    , size_(size)
    , value_(std::move(value))
{
}

_meta_collection::~_meta_collection() = default;

void _meta_collection::set(const std::string& name, const _meta_tag& tag)
{
    (*this)[name] = tag;
}

const _meta_tag& _meta_collection::get(const std::string& name) const
{
    const auto it = find(name);
    if (it == end()) {
        // Doubled quotes in the template yield single ones, so the name DPI appears as 'DPI';
        // undoubled quotes would print {0} literally.
        const std::string templ
            = intl::safe_gettext(intl::k_domain_core, "Metadata error: non-existent meta tag ''{0}'' requested");
        throw_runtime_error(QEL_FILE, __LINE__, _mformat<char>(templ) % name);
    }
    return it->second;
}

} // namespace qel::image
