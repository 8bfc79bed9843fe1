/*
 * Builds and copies the tree of nodes. The typed add functions turn their default into text and
 * hand it to add_parameter(), which, like add_subnode(), asks clashes() before it touches a map.
 * Parameters and sub-nodes therefore share one set of names although they sit in two maps.
 */
#include "runtime/config_node.h"

#include "runtime/mformat.h"
#include "runtime/nvterror.h"

#include <locale>
#include <sstream>
#include <utility>

namespace qel {

namespace {

constexpr char k_clash_message[] = "Subnode or parameter {0} already registered";

// Defaults shown to the user keep six significant digits, unlike parameter
// sets (ten): "0.1" rather than "0.1000000015". The classic locale keeps the
// decimal point a '.' whatever the user's locale.
std::wstring float_default_text(float value)
{
    std::wostringstream stream;
    // Must precede the write: a new stream takes the global locale, which may use a decimal comma
    // or group digits. Large values turn to exponent form, so 1234567.0f gives "1.23457e+06".
    stream.imbue(std::locale::classic());
    stream << value;
    return stream.str();
}

} // namespace

_config_node::_config_node(const std::string& name, const std::string& description, const alias_set& aliases)
    : name_(name)
    , description_(description)
    , aliases_(aliases)
{
}

_config_node::_config_node(const _config_node& other)
    : name_(other.name_)
    , description_(other.description_)
    , aliases_(other.aliases_)
    , parameters_(other.parameters_)
{
    // The map's unique_ptr values cannot be copied, so each child is cloned through this same
    // constructor, down to the leaves. The source runs in key order, which makes end() the right
    // hint every time.
    for (const auto& [name, node] : other.subnodes_)
        subnodes_.emplace_hint(subnodes_.end(), name, std::make_unique<_config_node>(*node));
}

_config_node::_config_node(_config_node&& other) noexcept = default;

_config_node& _config_node::operator=(const _config_node& other)
{
    if (this != &other) {
        // The copy is finished before anything here is replaced, so an exception leaves this node
        // as it was, and other may even be one of this node's own sub-nodes.
        _config_node copy(other);
        *this = std::move(copy);
    }
    return *this;
}

_config_node& _config_node::operator=(_config_node&& other) noexcept = default;

_config_node::~_config_node() = default;

bool _config_node::clashes(const std::string& candidate) const
{
    if (parameters_.count(candidate) != 0)
        return true;
    // Aliases are not map keys, hence the scan. Only direct children count: a child "a" with alias
    // "b" blocks both names, its own children block none.
    for (const auto& [name, node] : subnodes_) {
        if (name == candidate || node->aliases_.count(candidate) != 0)
            return true;
    }
    return false;
}

void _config_node::add_parameter(
    const std::string& name, const std::string& description, int type, const std::wstring& default_text)
{
    if (clashes(name))
        throw_logic_error(QEL_FILE, __LINE__, _mformat<char>(k_clash_message) % name);
    // emplace() would silently keep an existing entry, so the check above is what reports a
    // duplicate.
    parameters_.emplace(name, _parameter { description, type, default_text });
}

void _config_node::add_string_parameter(
    const std::string& name, const std::string& description, const std::wstring& default_value)
{
    add_parameter(name, description, param_string, default_value);
}

void _config_node::add_float_parameter(const std::string& name, const std::string& description, float default_value)
{
    add_parameter(name, description, param_float, float_default_text(default_value));
}

void _config_node::add_int_parameter(const std::string& name, const std::string& description, int default_value)
{
    add_parameter(name, description, param_int, std::to_wstring(default_value));
}

void _config_node::add_bool_parameter(const std::string& name, const std::string& description, bool default_value)
{
    add_parameter(name, description, param_bool, default_value ? L"true" : L"false");
}

void _config_node::add_subnode(const _config_node& node)
{
    if (clashes(node.name_))
        throw_logic_error(QEL_FILE, __LINE__, _mformat<char>(k_clash_message) % node.name_);
    // Later changes to the caller's node do not reach this copy.
    subnodes_.emplace(node.name_, std::make_unique<_config_node>(node));
}

} // namespace qel
