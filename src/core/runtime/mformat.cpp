/*
 * Splits a template once into literal pieces, placeholder numbers and placeholder texts, then
 * replaces those texts as values are bound. Each placeholder sits between two pieces, which lets
 * str() join both lists alternately. Bound values are not parsed, so braces or quotes inside them
 * come out unchanged.
 */
#include "runtime/mformat.h"

#include "runtime/nvterror.h"

#include <limits>

namespace qel {

namespace {

// Location reported by every template error, whichever code built the formatter.
constexpr char k_template_error_file[] = "src/qellib/qellib/utils/mformat";
constexpr int k_template_error_line = 30;

[[noreturn]] void template_error(const std::string& what)
{
    // The plain string overload keeps this message away from the template parser, which could fail
    // on it again.
    throw_runtime_error(k_template_error_file, k_template_error_line, "Template error: " + what);
}

template <class Char> std::uint64_t parse_index(const std::basic_string<Char>& digits)
{
    // Saturates instead of wrapping: a number that large can never be bound, so the
    // placeholder simply keeps its own text.
    constexpr std::uint64_t max = std::numeric_limits<std::uint64_t>::max();
    std::uint64_t value = 0;
    for (Char c : digits) {
        const auto digit = static_cast<std::uint64_t>(c - Char('0'));
        // Tests before multiplying: 1844674407370955161 followed by 5 gives exactly the maximum,
        // while followed by 6 it would overflow, so the maximum is returned.
        if (value > (max - digit) / 10)
            return max;
        value = value * 10 + digit;
    }
    return value;
}

} // namespace

template <class Char> _mformat<Char>::_mformat(const string_type& templ)
{
    parse(templ);
}

template <class Char> _mformat<Char>::_mformat(const Char* templ)
{
    parse(templ ? string_type(templ) : string_type());
}

template <class Char> void _mformat<Char>::parse(const string_type& templ)
{
    enum class state { normal, after_quote, quoted, placeholder };
    state st = state::normal;
    string_type piece;
    string_type run;
    string_type digits;

    for (std::size_t pos = 0; pos < templ.size(); ++pos) {
        const Char c = templ[pos];
        switch (st) {
        case state::normal:
            if (c == Char('\'')) {
                st = state::after_quote;
            } else if (c == Char('{')) {
                // Closes the literal before the placeholder, even an empty one, to keep the two
                // lists alternating; piece then collects the placeholder's own text.
                pieces_.push_back(std::move(piece));
                piece.assign(1, c);
                digits.clear();
                st = state::placeholder;
            } else {
                piece += c;
            }
            break;
        case state::after_quote:
            if (c == Char('\'')) {
                piece += c;
                st = state::normal;
            } else {
                // The character opens a quoted run; handle it again in that state.
                run.clear();
                st = state::quoted;
                // The loop's increment lands on this character again, so a brace right after the
                // quote joins the run instead of opening a placeholder.
                --pos;
            }
            break;
        case state::quoted:
            if (c == Char('\'')) {
                piece += run;
                st = state::normal;
            } else {
                run += c;
            }
            break;
        case state::placeholder:
            piece += c;
            if (c >= Char('0') && c <= Char('9')) {
                digits += c;
                break;
            }
            if (c != Char('}'))
                template_error("illegal argument index at " + std::to_string(pos));
            if (digits.empty())
                template_error("empty argument at " + std::to_string(pos));
            indices_.push_back(parse_index(digits));
            // The placeholder's own text is its first argument, so {1} shows as written until a
            // second value is bound.
            arguments_.push_back(std::move(piece));
            piece.clear();
            st = state::normal;
            break;
        }
    }

    switch (st) {
    case state::normal:
        break;
    case state::after_quote:
        // A lone quote that ends the template is kept as a quote.
        piece += Char('\'');
        break;
    case state::quoted:
        // An unclosed quoted run extends to the end of the template; only its opening quote is
        // dropped.
        piece += run;
        break;
    case state::placeholder:
        template_error("unfinished argument index");
    }
    pieces_.push_back(std::move(piece));
}

template <class Char> void _mformat<Char>::bind_text(const string_type& text)
{
    for (std::size_t i = 0; i < indices_.size(); ++i) {
        // Matches by binding order, not by position: {1}-{0} bound to a, then b, gives b-a.
        if (indices_[i] == bound_)
            arguments_[i] = text;
    }
    ++bound_;
}

template <class Char> typename _mformat<Char>::string_type _mformat<Char>::str() const
{
    string_type result = pieces_.front();
    for (std::size_t i = 0; i < arguments_.size(); ++i) {
        result += arguments_[i];
        result += pieces_[i + 1];
    }
    return result;
}

// The member bodies above are visible only here, so these two instantiations are what other
// sources link against.
template class _mformat<char>;
template class _mformat<wchar_t>;

// The throwing helpers that take a formatter: its composed text is the message.
void throw_logic_error(const char* file, int line, const _mformat<char>& message)
{
    throw _nvterror_logic(message.str(), "", file, line);
}

void throw_runtime_error(const char* file, int line, const _mformat<char>& message)
{
    throw _nvterror_runtime(message.str(), "", file, line);
}

} // namespace qel
