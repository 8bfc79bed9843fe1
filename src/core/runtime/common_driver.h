#pragma once
// The driver registry: pluggable parts found by name.
//
// A driver is a named registry ("transformation_driver", "input_driver",
// "output_driver"); a subdriver is one pluggable implementation that describes
// itself with a configuration node and answers to that node's name and aliases.
// All subdrivers live in one process-wide pool, a map from driver name to the
// driver's subdrivers in registration order. The pool is created at library
// start-up, filled by the registration functions right after it, only read
// afterwards, and freed at shut-down together with every subdriver in it.

#include "runtime/config_node.h"

#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace qel::common_driver {

/// One pluggable implementation of a driver, found by the name or an alias of its self-description.
class _common_subdriver {
public:
    virtual ~_common_subdriver();
    /// A new self-description: name, translated description, aliases and parameters. Registered
    /// subdrivers are shared by all threads, so this must not change the object.
    virtual _config_node describe() const = 0;
};

/// The subdrivers of one driver, in registration order. The pool owns them.
using _subdriver_list = std::vector<std::unique_ptr<_common_subdriver>>;

/// Creates the empty process-wide pool; does nothing when it exists already (library start-up).
void create_subdriver_pool();

/// Deletes every subdriver of every driver, then the pool; does nothing when there is no pool
/// (library shut-down). Lists obtained before become invalid.
void free_subdriver_pool();

/// Whether the pool exists.
bool subdriver_pool_exists();

/// Appends the subdriver to the named driver's list, creating the list on first use; the pool then owns it.
/// When the subdriver's name or one of its aliases already names or aliases a subdriver of that list, the
/// conflict is written to the library log and the newcomer is deleted; nothing is thrown for it.
/// Throws _nvterror_logic when the pool does not exist (the subdriver is deleted); exceptions of describe()
/// pass through (the subdriver is deleted).
void register_subdriver(const std::string& driver_name, std::unique_ptr<_common_subdriver> subdriver);

/// Whether the subdriver's fresh self-description has exactly that name or contains it among its aliases.
bool answers_to(const _common_subdriver& subdriver, const std::string& name);

/// The first subdriver of the list, in registration order, that answers to the name (exact, case-sensitive
/// comparison), or null. Describes each subdriver it passes; exceptions of describe() pass through.
_common_subdriver* find_subdriver(const _subdriver_list& list, const std::string& name);

/// A named driver. Its subdrivers are kept in the pool under its name, so every object of a driver class sees
/// the subdrivers registered before or after its construction. A driver does not own its subdrivers.
class _common_driver {
public:
    _common_driver() = default;
    _common_driver(const _common_driver&) = delete;
    _common_driver& operator=(const _common_driver&) = delete;

    /// The driver's name; the base answers an empty text.
    virtual std::string name() const;
    virtual ~_common_driver();

    /// This driver's subdrivers in registration order; the pool's entry for the driver's name is created
    /// empty when missing. The name is asked once, on the first call, and cached; first calls from several
    /// threads at once are safe. Without a pool the list is empty. The list stays valid until the pool is
    /// freed.
    const _subdriver_list& subdrivers() const;

private:
    mutable std::once_flag name_once_;
    mutable std::string name_; ///< the cached name; empty until the first lookup
};

} // namespace qel::common_driver
