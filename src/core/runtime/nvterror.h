#pragma once
// The exception family of the core library. Every failure of the library is
// thrown as one of these (besides std::bad_alloc); the kind tells the caller
// how to react.

#include <exception>
#include <string>

namespace qel {

template <class Char> class _mformat;

/// Root of the family: a user-visible message, an optional detail and the
/// location ("file, line") where it was raised. Immutable once built.
class _nvterror : public std::exception {
public:
    /// Builds the exception; the location text is composed once, here.
    _nvterror(const std::string& message, const std::string& detail, const std::string& file, int line);
    ~_nvterror() override;

    /// The message shown to the user.
    const char* what() const noexcept override;
    /// The detail text; an empty text when none was given, never null.
    virtual const char* detail() const noexcept;
    /// "file, line" of the raising statement.
    virtual const char* location() const noexcept;

private:
    std::string message_;
    std::string location_;
    std::string detail_;
};

/// An operation that cannot be completed on the given data.
class _nvterror_runtime : public _nvterror {
public:
    using _nvterror::_nvterror;
};

/// A value that cannot be parsed or is not allowed.
class _nvterror_bad_argument : public _nvterror_runtime {
public:
    using _nvterror_runtime::_nvterror_runtime;
};

/// A failed internal check, a duplicate registration or a senseless request.
class _nvterror_logic : public _nvterror {
public:
    using _nvterror::_nvterror;
};

/// The user stopped the operation; not a failure.
class _nvterror_cancelled : public _nvterror {
public:
    using _nvterror::_nvterror;
};

/// A function this build does not provide.
class _nvterror_not_implemented : public _nvterror {
public:
    using _nvterror::_nvterror;
};

/// Composes the location text of an exception: "<file>, <line>".
std::string compose_location(const std::string& file, int line);

// Throwing helpers. None of them returns; file and line are the raising statement's.
[[noreturn]] void throw_logic_error(const char* file, int line, const char* message);
[[noreturn]] void throw_logic_error(const char* file, int line, const std::string& message);
[[noreturn]] void throw_logic_error(const char* file, int line, const _mformat<char>& message);
[[noreturn]] void throw_assertion(const char* file, int line, const char* message, const char* detail);
[[noreturn]] void throw_runtime_error(const char* file, int line, const char* message);
[[noreturn]] void throw_runtime_error(const char* file, int line, const std::string& message);
[[noreturn]] void throw_runtime_error(const char* file, int line, const _mformat<char>& message);
[[noreturn]] void throw_bad_argument(const char* file, int line, const std::string& message);
[[noreturn]] void throw_bad_argument(const char* file, int line, const std::string& message, const std::string& detail);
[[noreturn]] void throw_not_implemented(const char* file, int line, const char* message);
[[noreturn]] void throw_cancelled_at(const char* file, int line, const char* message);
/// Throws _nvterror_cancelled("Cancelled by user"), what a task controller raises on a stop request.
[[noreturn]] void throw_cancelled();

} // namespace qel

/// The source path as the build names it (relative to the source tree).
#define QEL_FILE __FILE__

/// An internal check that stays active in every build: throws
/// _nvterror_logic("Assertion '<cond>'") when the condition is false.
#define QEL_ASSERT(cond)                                                                                               \
    do {                                                                                                               \
        if (!(cond))                                                                                                   \
            ::qel::throw_assertion(QEL_FILE, __LINE__, "Assertion '" #cond "'", "");                                   \
    } while (false)

#define QEL_THROW_RUNTIME(msg) ::qel::throw_runtime_error(QEL_FILE, __LINE__, msg)
#define QEL_THROW_LOGIC(msg) ::qel::throw_logic_error(QEL_FILE, __LINE__, msg)
#define QEL_THROW_BAD_ARGUMENT(...) ::qel::throw_bad_argument(QEL_FILE, __LINE__, __VA_ARGS__)
