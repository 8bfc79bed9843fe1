#include "qoz/huffman/level_coding.h"

namespace qel::iQoz {
namespace {

// Number of code bits the values take (one bit each for a single-symbol table).
template <class symbol_t>
std::uint64_t code_bits(const symbol_t* values, std::int64_t n, const bitcode<symbol_t>& code, bool single)
{
    if (single)
        return static_cast<std::uint64_t>(n);
    std::uint64_t bits = 0;
    for (std::int64_t i = 0; i < n; ++i)
        bits += static_cast<std::uint64_t>(code.at(values[i]).length);
    return bits;
}

} // namespace

template <class symbol_t>
bitcode<symbol_t>::bitcode(const codelength<symbol_t>& table)
    : m_min(table.smallest_symbol())
{
    const canonical_code<symbol_t> canon = assign_codes(table);
    m_map.assign(table.lengths().size(), entry { 0, -1 });
    for (int L = 0; L <= table.max_codelength(); ++L) {
        const std::int32_t first = canon.offset[static_cast<std::size_t>(L)];
        const std::int32_t count = canon.count[static_cast<std::size_t>(L)];
        for (std::int32_t j = 0; j < count; ++j) {
            const symbol_t s = canon.symbols[static_cast<std::size_t>(first + j)];
            m_map[static_cast<std::size_t>(static_cast<std::int64_t>(s) - m_min)]
                = entry { canon.first_code[static_cast<std::size_t>(L)] + static_cast<std::uint32_t>(j), L };
        }
    }
}

template <class symbol_t> void bitcode<symbol_t>::missing()
{
    throw_assertion(QEL_FILE, __LINE__, "Assertion 'm_map.end() != iter'", "");
}

void build_code_tables(const std::vector<_sqoz_image>& levels, const _symbol_range& range,
    codelength<std::int32_t>& codelenB, codelength<std::int16_t>& codelenC, _task_controller& controller)
{
    QEL_ASSERT(!levels.empty());
    auto count_level = [&](const _sqoz_image& level) {
        const std::int64_t n = level.size();
        return std::tuple { histogram<std::int32_t>(level.b(), level.b() + n, range.b_min, range.b_max),
            histogram<std::int16_t>(level.e(), level.e() + n, range.e_min, range.e_max),
            histogram<std::int16_t>(level.f(), level.f() + n, range.f_min, range.f_max) };
    };
    auto [hB, hE, hF] = count_level(levels.front());
    _task_step_counter steps(controller, static_cast<int>(levels.size()));
    for (std::size_t i = 1; i < levels.size(); ++i) {
        const auto [b, e, f] = count_level(levels[i]);
        hB += b;
        hE += e;
        hF += f;
        steps.next();
    }
    hE += hF;
    codelenB = codelength<std::int32_t>(hB);
    codelenC = codelength<std::int16_t>(hE);
}

template <class symbol_t>
void encode_plane(bitostream& out, const symbol_t* values, const bitcode<symbol_t>& code,
    const codelength<symbol_t>& table, int rows, int width, _task_controller& controller)
{
    _task_step_counter steps(controller, rows);
    const bool single = table.smallest_symbol() == table.largest_symbol();
    for (int r = 0; r < rows; ++r) {
        steps.next();
        const symbol_t* row = values + static_cast<std::ptrdiff_t>(r) * width;
        if (single) {
            // The decoder skips one bit per value of such a plane; every value must be the one symbol.
            for (int x = 0; x < width; ++x)
                code.at(row[x]);
            out.put_zeros(static_cast<std::uint64_t>(width));
            continue;
        }
        for (int x = 0; x < width; ++x) {
            const auto& c = code.at(row[x]);
            out.put_bits(c.code, c.length);
        }
    }
}

std::vector<std::string> encode_levels(const std::vector<_sqoz_image>& levels, const codelength<std::int32_t>& codelenB,
    const codelength<std::int16_t>& codelenC, _task_controller& controller)
{
    const bitcode<std::int32_t> codeB(codelenB);
    const bitcode<std::int16_t> codeC(codelenC);
    const bool singleB = codelenB.smallest_symbol() == codelenB.largest_symbol();
    const bool singleC = codelenC.smallest_symbol() == codelenC.largest_symbol();

    float total = 0.0f;
    for (const _sqoz_image& level : levels)
        total += static_cast<float>(level.size());
    std::vector<std::string> strings;
    strings.reserve(levels.size());
    float done = 0.0f;
    for (const _sqoz_image& level : levels) {
        const float here = static_cast<float>(level.size());
        _task_controller_scaled sub(controller, done / total, (done + here) / total);
        const std::int64_t n = level.size();
        const std::uint64_t bits = code_bits(level.b(), n, codeB, singleB) + code_bits(level.e(), n, codeC, singleC)
            + code_bits(level.f(), n, codeC, singleC);
        std::string data;
        data.reserve(static_cast<std::size_t>((bits + 31) / 32 * 4));
        bitostream out(data);
        {
            _task_controller_scaled step(sub, 0, 3);
            encode_plane(out, level.b(), codeB, codelenB, level.get_height(), level.get_width(), step);
        }
        {
            _task_controller_scaled step(sub, 1, 3);
            encode_plane(out, level.e(), codeC, codelenC, level.get_height(), level.get_width(), step);
        }
        {
            _task_controller_scaled step(sub, 2, 3);
            encode_plane(out, level.f(), codeC, codelenC, level.get_height(), level.get_width(), step);
        }
        out.finish();
        strings.push_back(std::move(data));
        done += here;
    }
    return strings;
}

void decode_level(std::string_view data, const decoder<std::int32_t>& decoderB, const decoder<std::int16_t>& decoderC,
    _sqoz_image& level, single_symbol_bits rule)
{
    const std::int64_t n = level.size();
    bitistream in(data);
    decoderB.decode_plane(in, level.b(), n, rule);
    decoderC.decode_plane(in, level.e(), n, rule);
    decoderC.decode_plane(in, level.f(), n, rule);
}

template class bitcode<std::int32_t>;
template class bitcode<std::int16_t>;
template void encode_plane(bitostream&, const std::int32_t*, const bitcode<std::int32_t>&,
    const codelength<std::int32_t>&, int, int, _task_controller&);
template void encode_plane(bitostream&, const std::int16_t*, const bitcode<std::int16_t>&,
    const codelength<std::int16_t>&, int, int, _task_controller&);

} // namespace qel::iQoz
