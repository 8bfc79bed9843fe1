#pragma once
// Shared text handling of the number adapters (integer, float, rational).

#include "runtime/intl.h"
#include "runtime/meta/meta_tag.h"
#include "runtime/nvterror.h"

#include <cstdint>
#include <locale>
#include <sstream>
#include <string>
#include <vector>

namespace qel::image::detail {

/// The three reader errors of one number kind (untranslated identifiers).
struct number_errors {
    const char* wrong_type;
    const char* bad_size;
    const char* bad_data;
};

/// Where the error is raised: the adapter's source file and line.
struct raise_site {
    const char* file;
    int line;
};

[[noreturn]] inline void throw_translated(const raise_site& at, const char* text)
{
    throw_runtime_error(at.file, at.line, intl::safe_gettext(intl::k_domain_core, text));
}

/// Number of blank-separated fields: an upper bound of the values a text holds.
inline std::uint64_t count_fields(const std::string& text)
{
    std::uint64_t n = 0;
    bool in_field = false;
    for (const char c : text) {
        const bool blank = c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
        if (!blank && !in_field)
            ++n;
        in_field = !blank;
    }
    return n;
}

/// Writes values each followed by a TAB, in the "C" number format whatever the
/// process locale. `put(stream, value)` renders one value.
template <class T, class Put> std::string write_values(const std::vector<T>& values, Put put)
{
    std::ostringstream out;
    out.imbue(std::locale::classic());
    for (const T& v : values) {
        put(out, v);
        out << '\t';
    }
    return out.str();
}

/// Checks the tag and parses `count` values from its text (the first value only for a
/// scalar read, `sequence` false). `parse(stream, value)` extracts one value and returns
/// false when no value could be read. A sequence whose size exceeds the values present
/// fails with the size error before anything of that size is allocated.
template <class T, class Parse>
std::vector<T> read_values(const _meta_tag& tag, const char* type, const number_errors& errors, const raise_site& at,
    bool sequence, const T& zero, Parse parse)
{
    if (tag.type() != type)
        throw_translated(at, errors.wrong_type);
    if (tag.size() == 0)
        throw_translated(at, errors.bad_size);
    const std::uint64_t count = sequence ? tag.size() : 1;
    if (sequence && count > count_fields(tag.value()))
        throw_translated(at, errors.bad_size);

    std::istringstream in(tag.value());
    in.imbue(std::locale::classic());
    std::vector<T> values(static_cast<std::size_t>(count), zero);
    for (T& v : values) {
        if (sequence) {
            in >> std::ws;
            if (in.eof())
                throw_translated(at, errors.bad_size);
        }
        if (!parse(in, v))
            throw_translated(at, errors.bad_data);
    }
    return values;
}

} // namespace qel::image::detail
