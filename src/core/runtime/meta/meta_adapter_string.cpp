/*
 * Turns text into string tags and back through short-lived adapters that hold only a reference to
 * the tag. Writing stores the wide text as UTF-8; both ways of reading go through the wide one, so
 * the type check sits in one place.
 */
#include "runtime/charconv.h"
#include "runtime/meta/meta_adapter.h"
#include "runtime/meta/meta_adapter_detail.h"

namespace qel::image {

namespace {

class _write_string : public _meta_tag_write_string {
public:
    explicit _write_string(_meta_tag& tag)
        : tag_(tag)
    {
    }
    void write(const std::wstring& value) override
    {
        // Set even for empty text, so a written empty string has size 1, unlike the size 0 that
        // make_string_tag starts with.
        tag_.size() = 1;
        tag_.value() = utils::wide_to_utf8(value);
    }

private:
    _meta_tag& tag_;
};

class _read_string : public _meta_tag_read_string {
public:
    explicit _read_string(const _meta_tag& tag)
        : tag_(tag)
    {
    }
    // The narrow result is Latin-1, not the UTF-8 bytes the tag stores.
    std::string read() const override { return utils::wide_to_latin1(read_wide()); }
    std::wstring read_wide() const override
    {
        // The size is not checked: a string tag always holds one text.
        if (tag_.type() != k_meta_type_string)
            detail::throw_translated({ QEL_FILE, __LINE__ }, "Metadata I/O error: tag is not of string type");
        return utils::utf8_to_wide(tag_.value());
    }

private:
    const _meta_tag& tag_;
};

} // namespace

_meta_tag make_string_tag(const std::wstring& value)
{
    _meta_tag tag(k_meta_type_string, 0, "");
    _write_string(tag).write(value);
    return tag;
}

std::string read_string_tag(const _meta_tag& tag)
{
    return _read_string(tag).read();
}

std::wstring read_wstring_tag(const _meta_tag& tag)
{
    return _read_string(tag).read_wide();
}

} // namespace qel::image
