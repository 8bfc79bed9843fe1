#pragma once
// The message formatter: composes texts from a template with numbered
// placeholders "{0}", "{1}", ... and values bound one after the other with %.
//
//   qel::_mformat<char>("Can''t open file {0}: {1}") % name % reason
//
// Template syntax:
//   {n}        placeholder n (decimal digits); the n-th bound value fills every
//              placeholder numbered n, in any order, any number of times
//   ''         one single quote
//   '...'      text copied literally, braces included (the quotes are dropped)
//   }          a lone closing brace is ordinary text
// A placeholder whose number was never bound keeps its own text ("{1}"); a value
// bound after all numbers are used fills nothing.

#include <cstdint>
#include <sstream>
#include <string>
#include <type_traits>
#include <vector>

namespace qel {

/// Message formatter over narrow (`char`, UTF-8) or wide (`wchar_t`) text. A value:
/// `%` returns a new formatter and leaves the one it is applied to unchanged.
/// Not shared between threads.
template <class Char> class _mformat {
public:
    using string_type = std::basic_string<Char>;

    /// Parses the template. Throws _nvterror_runtime "Template error: ..." when it is
    /// malformed ("unfinished argument index", "illegal argument index at <pos>",
    /// "empty argument at <pos>"; pos is the zero-based index of the offending character).
    explicit _mformat(const string_type& templ);
    /// As above, from a C text (null is taken as an empty template).
    explicit _mformat(const Char* templ);

    /// Returns a copy with the next value bound. The value is rendered by a standard
    /// stream with default settings: integers in decimal, bool as 1 or 0, floating point
    /// with at most six significant digits, texts unchanged, pointers in hexadecimal.
    /// A null C text renders as an empty text.
    template <class T> _mformat operator%(const T& value) const
    {
        _mformat result(*this);
        result.bind_text(render(value));
        return result;
    }

    /// The composed text: pieces and placeholder texts in template order.
    string_type str() const;

    /// Number of values bound so far.
    std::uint64_t bound() const { return bound_; }

private:
    template <class T> static string_type render(const T& value)
    {
        using pointee = std::remove_cv_t<std::remove_pointer_t<std::decay_t<T>>>;
        static_assert(
            !std::is_pointer_v<std::decay_t<T>> || !(std::is_same_v<pointee, char> || std::is_same_v<pointee, wchar_t>)
                || std::is_same_v<pointee, Char>,
            "bind narrow text to the narrow formatter and wide text to the wide one");
        if constexpr (std::is_convertible_v<const T&, const Char*> && std::is_pointer_v<std::decay_t<T>>) {
            const Char* text = value;
            return text ? string_type(text) : string_type();
        } else {
            std::basic_ostringstream<Char> stream;
            stream << value;
            return stream.str();
        }
    }

    void parse(const string_type& templ);
    void bind_text(const string_type& text);

    std::vector<string_type> pieces_; ///< literal text around the placeholders; one more than placeholders
    std::vector<std::uint64_t> indices_; ///< number of each placeholder, in template order
    std::vector<string_type> arguments_; ///< text standing in each placeholder's place
    std::uint64_t bound_ = 0; ///< values bound so far
};

extern template class _mformat<char>;
extern template class _mformat<wchar_t>;

namespace utils {
using qel::_mformat;
} // namespace utils

} // namespace qel
