#include "qoz/huffman/level_coding.h"

#include "runtime/threads.h"

#include <algorithm>
#include <array>
#include <climits>
#include <new>

namespace qel::iQoz {
namespace {

// Values per work item when counting and coding: large enough to keep the scheduling cost and the joins
// small, small enough to spread the full-size level over every worker.
constexpr std::int64_t k_values_per_item = 1 << 18;

// A run of rows of one level: the unit of parallel counting and coding.
struct row_run {
    std::size_t level;
    int first_row;
    int rows;
};

std::vector<row_run> split_rows(const std::vector<_sqoz_image>& levels)
{
    std::vector<row_run> runs;
    for (std::size_t l = 0; l < levels.size(); ++l) {
        const int width = levels[l].get_width();
        const int height = levels[l].get_height();
        if (width <= 0 || height <= 0)
            continue;
        const int rows = static_cast<int>(std::max<std::int64_t>(1, k_values_per_item / width));
        for (int r = 0; r < height; r += rows)
            runs.push_back({ l, r, std::min(rows, height - r) });
    }
    return runs;
}

// Dense symbol counts of b, e and f over the whole symbol range, added up over row runs.
class _symbol_counter {
public:
    _symbol_counter(
        const std::vector<_sqoz_image>& levels, const std::vector<row_run>& runs, const _symbol_range& range)
        : m_levels(levels)
        , m_runs(runs)
        , m_range(range)
    {
    }
    _symbol_counter(_symbol_counter& other, threads::split)
        : m_levels(other.m_levels)
        , m_runs(other.m_runs)
        , m_range(other.m_range)
    {
    }

    void operator()(int from, int to)
    {
        if (m_b.empty()) {
            m_b.assign(static_cast<std::size_t>(std::int64_t(m_range.b_max) - m_range.b_min + 1), 0);
            m_e.assign(static_cast<std::size_t>(m_range.e_max - m_range.e_min + 1), 0);
            m_f.assign(static_cast<std::size_t>(m_range.f_max - m_range.f_min + 1), 0);
        }
        for (int i = from; i < to; ++i) {
            const row_run& run = m_runs[static_cast<std::size_t>(i)];
            const _sqoz_image& level = m_levels[run.level];
            const std::int64_t begin = static_cast<std::int64_t>(run.first_row) * level.get_width();
            const std::int64_t end = begin + static_cast<std::int64_t>(run.rows) * level.get_width();
            count(level.b() + begin, level.b() + end, m_range.b_min, m_b);
            count(level.e() + begin, level.e() + end, m_range.e_min, m_e);
            count(level.f() + begin, level.f() + end, m_range.f_min, m_f);
        }
    }

    void join(_symbol_counter& other)
    {
        if (m_b.empty()) {
            m_b.swap(other.m_b);
            m_e.swap(other.m_e);
            m_f.swap(other.m_f);
            return;
        }
        if (other.m_b.empty())
            return;
        add(m_b, other.m_b);
        add(m_e, other.m_e);
        add(m_f, other.m_f);
    }

    std::vector<std::int64_t> m_b, m_e, m_f;

private:
    template <class symbol_t>
    static void count(const symbol_t* first, const symbol_t* last, std::int64_t min, std::vector<std::int64_t>& counts)
    {
        const std::uint64_t size = counts.size();
        std::int64_t* c = counts.data();
        for (; first != last; ++first) {
            const std::uint64_t index = static_cast<std::uint64_t>(static_cast<std::int64_t>(*first) - min);
            if (index >= size)
                throw_runtime_error(QEL_FILE, __LINE__, "Qoz file Huffman encoder error (out of range)");
            ++c[index];
        }
    }
    static void add(std::vector<std::int64_t>& to, const std::vector<std::int64_t>& from)
    {
        for (std::size_t i = 0; i < to.size(); ++i)
            to[i] += from[i];
    }

    const std::vector<_sqoz_image>& m_levels;
    const std::vector<row_run>& m_runs;
    const _symbol_range& m_range;
};

// The codes of one row run of one plane, with the exact number of bits they take.
struct coded_run {
    std::string bytes; // whole 32-bit words, the last one filled up with zero bits
    std::uint64_t bits = 0;
};

// The big-endian 32-bit word at word index i of `bytes`; 0 outside.
std::uint32_t word_at(const std::string& bytes, std::int64_t i)
{
    if (i < 0 || static_cast<std::uint64_t>(i) * 4 >= bytes.size())
        return 0;
    const unsigned char* p = reinterpret_cast<const unsigned char*>(bytes.data()) + 4 * i;
    return (std::uint32_t(p[0]) << 24) | (std::uint32_t(p[1]) << 16) | (std::uint32_t(p[2]) << 8) | std::uint32_t(p[3]);
}

std::uint32_t word_at_ptr(const char* c)
{
    const unsigned char* p = reinterpret_cast<const unsigned char*>(c);
    return (std::uint32_t(p[0]) << 24) | (std::uint32_t(p[1]) << 16) | (std::uint32_t(p[2]) << 8) | std::uint32_t(p[3]);
}

void store_word(char* p, std::uint32_t w)
{
    p[0] = static_cast<char>(w >> 24);
    p[1] = static_cast<char>(w >> 16);
    p[2] = static_cast<char>(w >> 8);
    p[3] = static_cast<char>(w);
}

// A word of the joined string that a run shares with its neighbours: its bits of it, to be ORed in.
struct shared_word {
    std::uint64_t index;
    std::uint32_t bits;
};

// Places the bits of `run` at bit `offset` of `out` (zero-filled, large enough). Words that lie wholly
// within the run are stored; the at most two words it shares with other runs are returned instead.
void place_bits(const coded_run& run, std::uint64_t offset, char* out, shared_word shared[2], int& shared_count)
{
    shared_count = 0;
    if (run.bits == 0)
        return;
    const std::uint64_t end = offset + run.bits;
    const std::uint64_t first = offset / 32;
    const std::uint64_t last = (end - 1) / 32;
    const unsigned shift = static_cast<unsigned>(offset % 32);
    for (std::uint64_t k = first; k <= last; ++k) {
        // Destination word k holds run bits from (k - first) * 32 - shift on.
        const std::int64_t j = static_cast<std::int64_t>(k - first);
        std::uint32_t w = word_at(run.bytes, j) >> shift;
        if (shift != 0)
            w |= word_at(run.bytes, j - 1) << (32 - shift);
        const bool whole = k * 32 >= offset && (k + 1) * 32 <= end;
        if (whole)
            store_word(out + 4 * k, w);
        else
            shared[shared_count++] = { k, w };
    }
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
    QEL_ASSERT(range.b_max >= range.b_min && range.e_max >= range.e_min && range.f_max >= range.f_min);
    const std::int64_t b_span = std::int64_t(range.b_max) - range.b_min + 1;
    if (b_span > INT_MAX)
        throw std::bad_alloc();
    // Workers count into dense tables of their own; when the b range is very wide one table is all the
    // memory allows, and the counting runs on the calling thread.
    const std::vector<row_run> runs = split_rows(levels);
    _symbol_counter counter(levels, runs, range);
    constexpr std::int64_t k_table_budget = std::int64_t(1) << 26; // counts, 512 MiB
    if (b_span * threads::get_thread_count() <= k_table_budget)
        threads::parallel_reduce(0, static_cast<int>(runs.size()), counter);
    else
        counter(0, static_cast<int>(runs.size()));
    _task_step_counter steps(controller, 2);
    steps.next();

    // The same histograms as counting level by level: b over [b_min, b_max], e and f together over the
    // union of their ranges.
    histogram<std::int32_t> hB(range.b_min, std::move(counter.m_b));
    histogram<std::int16_t> hE(range.e_min, std::move(counter.m_e));
    const histogram<std::int16_t> hF(range.f_min, std::move(counter.m_f));
    hE += hF;
    codelenB = codelength<std::int32_t>(hB);
    codelenC = codelength<std::int16_t>(hE);
    steps.next();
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

    // Every row run of every plane is coded on its own, in parallel; the runs are then joined bit for bit
    // in stream order (per level b, e, f, rows from the top), which gives the same string as coding the
    // level in one go.
    const std::vector<row_run> runs = split_rows(levels);
    std::vector<coded_run> coded(3 * runs.size());
    _task_step_counter steps(controller, static_cast<int>(coded.size()) + 1);
    threads::parallel_for(0, static_cast<int>(coded.size()), [&](int from, int to) {
        for (int i = from; i < to; ++i) {
            const row_run& run = runs[static_cast<std::size_t>(i) / 3];
            const int plane = i % 3;
            const _sqoz_image& level = levels[run.level];
            const std::int64_t offset = static_cast<std::int64_t>(run.first_row) * level.get_width();
            coded_run& out = coded[static_cast<std::size_t>(i)];
            // A guess of the coded size (brightness codes run longer than chroma codes) saves most regrowth.
            const std::size_t values = static_cast<std::size_t>(run.rows) * static_cast<std::size_t>(level.get_width());
            out.bytes.reserve(plane == 0 ? values * 3 / 4 + 16 : values / 2 + 16);
            bitostream bits(out.bytes);
            if (plane == 0)
                encode_plane(
                    bits, level.b() + offset, codeB, codelenB, run.rows, level.get_width(), dummy_task_controller);
            else
                encode_plane(bits, (plane == 1 ? level.e() : level.f()) + offset, codeC, codelenC, run.rows,
                    level.get_width(), dummy_task_controller);
            out.bits = static_cast<std::uint64_t>(out.bytes.size()) * 8 + bits.pending_bits();
            bits.finish();
            steps.next();
        }
    });

    // Every run's place in its level string, in stream order: per level b, e, f, rows from the top.
    std::vector<std::string> strings(levels.size());
    std::vector<std::uint64_t> offsets(coded.size());
    {
        std::size_t first = 0;
        for (std::size_t l = 0; l < levels.size(); ++l) {
            std::size_t last = first;
            while (last < runs.size() && runs[last].level == l)
                ++last;
            std::uint64_t bits = 0;
            for (int plane = 0; plane < 3; ++plane)
                for (std::size_t r = first; r < last; ++r) {
                    const std::size_t i = 3 * r + static_cast<std::size_t>(plane);
                    offsets[i] = bits;
                    bits += coded[i].bits;
                }
            strings[l].assign(static_cast<std::size_t>((bits + 31) / 32 * 4), '\0');
            first = last;
        }
    }
    // The runs are shifted into place in parallel; the words two runs share are ORed in afterwards.
    std::vector<std::array<shared_word, 2>> shared(coded.size());
    std::vector<int> shared_count(coded.size(), 0);
    threads::parallel_for(0, static_cast<int>(coded.size()), [&](int from, int to) {
        for (int i = from; i < to; ++i) {
            const std::size_t k = static_cast<std::size_t>(i);
            place_bits(coded[k], offsets[k], strings[runs[k / 3].level].data(), shared[k].data(), shared_count[k]);
        }
    });
    for (std::size_t k = 0; k < coded.size(); ++k) {
        char* out = strings[runs[k / 3].level].data();
        for (int j = 0; j < shared_count[k]; ++j) {
            const shared_word& s = shared[k][static_cast<std::size_t>(j)];
            char* p = out + 4 * s.index;
            store_word(p, word_at_ptr(p) | s.bits);
        }
    }
    steps.next();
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
