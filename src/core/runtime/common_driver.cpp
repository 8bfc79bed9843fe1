#include "runtime/common_driver.h"

#include "runtime/intl.h"
#include "runtime/logger.h"
#include "runtime/mformat.h"
#include "runtime/nvterror.h"

#include <map>
#include <shared_mutex>

namespace qel::common_driver {

namespace {

constexpr char k_conflict_message[]
    = "Subdriver pool: subdriver ''{0}'' conflicts with already registered or aliased one";

using _subdriver_pool = std::map<std::string, _subdriver_list>;

// The pool is filled on the starting thread and only read afterwards. The lock guards the map itself: a
// driver's first lookup may still add the driver's missing entry while other threads look up theirs.
std::shared_mutex g_pool_mutex;
std::unique_ptr<_subdriver_pool> g_pool;

// What a driver sees while there is no pool.
const _subdriver_list g_empty_list;

// The conflict line in the core domain. A catalogue entry with a broken template must not turn a refused
// registration into a failure, so the English template stands in for it.
std::string conflict_text(const std::string& name)
{
    try {
        return (_mformat<char>(intl::gettext(intl::k_domain_core, k_conflict_message)) % name).str();
    } catch (const _nvterror&) {
        return (_mformat<char>(k_conflict_message) % name).str();
    }
}

} // namespace

_common_subdriver::~_common_subdriver() = default;

void create_subdriver_pool()
{
    std::unique_lock lock(g_pool_mutex);
    if (!g_pool)
        g_pool = std::make_unique<_subdriver_pool>();
}

void free_subdriver_pool()
{
    std::unique_ptr<_subdriver_pool> pool;
    {
        std::unique_lock lock(g_pool_mutex);
        pool = std::move(g_pool);
    }
    if (!pool)
        return;
    // Subdrivers go first, each list in registration order, then the lists and the pool.
    for (auto& [driver_name, list] : *pool) {
        for (auto& subdriver : list)
            subdriver.reset();
        list.clear();
    }
    pool.reset();
}

bool subdriver_pool_exists()
{
    std::shared_lock lock(g_pool_mutex);
    return g_pool != nullptr;
}

void register_subdriver(const std::string& driver_name, std::unique_ptr<_common_subdriver> subdriver)
{
    QEL_ASSERT(subdriver != nullptr);
    std::unique_lock lock(g_pool_mutex);
    QEL_ASSERT(g_pool != nullptr);
    _subdriver_list& list = (*g_pool)[driver_name];

    const _config_node node = subdriver->describe();
    bool conflict = find_subdriver(list, node.name()) != nullptr;
    for (auto alias = node.aliases().begin(); !conflict && alias != node.aliases().end(); ++alias)
        conflict = find_subdriver(list, *alias) != nullptr;
    if (conflict) {
        lock.unlock();
        utils::logger::log(conflict_text(node.name()));
        return; // the newcomer is deleted here; the one registered first stays
    }
    list.push_back(std::move(subdriver));
}

bool answers_to(const _common_subdriver& subdriver, const std::string& name)
{
    const _config_node node = subdriver.describe();
    return node.name() == name || node.aliases().count(name) != 0;
}

_common_subdriver* find_subdriver(const _subdriver_list& list, const std::string& name)
{
    for (const auto& subdriver : list) {
        if (subdriver && answers_to(*subdriver, name))
            return subdriver.get();
    }
    return nullptr;
}

std::string _common_driver::name() const
{
    return std::string();
}

_common_driver::~_common_driver() = default;

const _subdriver_list& _common_driver::subdrivers() const
{
    // name() is virtual, so it cannot be asked in the constructor; call_once keeps two first lookups from
    // filling the cache at the same time.
    std::call_once(name_once_, [this] { name_ = name(); });
    {
        std::shared_lock lock(g_pool_mutex);
        if (!g_pool)
            return g_empty_list;
        auto found = g_pool->find(name_);
        if (found != g_pool->end())
            return found->second;
    }
    std::unique_lock lock(g_pool_mutex);
    if (!g_pool)
        return g_empty_list;
    return (*g_pool)[name_];
}

} // namespace qel::common_driver
