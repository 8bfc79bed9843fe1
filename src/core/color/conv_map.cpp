#include "color/conv_map.h"

#include "color/functors.h"
#include "color/locus_functors.h"
#include "runtime/nvterror.h"

#include <algorithm>
#include <set>

namespace qel::color {

namespace {

// Location reported by a failed chain lookup.
constexpr char k_find_chain_file[] = "src/qellib/qellibsrc/color";
constexpr int k_find_chain_line = 920;

// Length given to a pair that has no chain yet: longer than any real chain.
constexpr std::size_t k_no_chain = 1000;

std::unique_ptr<_conversion_map> g_conv_map;
std::unique_ptr<_kernel_source_map> g_kernel_sources;
std::unique_ptr<std::vector<std::unique_ptr<_ccs2ccs_itf>>> g_functors;

void require_maps()
{
    if (!g_conv_map || !g_kernel_sources || !g_functors)
        throw_assertion(QEL_FILE, __LINE__, "Assertion 'g_conv_map'", "");
}

std::uint64_t width_of(int id)
{
    return static_cast<std::uint64_t>(ccs_components(id));
}

// Rebuilds every chain from the functor list. The joining order matters: it settles
// which of two equally long ways a pair keeps (XYZ → ch goes through Bch, not ef).
void rebuild_chains()
{
    _conversion_map& map = *g_conv_map;
    map.clear();

    std::set<int> ids;
    for (const auto& functor : *g_functors) {
        const int s = functor->from();
        const int t = functor->to();
        ids.insert(s);
        ids.insert(t);
        // A later functor for the same pair replaces an earlier one.
        map[{ s, t }] = _chain { std::max(width_of(s), width_of(t)), { functor.get() } };
    }
    for (const int a : ids)
        map[{ a, a }] = _chain { width_of(a), {} };

    // Join in passes until a pass changes nothing. Entries set during a pass are
    // seen by its later steps; on equal length the older chain stays.
    bool changed = true;
    while (changed) {
        changed = false;
        for (const int c : ids) {
            for (const int d : ids) {
                if (d == c)
                    continue;
                for (const int h : ids) {
                    if (h == c || h == d)
                        continue;
                    const auto first = map.find({ c, h });
                    const auto second = map.find({ h, d });
                    if (first == map.end() || second == map.end())
                        continue;
                    const auto current = map.find({ c, d });
                    const std::size_t length = current == map.end() ? k_no_chain : current->second.functors.size();
                    const std::size_t joined = first->second.functors.size() + second->second.functors.size();
                    if (joined >= length)
                        continue;
                    _chain chain;
                    chain.width = std::max(first->second.width, second->second.width);
                    chain.functors = first->second.functors;
                    chain.functors.insert(
                        chain.functors.end(), second->second.functors.begin(), second->second.functors.end());
                    map[{ c, d }] = std::move(chain);
                    changed = true;
                }
            }
        }
    }
}

} // namespace

void create_conversion_maps()
{
    if (!g_conv_map)
        g_conv_map = std::make_unique<_conversion_map>();
    if (!g_kernel_sources)
        g_kernel_sources = std::make_unique<_kernel_source_map>();
    if (!g_functors)
        g_functors = std::make_unique<std::vector<std::unique_ptr<_ccs2ccs_itf>>>();
}

void destroy_conversion_maps()
{
    // Functors first, then the kernel texts, then the chains that pointed at the functors.
    g_functors.reset();
    g_kernel_sources.reset();
    g_conv_map.reset();
}

void register_functor(std::unique_ptr<_ccs2ccs_itf> functor)
{
    require_maps();
    QEL_ASSERT(functor != nullptr);
    g_functors->push_back(std::move(functor));
    rebuild_chains();
}

void register_standard_functors()
{
    register_functor(std::make_unique<_XYZ2DEF>());
    register_functor(std::make_unique<_DEF2XYZ>());
    register_functor(std::make_unique<_DEF2Qoz>());
    register_functor(std::make_unique<_Qoz2DEF>());
    register_functor(std::make_unique<_Qoz2qoz>());
    register_functor(std::make_unique<_qoz2Qoz>());
    register_functor(std::make_unique<_Qoz2ef>());
    register_functor(std::make_unique<_ef2Qoz>());
    register_functor(std::make_unique<_qoz2ef>());
    register_functor(std::make_unique<_ef2qoz>());
    register_functor(std::make_unique<_Bch2bch>());
    register_functor(std::make_unique<_bch2Bch>());
    register_functor(std::make_unique<_Bch2ch>());
    register_functor(std::make_unique<_ch2Bch>());
    register_functor(std::make_unique<_bch2ch>());
    register_functor(std::make_unique<_ch2bch>());
    register_functor(std::make_unique<_Qoz2Bch>());
    register_functor(std::make_unique<_Bch2Qoz>());
    register_functor(std::make_unique<_qoz2bch>());
    register_functor(std::make_unique<_bch2qoz>());
    register_functor(std::make_unique<_ef2ch>());
    register_functor(std::make_unique<_ch2ef>());
}

void initialize_conversions()
{
    create_conversion_maps();
    if (g_functors->empty())
        register_standard_functors();
}

void finalize_conversions()
{
    destroy_conversion_maps();
}

const _chain& find_chain(int from, int to)
{
    if (g_conv_map) {
        const auto iter = g_conv_map->find({ from, to });
        if (iter != g_conv_map->end())
            return iter->second;
    }
    throw_assertion(k_find_chain_file, k_find_chain_line, "Assertion 'iter != g_conv_map->end()'", "");
}

_kernel_sources& kernel_sources(int from, int to)
{
    require_maps();
    return (*g_kernel_sources)[{ from, to }];
}

const _conversion_map* conversion_map()
{
    return g_conv_map.get();
}

std::vector<const _ccs2ccs_itf*> registered_functors()
{
    std::vector<const _ccs2ccs_itf*> list;
    if (g_functors) {
        for (const auto& functor : *g_functors)
            list.push_back(functor.get());
    }
    return list;
}

} // namespace qel::color
