/*
 * Converts 32-bit integers to tab-terminated tag text and back. A single value is written as a
 * sequence of one, so both forms share one text layout. Reading either form first checks the type
 * and refuses size 0; a sequence read also compares the size with the fields in the text.
 */
#include "runtime/meta/meta_adapter.h"
#include "runtime/meta/meta_adapter_detail.h"

namespace qel::image {

namespace {

const detail::number_errors k_errors = {
    "Metadata I/O error: tag is not of integer type",
    "Metadata I/O error: incorrect size of integer tag",
    "Metadata I/O error: incorrect data of integer tag",
};

bool parse_int(std::istream& in, std::int32_t& v)
{
    // A number outside the 32-bit range, such as 2147483648, also fails the extraction and ends as
    // the incorrect data error.
    return static_cast<bool>(in >> v);
}

class _write_int : public _meta_tag_write_int {
public:
    explicit _write_int(_meta_tag& tag)
        : tag_(tag)
    {
    }
    void write(std::int32_t value) override { write(std::vector<std::int32_t> { value }); }
    void write(const std::vector<std::int32_t>& values) override
    {
        // An empty vector leaves size 0 and empty text, a tag that both readers refuse with the
        // size error.
        tag_.size() = values.size();
        tag_.value() = detail::write_values(values, [](std::ostream& out, std::int32_t v) { out << v; });
    }

private:
    _meta_tag& tag_;
};

class _read_int : public _meta_tag_read_int {
public:
    explicit _read_int(const _meta_tag& tag)
        : tag_(tag)
    {
    }
    std::int32_t read() const override
    {
        return detail::read_values<std::int32_t>(
            tag_, k_meta_type_integer, k_errors, { QEL_FILE, __LINE__ }, false, 0, parse_int)[0];
    }
    std::vector<std::int32_t> read_vector() const override
    {
        // The tag's size decides how many values are returned: for "1\t2\t3\t", size 2 gives 1 and
        // 2, while size 4 fails with the size error before the vector is allocated.
        return detail::read_values<std::int32_t>(
            tag_, k_meta_type_integer, k_errors, { QEL_FILE, __LINE__ }, true, 0, parse_int);
    }

private:
    const _meta_tag& tag_;
};

_meta_tag empty_int_tag()
{
    return _meta_tag(k_meta_type_integer, 0, "");
}

} // namespace

_meta_tag make_int_tag(std::int32_t value)
{
    _meta_tag tag = empty_int_tag();
    _write_int(tag).write(value);
    return tag;
}

_meta_tag make_int_vector_tag(const std::vector<std::int32_t>& values)
{
    _meta_tag tag = empty_int_tag();
    _write_int(tag).write(values);
    return tag;
}

std::int32_t read_int_tag(const _meta_tag& tag)
{
    return _read_int(tag).read();
}

std::vector<std::int32_t> read_int_vector_tag(const _meta_tag& tag)
{
    return _read_int(tag).read_vector();
}

} // namespace qel::image
