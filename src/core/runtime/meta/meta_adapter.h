#pragma once
// Typed adapters: the only code that writes or parses the text of a meta tag.
// Writers fill type, size and value from a typed value; readers check the tag and
// parse its text back. Call them through the free functions below.
//
// Text forms (each number is followed by one TAB):
//   integer   "-7\t", "1\t2\t3\t"          size = number of values
//   float     "0.5\t" (%g, six digits)      size = number of values
//   rational  "3/4\t" (signed/unsigned)     size = number of values
//   string    the wide text as UTF-8        size 1
//   binary    the bytes in Base64           size 1
//   object    Base64 of the object's bytes  size 1, type "meta::type::object::<format>"
//
// Reader errors are _nvterror_runtime with texts translated in "qel_core", for example
// "Metadata I/O error: tag is not of integer type", "... incorrect size of integer tag",
// "... incorrect data of integer tag". A sequence read also fails with the "incorrect
// size" error when the tag's size exceeds the values present in its text.

#include "runtime/meta/meta_tag.h"
#include "runtime/meta/serializable.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace qel::image {

/// A rational: signed numerator over unsigned denominator. Default 0/1.
struct _meta_rational {
    std::int32_t numerator = 0;
    std::uint32_t denominator = 1;

    friend bool operator==(const _meta_rational&, const _meta_rational&) = default;
};

// The adapter interfaces. Each has one private implementation over a tag reference,
// made on the stack for one call by the free functions.

class _meta_tag_write_int {
public:
    virtual ~_meta_tag_write_int() = default;
    virtual void write(std::int32_t value) = 0;
    virtual void write(const std::vector<std::int32_t>& values) = 0;
};

class _meta_tag_read_int {
public:
    virtual ~_meta_tag_read_int() = default;
    virtual std::int32_t read() const = 0;
    virtual std::vector<std::int32_t> read_vector() const = 0;
};

class _meta_tag_write_float {
public:
    virtual ~_meta_tag_write_float() = default;
    virtual void write(float value) = 0;
    virtual void write(const std::vector<float>& values) = 0;
};

class _meta_tag_read_float {
public:
    virtual ~_meta_tag_read_float() = default;
    virtual float read() const = 0;
    virtual std::vector<float> read_vector() const = 0;
};

class _meta_tag_write_rational {
public:
    virtual ~_meta_tag_write_rational() = default;
    virtual void write(const _meta_rational& value) = 0;
    virtual void write(const std::vector<_meta_rational>& values) = 0;
};

class _meta_tag_read_rational {
public:
    virtual ~_meta_tag_read_rational() = default;
    virtual _meta_rational read() const = 0;
    virtual std::vector<_meta_rational> read_vector() const = 0;
};

class _meta_tag_write_string {
public:
    virtual ~_meta_tag_write_string() = default;
    virtual void write(const std::wstring& value) = 0;
};

class _meta_tag_read_string {
public:
    virtual ~_meta_tag_read_string() = default;
    /// One byte per character (Latin-1).
    virtual std::string read() const = 0;
    virtual std::wstring read_wide() const = 0;
};

class _meta_tag_write_binary {
public:
    virtual ~_meta_tag_write_binary() = default;
    virtual void write(const std::string& bytes) = 0;
};

class _meta_tag_read_binary {
public:
    virtual ~_meta_tag_read_binary() = default;
    virtual std::string read() const = 0;
};

class _meta_tag_write_object {
public:
    virtual ~_meta_tag_write_object() = default;
    virtual void write(const _serializable& object) = 0;
};

/// Integer tag of one value (size 1).
_meta_tag make_int_tag(std::int32_t value);
/// Integer tag of a sequence (size = element count; empty gives size 0, empty value).
_meta_tag make_int_vector_tag(const std::vector<std::int32_t>& values);
/// The first value. Throws the integer errors.
std::int32_t read_int_tag(const _meta_tag& tag);
/// Exactly size() values. Throws the integer errors.
std::vector<std::int32_t> read_int_vector_tag(const _meta_tag& tag);

_meta_tag make_float_tag(float value);
_meta_tag make_float_vector_tag(const std::vector<float>& values);
/// The first value. Throws the floating point errors.
float read_float_tag(const _meta_tag& tag);
/// Exactly size() values. Throws the floating point errors.
std::vector<float> read_float_vector_tag(const _meta_tag& tag);

_meta_tag make_rational_tag(const _meta_rational& value);
_meta_tag make_rational_vector_tag(const std::vector<_meta_rational>& values);
/// The first value; the "/" must follow the numerator at once, the denominator must
/// not be 0. Throws the rational errors.
_meta_rational read_rational_tag(const _meta_tag& tag);
/// Exactly size() values, as read_rational_tag().
std::vector<_meta_rational> read_rational_vector_tag(const _meta_tag& tag);

/// String tag: the text as UTF-8.
_meta_tag make_string_tag(const std::wstring& value);
/// The text narrowed to one byte per character; throws "Incorrect Latin1 character"
/// above U+00FF, the UTF-8 errors for a damaged value.
std::string read_string_tag(const _meta_tag& tag);
/// The text; throws the UTF-8 errors for a damaged value.
std::wstring read_wstring_tag(const _meta_tag& tag);

/// Binary tag: the bytes in Base64.
_meta_tag make_binary_tag(const std::string& bytes);
/// The bytes; throws the Base64 errors for a damaged value.
std::string read_binary_tag(const _meta_tag& tag);

/// Object tag: type "meta::type::object::<format_name>", the serialised bytes in Base64.
_meta_tag make_object_tag(const _serializable& object);

/// Checks that `tag` is an object tag (type "meta::type::object::..."; the format name
/// is not compared) and returns its decoded bytes. Throws _nvterror_logic
/// "Invalid tag passed to _meta_tag_read_object", or the Base64 errors.
std::string object_tag_bytes(const _meta_tag& tag);

/// Reads an object tag back into a new object of class T, which the caller owns.
/// T provides `static std::unique_ptr<T> deserialise(const std::string& bytes)`;
/// its errors pass through.
template <class T> class _meta_tag_read_object {
public:
    explicit _meta_tag_read_object(const _meta_tag& tag)
        : tag_(tag)
    {
    }
    virtual ~_meta_tag_read_object() = default;
    virtual std::unique_ptr<T> read() const { return T::deserialise(object_tag_bytes(tag_)); }

private:
    const _meta_tag& tag_;
};

} // namespace qel::image
