#pragma once
// Configuration nodes: the self-description of a driver or a transformation.
//
// A node names its owner, describes it for the user, lists the other names it
// answers to (aliases), the parameters it accepts with type and default, and
// nested nodes. Nodes describe; values travel in parameter sets, whose keys are
// the node's parameter names prefixed with the node's name and a dot.

#include <map>
#include <memory>
#include <set>
#include <string>

namespace qel {

/// Self-description of a driver or transformation. A value type that owns its
/// sub-nodes (copies are deep).
class _config_node {
public:
    /// Type codes of a parameter.
    enum _param_type : int {
        param_string = 0, ///< wide text
        param_float = 1, ///< 32-bit float
        param_int = 2, ///< signed 32-bit integer
        param_bool = 3, ///< boolean
    };

    /// One accepted parameter.
    struct _parameter {
        std::string description; ///< user-visible, already translated
        int type = param_string; ///< one of _param_type
        std::wstring default_value; ///< the default in the text form of its type
    };

    using alias_set = std::set<std::string>;
    using parameter_map = std::map<std::string, _parameter>;
    using subnode_map = std::map<std::string, std::unique_ptr<_config_node>>;

    /// A node without parameters and sub-nodes. The description is user-visible and
    /// already translated by the describer.
    _config_node(const std::string& name, const std::string& description, const alias_set& aliases = {});
    /// Copies everything, sub-nodes deeply.
    _config_node(const _config_node& other);
    _config_node(_config_node&& other) noexcept;
    _config_node& operator=(const _config_node& other);
    _config_node& operator=(_config_node&& other) noexcept;
    ~_config_node();

    /// Adds a parameter whose default is already in text form. Throws _nvterror_logic
    /// "Subnode or parameter <name> already registered" when a parameter or a sub-node
    /// (by its name or an alias) already uses the name; the node is then unchanged.
    void add_parameter(
        const std::string& name, const std::string& description, int type, const std::wstring& default_text);
    /// Adds a wide-text parameter; the default is kept unchanged. Throws as add_parameter().
    void add_string_parameter(
        const std::string& name, const std::string& description, const std::wstring& default_value);
    /// Adds a float parameter; the default is written with six significant digits
    /// (0.1f -> "0.1"). Throws as add_parameter().
    void add_float_parameter(const std::string& name, const std::string& description, float default_value);
    /// Adds an integer parameter; the default is written in decimal. Throws as add_parameter().
    void add_int_parameter(const std::string& name, const std::string& description, int default_value);
    /// Adds a boolean parameter; the default is written "true" or "false". Throws as add_parameter().
    void add_bool_parameter(const std::string& name, const std::string& description, bool default_value);
    /// Adds a copy of node under its name. Throws _nvterror_logic "Subnode or parameter
    /// <name> already registered" when the name clashes (the node's aliases are not
    /// tested); this node is then unchanged.
    void add_subnode(const _config_node& node);

    const std::string& name() const { return name_; }
    const std::string& description() const { return description_; }
    const alias_set& aliases() const { return aliases_; }
    /// The parameters, in name order.
    const parameter_map& parameters() const { return parameters_; }
    /// The sub-nodes, in name order; never null.
    const subnode_map& subnodes() const { return subnodes_; }

private:
    bool clashes(const std::string& candidate) const;

    std::string name_;
    std::string description_;
    alias_set aliases_;
    parameter_map parameters_;
    subnode_map subnodes_;
};

} // namespace qel
