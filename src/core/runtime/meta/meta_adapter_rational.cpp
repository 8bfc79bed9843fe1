/*
 * Converts fractions to tag text such as "3/4\t" and back. The writer prints numerator and
 * denominator as given, without reducing them, so 6/8 stays 6/8. The reader hands each value to
 * parse_rational, whose refusal becomes the incorrect data error. Type, size and locale are
 * handled by the shared detail functions.
 */
#include "runtime/meta/meta_adapter.h"
#include "runtime/meta/meta_adapter_detail.h"

namespace qel::image {

namespace {

const detail::number_errors k_errors = {
    "Metadata I/O error: tag is not of rational type",
    "Metadata I/O error: incorrect size of rational tag",
    "Metadata I/O error: incorrect data of rational tag",
};

// "num/den": the slash must follow the numerator at once ("3 /4" is refused); the
// denominator's extraction skips blanks ("3/ 4" reads as 3/4) and must not give 0.
bool parse_rational(std::istream& in, _meta_rational& v)
{
    std::int32_t num = 0;
    std::uint32_t den = 0;
    // This extraction skips leading blanks, including the TAB that ends the previous value.
    if (!(in >> num))
        return false;
    // Text that ends after the numerator fails here as well, since peek then returns end of file.
    if (in.peek() != '/')
        return false;
    in.get();
    // Unsigned extraction would wrap a negative denominator to a huge one.
    if ((in >> std::ws).peek() == '-')
        return false;
    if (!(in >> den) || den == 0)
        return false;
    // The result is assigned only once both parts are accepted, so a refused text leaves v
    // unchanged.
    v.numerator = num;
    v.denominator = den;
    return true;
}

class _write_rational : public _meta_tag_write_rational {
public:
    explicit _write_rational(_meta_tag& tag)
        : tag_(tag)
    {
    }
    void write(const _meta_rational& value) override { write(std::vector<_meta_rational> { value }); }
    void write(const std::vector<_meta_rational>& values) override
    {
        tag_.size() = values.size();
        // No blank is written inside a fraction, so each one counts as a single field when a
        // sequence read compares the size with the text.
        tag_.value() = detail::write_values(
            values, [](std::ostream& out, const _meta_rational& v) { out << v.numerator << '/' << v.denominator; });
    }

private:
    _meta_tag& tag_;
};

class _read_rational : public _meta_tag_read_rational {
public:
    explicit _read_rational(const _meta_tag& tag)
        : tag_(tag)
    {
    }
    _meta_rational read() const override
    {
        return detail::read_values<_meta_rational>(
            tag_, k_meta_type_rational, k_errors, { QEL_FILE, __LINE__ }, false, {}, parse_rational)[0];
    }
    std::vector<_meta_rational> read_vector() const override
    {
        // The field count is only an upper bound: "3/ 4" has two fields but one value. With size 2
        // it passes that first check, then fails with the size error when the text runs out before
        // the second value.
        return detail::read_values<_meta_rational>(
            tag_, k_meta_type_rational, k_errors, { QEL_FILE, __LINE__ }, true, {}, parse_rational);
    }

private:
    const _meta_tag& tag_;
};

_meta_tag empty_rational_tag()
{
    return _meta_tag(k_meta_type_rational, 0, "");
}

} // namespace

_meta_tag make_rational_tag(const _meta_rational& value)
{
    _meta_tag tag = empty_rational_tag();
    _write_rational(tag).write(value);
    return tag;
}

_meta_tag make_rational_vector_tag(const std::vector<_meta_rational>& values)
{
    _meta_tag tag = empty_rational_tag();
    _write_rational(tag).write(values);
    return tag;
}

_meta_rational read_rational_tag(const _meta_tag& tag)
{
    return _read_rational(tag).read();
}

std::vector<_meta_rational> read_rational_vector_tag(const _meta_tag& tag)
{
    return _read_rational(tag).read_vector();
}

} // namespace qel::image
