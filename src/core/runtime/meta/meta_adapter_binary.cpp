/*
 * Stores raw bytes and serialised objects as Base64 text in a meta tag and decodes them again. The
 * make functions start from a tag of size 0, which a short-lived adapter then fills through a
 * reference. The read functions check the tag's type before they decode. For objects they stop at
 * the bytes, which _meta_tag_read_object passes to T::deserialise.
 */
#include "runtime/base64.h"
#include "runtime/meta/meta_adapter.h"
#include "runtime/meta/meta_adapter_detail.h"

namespace qel::image {

namespace {

class _write_binary : public _meta_tag_write_binary {
public:
    explicit _write_binary(_meta_tag& tag)
        : tag_(tag)
    {
    }
    void write(const std::string& bytes) override
    {
        // One block counts as one value, whatever its length; empty input also gives size 1.
        tag_.size() = 1;
        tag_.value() = utils::base64_encode(bytes);
    }

private:
    _meta_tag& tag_;
};

class _read_binary : public _meta_tag_read_binary {
public:
    explicit _read_binary(const _meta_tag& tag)
        : tag_(tag)
    {
    }
    std::string read() const override
    {
        // The size is not checked: a binary tag always holds one block.
        if (tag_.type() != k_meta_type_binary)
            detail::throw_translated({ QEL_FILE, __LINE__ }, "Metadata I/O error: tag is not of binary type");
        return utils::base64_decode(tag_.value());
    }

private:
    const _meta_tag& tag_;
};

class _write_object : public _meta_tag_write_object {
public:
    explicit _write_object(_meta_tag& tag)
        : tag_(tag)
    {
    }
    void write(const _serializable& object) override
    {
        // The format name becomes part of the type: rgb24 gives "meta::type::object::rgb24". This
        // replaces the bare type that make_object_tag starts with.
        tag_.type() = std::string(k_meta_type_object) + "::" + object.format_name();
        tag_.size() = 1;
        tag_.value() = utils::base64_encode(object.serialise());
    }

private:
    _meta_tag& tag_;
};

} // namespace

_meta_tag make_binary_tag(const std::string& bytes)
{
    _meta_tag tag(k_meta_type_binary, 0, "");
    _write_binary(tag).write(bytes);
    return tag;
}

std::string read_binary_tag(const _meta_tag& tag)
{
    return _read_binary(tag).read();
}

_meta_tag make_object_tag(const _serializable& object)
{
    _meta_tag tag(k_meta_type_object, 0, "");
    _write_object(tag).write(object);
    return tag;
}

std::string object_tag_bytes(const _meta_tag& tag)
{
    // Any format name is accepted here; the class built from the bytes checks them.
    const std::string prefix = std::string(k_meta_type_object) + "::";
    // The prefix includes the final "::", so the bare object type without a format name is refused
    // too.
    if (tag.type().compare(0, prefix.size(), prefix) != 0)
        throw_logic_error(QEL_FILE, __LINE__, "Invalid tag passed to _meta_tag_read_object");
    return utils::base64_decode(tag.value());
}

} // namespace qel::image
