#include "runtime/config_params.h"

#include "runtime/mformat.h"
#include "runtime/nvterror.h"
#include "runtime/pointer_keys.h"

#include <atomic>
#include <charconv>
#include <cstdint>
#include <cwctype>
#include <exception>
#include <locale>
#include <mutex>
#include <optional>
#include <sstream>
#include <string_view>
#include <unordered_set>

namespace qel {

namespace {

// Parameter texts are stored in presets and option files, so they never
// follow the user's locale: the classic locale keeps the decimal point a '.'.

template <class T> std::optional<T> read_number(const std::wstring& text)
{
    std::wistringstream stream(text);
    stream.imbue(std::locale::classic());
    T value {};
    stream >> value;
    // The number must fill the whole text: a trailing blank or letter leaves
    // the stream short of its end.
    if (stream.fail() || !stream.eof())
        return std::nullopt;
    return value;
}

std::optional<bool> read_bool(const std::wstring& text)
{
    if (text == L"true" || text == L"yes")
        return true;
    if (text == L"false" || text == L"no")
        return false;
    return std::nullopt;
}

// Hex digits only: no sign and no "0x" prefix (a stream would take both).
std::optional<void*> read_pointer(const std::wstring& text)
{
    size_t pos = 0;
    while (pos < text.size() && std::iswspace(static_cast<wint_t>(text[pos])))
        ++pos;
    if (pos == text.size())
        return std::nullopt;
    std::uintptr_t value = 0;
    for (; pos < text.size(); ++pos) {
        const wchar_t c = text[pos];
        unsigned digit;
        if (c >= L'0' && c <= L'9')
            digit = static_cast<unsigned>(c - L'0');
        else if (c >= L'a' && c <= L'f')
            digit = static_cast<unsigned>(c - L'a' + 10);
        else if (c >= L'A' && c <= L'F')
            digit = static_cast<unsigned>(c - L'A' + 10);
        else
            return std::nullopt;
        if (value > (UINTPTR_MAX >> 4))
            return std::nullopt; // wider than a pointer
        value = (value << 4) | digit;
    }
    return reinterpret_cast<void*>(value);
}

// The addresses set_pointer() has written in this process. A pointer value is only
// read back when its address is one of them (or null): hex text from a preset or an
// option file names no object of ours and must never be dereferenced.
class _handed_out_addresses {
public:
    void add(std::uintptr_t address)
    {
        if (address == 0)
            return;
        std::lock_guard lock(mutex_);
        addresses_.insert(address);
        count_.store(addresses_.size(), std::memory_order_relaxed);
    }
    void remove(std::uintptr_t address) noexcept
    {
        // Every plane and image forgets its address when it goes; most were never handed out.
        if (count_.load(std::memory_order_relaxed) == 0)
            return;
        std::lock_guard lock(mutex_);
        addresses_.erase(address);
        count_.store(addresses_.size(), std::memory_order_relaxed);
    }
    bool contains(std::uintptr_t address) const
    {
        if (address == 0)
            return true;
        std::lock_guard lock(mutex_);
        return addresses_.count(address) != 0;
    }

private:
    mutable std::mutex mutex_;
    std::unordered_set<std::uintptr_t> addresses_;
    std::atomic<std::size_t> count_ { 0 };
};

_handed_out_addresses& handed_out()
{
    // Never destroyed: planes and images that outlive the statics still forget their addresses at exit.
    static auto* const addresses = new _handed_out_addresses;
    return *addresses;
}

// A pointer value that set_pointer() wrote in this process.
std::optional<void*> read_handed_out_pointer(const std::wstring& text)
{
    const auto value = read_pointer(text);
    if (!value || !handed_out().contains(reinterpret_cast<std::uintptr_t>(*value)))
        return std::nullopt;
    return value;
}

[[noreturn]] void throw_unparsable(const char* message)
{
    // Parse errors carry no location: they describe a value, not a place in the code.
    throw _nvterror_bad_argument(message, "", "", 0);
}

std::wstring float_text(float value)
{
    std::wostringstream stream;
    stream.imbue(std::locale::classic());
    stream.precision(10);
    stream << value;
    return stream.str();
}

std::wstring pointer_text(const void* value)
{
    // Not operator<< on void*: that writes a "0x" prefix.
    char buffer[2 * sizeof(std::uintptr_t) + 1];
    const auto result = std::to_chars(buffer, buffer + sizeof(buffer), reinterpret_cast<std::uintptr_t>(value), 16);
    return std::wstring(buffer, result.ptr);
}

template <class T, class Reader>
T read_or(const _config_params& params, const std::string& key, T default_value, Reader reader)
{
    try {
        const auto it = params.find(key);
        if (it == params.end())
            return default_value;
        const std::optional<T> value = reader(it->second);
        return value ? *value : default_value;
    } catch (const std::exception&) {
        return default_value;
    }
}

template <class Reader> bool parses(const _config_params& params, const std::string& key, Reader reader)
{
    try {
        const auto it = params.find(key);
        return it != params.end() && reader(it->second).has_value();
    } catch (const std::exception&) {
        return false;
    }
}

} // namespace

bool parse_bool(const std::wstring& text)
{
    const auto value = read_bool(text);
    if (!value)
        throw_unparsable("Not a boolean value");
    return *value;
}

int parse_int(const std::wstring& text)
{
    const auto value = read_number<int>(text);
    if (!value)
        throw_unparsable("Not an integer value");
    return *value;
}

float parse_float(const std::wstring& text)
{
    const auto value = read_number<float>(text);
    if (!value)
        throw_unparsable("Not a floating point value");
    return *value;
}

void* parse_pointer(const std::wstring& text)
{
    const auto value = read_handed_out_pointer(text);
    if (!value)
        throw_unparsable("Not a pointer value");
    return *value;
}

bool is_pointer_key(const std::string& key)
{
    const std::size_t dot = key.rfind('.');
    const std::string_view name
        = dot == std::string::npos ? std::string_view(key) : std::string_view(key).substr(dot + 1);
    return name == "mask" || name == "files" || name == "save_configuration" || name == "original_raw_image"
        || name == "bitmap_image_scaled";
}

void forget_pointer(const void* address) noexcept
{
    handed_out().remove(reinterpret_cast<std::uintptr_t>(address));
}

void drop_pointer_keys(_config_params& parameters)
{
    std::erase_if(parameters, [](const _config_params::value_type& entry) { return is_pointer_key(entry.first); });
}

void _config_params::set_wstring(const std::string& key, const std::wstring& value)
{
    (*this)[key] = value;
}

void _config_params::set_bool(const std::string& key, bool value)
{
    (*this)[key] = value ? L"true" : L"false";
}

void _config_params::set_int(const std::string& key, int value)
{
    (*this)[key] = std::to_wstring(value);
}

void _config_params::set_float(const std::string& key, float value)
{
    (*this)[key] = float_text(value);
}

void _config_params::set_pointer(const std::string& key, const void* value)
{
    handed_out().add(reinterpret_cast<std::uintptr_t>(value));
    (*this)[key] = pointer_text(value);
}

bool _config_params::is_set(const std::string& key) const
{
    return find(key) != end();
}

const std::wstring& _config_params::get(const std::string& key) const
{
    const auto it = find(key);
    if (it == end())
        throw_runtime_error(QEL_FILE, __LINE__, _mformat<char>("Parameter {0} was not set") % key);
    return it->second;
}

bool _config_params::get_bool(const std::string& key) const
{
    return parse_bool(get(key));
}

int _config_params::get_int(const std::string& key) const
{
    return parse_int(get(key));
}

float _config_params::get_float(const std::string& key) const
{
    return parse_float(get(key));
}

void* _config_params::get_pointer(const std::string& key) const
{
    return parse_pointer(get(key));
}

std::wstring _config_params::get_wstring_or(const std::string& key, const std::wstring& default_value) const
{
    const auto it = find(key);
    return it == end() ? default_value : it->second;
}

bool _config_params::get_bool_or(const std::string& key, bool default_value) const
{
    return read_or(*this, key, default_value, read_bool);
}

int _config_params::get_int_or(const std::string& key, int default_value) const
{
    return read_or(*this, key, default_value, read_number<int>);
}

float _config_params::get_float_or(const std::string& key, float default_value) const
{
    return read_or(*this, key, default_value, read_number<float>);
}

void* _config_params::get_pointer_or(const std::string& key, void* default_value) const
{
    return read_or(*this, key, default_value, read_handed_out_pointer);
}

bool _config_params::is_bool(const std::string& key) const
{
    return parses(*this, key, read_bool);
}

bool _config_params::is_int(const std::string& key) const
{
    return parses(*this, key, read_number<int>);
}

bool _config_params::is_float(const std::string& key) const
{
    return parses(*this, key, read_number<float>);
}

_config_params _config_params::subset(const std::string& prefix) const
{
    std::string p = prefix;
    if (!p.empty() && p.back() != '.')
        p += '.';
    _config_params result;
    for (const auto& [key, value] : *this) {
        if (key.compare(0, p.size(), p) == 0)
            result.emplace_hint(result.end(), key.substr(p.size()), value);
    }
    return result;
}

} // namespace qel
