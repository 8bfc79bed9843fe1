#pragma once
// Parameter sets: the options that travel through the system (file open and
// save, transformations, presets, editing operations).
//
// A parameter set maps narrow keys to wide text values. Typed values are kept
// as text and converted on every read and write:
//   boolean  written "true"/"false"; read: exactly "true" or "yes", "false" or "no"
//   integer  decimal
//   float    general notation with 10 significant digits (0.1f -> "0.1000000015")
//   pointer  lower-case hex without "0x" and without leading zeros
// A number must fill the whole value: leading blanks are allowed, anything
// after the number (a blank included) makes the value unparsable.
//
// Keys of one driver or transformation carry its name and a dot as prefix
// ("jpeg.quality", "resize.width"); subset() cuts them out.
//
// Pointer values are object addresses of this process. They are only
// meaningful inside it: a pointer is read back only when set_pointer() wrote
// that address in this process (null is always accepted), so hex text that came
// from a file never becomes an address.

#include <map>
#include <string>

namespace qel {

/// Parses a boolean: exactly "true" or "yes" (true), "false" or "no" (false).
/// Throws _nvterror_bad_argument "Not a boolean value" otherwise.
bool parse_bool(const std::wstring& text);
/// Parses a signed 32-bit decimal integer that fills the text (leading blanks allowed).
/// Throws _nvterror_bad_argument "Not an integer value" otherwise.
int parse_int(const std::wstring& text);
/// Parses a 32-bit float that fills the text (leading blanks allowed).
/// Throws _nvterror_bad_argument "Not a floating point value" otherwise.
float parse_float(const std::wstring& text);
/// Parses a pointer written as hex digits that fill the text (leading blanks allowed) whose
/// address set_pointer() has handed out in this process, or null.
/// Throws _nvterror_bad_argument "Not a pointer value" otherwise.
void* parse_pointer(const std::wstring& text);

/// An ordered map from key (narrow text, byte-wise order, case-sensitive) to value
/// (wide text), with typed reads and writes. A value type without a lock: owned by
/// one thread at a time, copied when handed to another. Iteration, range insert
/// (existing keys kept), erase, clear and equality are those of the map.
class _config_params : public std::map<std::string, std::wstring> {
public:
    using base_type = std::map<std::string, std::wstring>;
    using base_type::map;

    // Writing: each inserts the key or overwrites its value.

    /// Stores the text unchanged.
    void set_wstring(const std::string& key, const std::wstring& value);
    /// Stores "true" or "false".
    void set_bool(const std::string& key, bool value);
    /// Stores the decimal text.
    void set_int(const std::string& key, int value);
    /// Stores the general form with 10 significant digits.
    void set_float(const std::string& key, float value);
    /// Stores the address as lower-case hex. Only for passing objects within this process.
    void set_pointer(const std::string& key, const void* value);

    // Strict reads: a missing key throws _nvterror_runtime "Parameter <key> was not set";
    // an unparsable value throws _nvterror_bad_argument (see the parse_ functions).

    /// Whether the key is present.
    bool is_set(const std::string& key) const;
    /// The stored text of the key.
    const std::wstring& get(const std::string& key) const;
    bool get_bool(const std::string& key) const;
    int get_int(const std::string& key) const;
    float get_float(const std::string& key) const;
    void* get_pointer(const std::string& key) const;

    // Reads with a default: a missing key and an unparsable value both give the default.

    std::wstring get_wstring_or(const std::string& key, const std::wstring& default_value) const;
    bool get_bool_or(const std::string& key, bool default_value) const;
    int get_int_or(const std::string& key, int default_value) const;
    float get_float_or(const std::string& key, float default_value) const;
    void* get_pointer_or(const std::string& key, void* default_value) const;

    // Type tests: false for a missing key and for an unparsable value.

    bool is_bool(const std::string& key) const;
    bool is_int(const std::string& key) const;
    bool is_float(const std::string& key) const;

    /// The entries whose keys begin with prefix and a dot (the dot is added unless the
    /// prefix is empty or already ends with one), with that beginning removed. An empty
    /// prefix copies every entry.
    _config_params subset(const std::string& prefix) const;
    /// Same as subset().
    _config_params get_subset(const std::string& prefix) const { return subset(prefix); }
};

} // namespace qel
