/*
 * Converts floats to tab-terminated tag text and back. Writing goes through detail::write_values
 * and reading through detail::read_values, which do the locale, type and size handling; this code
 * supplies the type name, the error texts and the parsing of one number. The adapters only hold a
 * reference, so the tag must outlive them.
 */
#include "runtime/meta/meta_adapter.h"
#include "runtime/meta/meta_adapter_detail.h"

namespace qel::image {

namespace {

const detail::number_errors k_errors = {
    "Metadata I/O error: tag is not of floating point type",
    "Metadata I/O error: incorrect size of floating point tag",
    "Metadata I/O error: incorrect data in floating point tag",
};

bool parse_float(std::istream& in, float& v)
{
    // A failed extraction, such as text that is no number, gives false, which read_values reports
    // as incorrect data.
    return static_cast<bool>(in >> v);
}

class _write_float : public _meta_tag_write_float {
public:
    explicit _write_float(_meta_tag& tag)
        : tag_(tag)
    {
    }
    void write(float value) override { write(std::vector<float> { value }); }
    void write(const std::vector<float>& values) override
    {
        // The stream's default form: six significant digits, as %g chooses.
        tag_.size() = values.size();
        // Digits beyond the sixth are lost: 0.1234567 is stored as "0.123457" and reads back as
        // that.
        tag_.value() = detail::write_values(values, [](std::ostream& out, float v) { out << v; });
    }

private:
    _meta_tag& tag_;
};

class _read_float : public _meta_tag_read_float {
public:
    explicit _read_float(const _meta_tag& tag)
        : tag_(tag)
    {
    }
    float read() const override
    {
        // A scalar read parses one value and ignores the rest, so "0.5\t2\t" gives 0.5. Success
        // returns exactly one element, which makes the index 0 valid.
        return detail::read_values<float>(
            tag_, k_meta_type_float, k_errors, { QEL_FILE, __LINE__ }, false, 0.0f, parse_float)[0];
    }
    std::vector<float> read_vector() const override
    {
        return detail::read_values<float>(
            tag_, k_meta_type_float, k_errors, { QEL_FILE, __LINE__ }, true, 0.0f, parse_float);
    }

private:
    const _meta_tag& tag_;
};

_meta_tag empty_float_tag()
{
    return _meta_tag(k_meta_type_float, 0, "");
}

} // namespace

_meta_tag make_float_tag(float value)
{
    _meta_tag tag = empty_float_tag();
    _write_float(tag).write(value);
    return tag;
}

_meta_tag make_float_vector_tag(const std::vector<float>& values)
{
    _meta_tag tag = empty_float_tag();
    _write_float(tag).write(values);
    return tag;
}

float read_float_tag(const _meta_tag& tag)
{
    return _read_float(tag).read();
}

std::vector<float> read_float_vector_tag(const _meta_tag& tag)
{
    return _read_float(tag).read_vector();
}

} // namespace qel::image
