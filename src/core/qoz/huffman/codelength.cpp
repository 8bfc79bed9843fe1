/*
 * Turns a histogram of symbols into Huffman code lengths, stores and reads those lengths as a
 * run-length coded table, and derives the actual codes from them. The constructor builds a tree
 * over the used symbols and keeps just the depth of each leaf; read rebuilds the same lengths from
 * bytes and rejects tables that are not a complete code. Both end in take_lengths, which sets the
 * state that write and assign_codes rely on. Codes are never stored: assign_codes computes them
 * from the lengths alone, so a table that was written and read back gives the same codes.
 */
#include "qoz/huffman/codelength.h"

#include <algorithm>
#include <array>
#include <limits>
#include <type_traits>

namespace qel::iQoz {
namespace {

// For damaged input; misuse by a caller goes through the assertions instead.
[[noreturn]] void table_error(int line, const char* detail)
{
    throw _nvterror_runtime("Qoz file read error", detail, QEL_FILE, line);
}

// Huffman tree over the non-zero weights, built with an array heap whose order of equal weights is
// fixed: tables must come out the same on every platform, so no library heap is used. The lightest
// node is on top; a node sorts below another when its weight is greater.
class huffman_tree {
public:
    // Code length of every weight (weights must all be above 0); 0 for a single weight.
    static std::vector<int> lengths(const std::vector<std::int64_t>& weights)
    {
        huffman_tree tree(weights);
        return tree.depths(weights.size());
    }

private:
    // Children are indices into m_nodes. The leaves come first, in weight order, and inner nodes
    // follow as they are made, so n weights give 2n - 1 nodes.
    struct node {
        std::int64_t weight;
        int left; // -1 for a leaf
        int right; // the leaf's weight index for a leaf
    };

    explicit huffman_tree(const std::vector<std::int64_t>& weights)
    {
        m_nodes.reserve(2 * weights.size());
        m_heap.reserve(weights.size());
        for (std::size_t i = 0; i < weights.size(); ++i) {
            m_nodes.push_back({ weights[i], -1, static_cast<int>(i) });
            push(static_cast<int>(i));
        }
        // Joins the two lightest nodes until one is left, the root. Weights {1, 1, 2}: leaves 0
        // and 1 join into node 3 of weight 2, then leaf 2 and node 3 join into the root of weight
        // 4, which gives the lengths {2, 2, 1}.
        while (m_heap.size() >= 2) {
            const int a = pop();
            const int b = pop();
            m_nodes.push_back({ m_nodes[a].weight + m_nodes[b].weight, a, b });
            push(static_cast<int>(m_nodes.size()) - 1);
        }
    }

    std::int64_t weight_at(std::size_t heap_index) const { return m_nodes[m_heap[heap_index]].weight; }

    void push(int n)
    {
        std::size_t hole = m_heap.size();
        m_heap.push_back(n);
        const std::int64_t w = m_nodes[n].weight;
        // Stops at a parent of equal weight. Changing the comparison would change which of several
        // equal nodes is joined first, and with it the stored tables.
        while (hole > 0) {
            const std::size_t parent = (hole - 1) / 2;
            if (!(weight_at(parent) > w))
                break;
            m_heap[hole] = m_heap[parent];
            hole = parent;
        }
        m_heap[hole] = n;
    }

    int pop()
    {
        const int top = m_heap.front();
        const int v = m_heap.back();
        m_heap.pop_back();
        const std::size_t len = m_heap.size();
        if (len == 0)
            return top;
        // The hole left at the top sinks into the lighter child, the right one on equal weights, and
        // into a lone left child at the end; then v rises from where the hole stopped.
        std::size_t hole = 0;
        std::size_t child = 0;
        // child holds the hole's position at each test, and below (len - 1) / 2 both children
        // exist. With len = 6, positions 0 and 1 have two children and position 2 has only the
        // left one at 5, which the step after the loop takes.
        while (len >= 1 && child < (len - 1) / 2) {
            child = 2 * (child + 1);
            if (weight_at(child) > weight_at(child - 1))
                --child;
            m_heap[hole] = m_heap[child];
            hole = child;
        }
        if ((len & 1) == 0 && child == (len - 2) / 2) {
            child = 2 * (child + 1);
            m_heap[hole] = m_heap[child - 1];
            hole = child - 1;
        }
        const std::int64_t w = m_nodes[v].weight;
        while (hole > 0) {
            const std::size_t parent = (hole - 1) / 2;
            if (!(weight_at(parent) > w))
                break;
            m_heap[hole] = m_heap[parent];
            hole = parent;
        }
        m_heap[hole] = v;
        return top;
    }

    // Walks down from the one node left in the heap, so there must be at least one weight. The
    // explicit stack keeps a very skewed, deep tree from using up the call stack.
    std::vector<int> depths(std::size_t leaves) const
    {
        std::vector<int> result(leaves, 0);
        const int root = m_heap.front();
        if (m_nodes[root].left < 0)
            return result; // one symbol: length 0
        std::vector<std::pair<int, int>> stack { { root, 0 } };
        while (!stack.empty()) {
            const auto [n, depth] = stack.back();
            stack.pop_back();
            if (m_nodes[n].left < 0) {
                result[static_cast<std::size_t>(m_nodes[n].right)] = depth;
            } else {
                stack.push_back({ m_nodes[n].left, depth + 1 });
                stack.push_back({ m_nodes[n].right, depth + 1 });
            }
        }
        return result;
    }

    std::vector<node> m_nodes;
    std::vector<int> m_heap;
};

template <class symbol_t> void put_value(std::string& out, std::int64_t value)
{
    // Keeps just the low sizeof(symbol_t) bytes, so the caller must pass a value that fits. A
    // 16-bit -3 is stored as FD FF.
    const auto v = static_cast<std::make_unsigned_t<symbol_t>>(static_cast<symbol_t>(value));
    for (std::size_t i = 0; i < sizeof(symbol_t); ++i)
        out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}

// Little-endian reader over the stored bytes; running past the end is a damaged table.
class byte_reader {
public:
    explicit byte_reader(std::string_view bytes)
        : m_bytes(bytes)
    {
    }

    std::uint64_t unsigned_le(std::size_t n)
    {
        // m_pos never passes the size, so the subtraction cannot wrap, whereas m_pos + n might for
        // a huge n.
        if (m_bytes.size() - m_pos < n)
            table_error(__LINE__, "Huffman code table is truncated");
        std::uint64_t v = 0;
        for (std::size_t i = 0; i < n; ++i)
            v |= static_cast<std::uint64_t>(static_cast<unsigned char>(m_bytes[m_pos + i])) << (8 * i);
        m_pos += n;
        return v;
    }

    template <class symbol_t> std::int64_t value()
    {
        // Going through symbol_t restores the sign: the bytes FD FF are 0xFFFD and become -3, not
        // 65533.
        return static_cast<symbol_t>(static_cast<std::make_unsigned_t<symbol_t>>(unsigned_le(sizeof(symbol_t))));
    }

private:
    std::string_view m_bytes;
    std::size_t m_pos = 0;
};

} // namespace

template <class symbol_t> codelength<symbol_t>::codelength(const histogram<symbol_t>& h)
{
    const std::vector<std::int64_t>& counts = h.counts();
    std::vector<std::int64_t> weights;
    std::vector<std::size_t> where;
    // The tree accepts positive weights only, so unused symbols are left out and where maps each
    // weight back to its place. Counts {0, 3, 0, 5} give weights {3, 5}, where = {1, 3}, first = 1
    // and span = 3.
    for (std::size_t i = 0; i < counts.size(); ++i) {
        if (counts[i] > 0) {
            weights.push_back(counts[i]);
            where.push_back(i);
        }
    }
    QEL_ASSERT(!weights.empty());
    const std::size_t first = where.front();
    const std::size_t span = where.back() - first + 1;
    if (static_cast<std::int64_t>(span) > k_max_table_symbols)
        throw_runtime_error(QEL_FILE, __LINE__, "Qoz file Huffman encoder error (symbol range too wide)");

    std::vector<int> depth = huffman_tree::lengths(weights);
    // A very skewed histogram can give codes longer than the bit writer moves at once. Flattening the
    // weights keeps their order and always ends: once every weight is 1 or 2, the depth is at most
    // log2 of the symbol count plus one, far below 32 for k_max_table_symbols symbols.
    while (*std::max_element(depth.begin(), depth.end()) > k_max_code_length) {
        // Each pass roughly halves the weights but never reaches 0: 9 goes to 5, 3, 2 and stays at
        // 2, while 1 stays at 1.
        for (std::int64_t& w : weights)
            w = 1 + w / 2;
        depth = huffman_tree::lengths(weights);
    }

    // -1 marks a symbol without a code. 0 cannot serve for that, because it is the true length
    // when the histogram has a single used symbol.
    std::vector<std::int8_t> lengths(span, -1);
    for (std::size_t i = 0; i < where.size(); ++i)
        lengths[where[i] - first] = static_cast<std::int8_t>(depth[i]);
    take_lengths(static_cast<symbol_t>(static_cast<std::int64_t>(h.min_symbol()) + static_cast<std::int64_t>(first)),
        std::move(lengths));
}

// Cuts unused symbols off both ends and shifts the minimum to match: min 5 with {-1, 2, 2, -1}
// becomes 6 with {2, 2}. Afterwards the first and last entries both have codes, which write
// depends on. If no entry has a code, the table ends up empty with a maximum length of -1.
template <class symbol_t> void codelength<symbol_t>::take_lengths(symbol_t min, std::vector<std::int8_t> lengths)
{
    std::size_t lo = 0;
    while (lo < lengths.size() && lengths[lo] < 0)
        ++lo;
    std::size_t hi = lengths.size();
    while (hi > lo && lengths[hi - 1] < 0)
        --hi;
    m_min = static_cast<symbol_t>(static_cast<std::int64_t>(min) + static_cast<std::int64_t>(lo));
    if (lo > 0 || hi < lengths.size())
        lengths = std::vector<std::int8_t>(
            lengths.begin() + static_cast<std::ptrdiff_t>(lo), lengths.begin() + static_cast<std::ptrdiff_t>(hi));
    m_lengths = std::move(lengths);
    m_max_length = -1;
    m_symbol_count = 0;
    for (const std::int8_t l : m_lengths) {
        if (l >= 0) {
            ++m_symbol_count;
            m_max_length = std::max<int>(m_max_length, l);
        }
    }
}

template <class symbol_t> symbol_t codelength<symbol_t>::smallest_symbol() const
{
    if (m_lengths.empty())
        throw_assertion(QEL_FILE, __LINE__, "Assertion '0 != m_map.size()'", "");
    return m_min;
}

template <class symbol_t> symbol_t codelength<symbol_t>::largest_symbol() const
{
    if (m_lengths.empty())
        throw_assertion(QEL_FILE, __LINE__, "Assertion '0 != m_map.size()'", "");
    // Added up in 64 bits, since the entry count of a wide 16-bit table does not fit the symbol
    // type.
    return static_cast<symbol_t>(static_cast<std::int64_t>(m_min) + static_cast<std::int64_t>(m_lengths.size()) - 1);
}

// Layout: signature, body size, smallest and largest symbol, then the entries. An entry of 0 or
// more is the length of one symbol; a negative entry -n is followed by the length shared by n
// symbols. Symbols 5 to 7 with lengths {1, -1, 1} give the body 5, 7, 1, -1, -1, 1, which is 12
// bytes for 16-bit symbols.
template <class symbol_t> std::string codelength<symbol_t>::write() const
{
    constexpr std::size_t S = sizeof(symbol_t);
    const std::int64_t symb_min = smallest_symbol();
    const std::int64_t symb_max = largest_symbol();
    std::string body;
    put_value<symbol_t>(body, symb_min);
    put_value<symbol_t>(body, symb_max);

    auto len_of = [&](std::int64_t a) { return static_cast<int>(m_lengths[static_cast<std::size_t>(a - symb_min)]); };
    auto put_run = [&](std::int64_t n, int c) {
        put_value<symbol_t>(body, -n);
        put_value<symbol_t>(body, c);
    };

    std::int64_t a = symb_min;
    while (a <= symb_max) {
        const int len = len_of(a);
        if (a == symb_max) {
            // The last symbol can go without a run, as trimming ensures that its length is not
            // negative.
            put_value<symbol_t>(body, len);
            break;
        }
        std::int64_t n = 1;
        while (a + n <= symb_max && len_of(a + n) == len)
            ++n;
        // Even a single unused symbol needs the run form: a bare -1 would be read as a run count.
        if (n > 1 || len < 0) {
            // A 16-bit run count reaches 32767; longer runs are cut into full runs and a remainder.
            if (S == 2 && n > 32767) {
                // The remainder lies between 1 and 32767 and is never 0, which would be read as a
                // length and not as a run. n = 40000 gives one full run and 7233; n = 65534 gives
                // one full run and 32767.
                const std::int64_t full = (n - 32768) / 32767 + 1;
                for (std::int64_t r = 0; r < full; ++r)
                    put_run(32767, len);
                put_run((n - 32768) % 32767 + 1, len);
            } else {
                put_run(n, len);
            }
            a += n;
        } else {
            put_value<symbol_t>(body, len);
            a += 1;
        }
    }

    std::string out { 'R', 'L', 'E', static_cast<char>(S) };
    const std::uint32_t byte_length = static_cast<std::uint32_t>(body.size());
    for (int i = 0; i < 4; ++i)
        out.push_back(static_cast<char>((byte_length >> (8 * i)) & 0xFF));
    out += body;
    return out;
}

template <class symbol_t> codelength<symbol_t> codelength<symbol_t>::read(std::string_view bytes)
{
    constexpr std::int64_t S = sizeof(symbol_t);
    byte_reader in(bytes);
    const std::uint64_t signature = in.unsigned_le(4);
    // The last signature byte is the symbol size, so a table of 16-bit symbols is refused when
    // 32-bit ones are expected, and the other way round.
    const std::uint64_t expected = 0x52u | (0x4Cu << 8) | (0x45u << 16) | (static_cast<std::uint64_t>(S) << 24);
    if (signature != expected)
        table_error(__LINE__, "Huffman code table has a wrong signature");
    const std::int64_t byte_length = static_cast<std::int64_t>(in.unsigned_le(4));
    if (byte_length <= 2 * S)
        table_error(__LINE__, "Huffman code table is too short");
    // The two reads above have proved that 8 bytes exist, so the subtraction cannot wrap. Bytes
    // after the stated length are allowed.
    if (static_cast<std::uint64_t>(byte_length) > bytes.size() - 8)
        table_error(__LINE__, "Huffman code table is truncated");
    const std::int64_t symb_min = in.template value<symbol_t>();
    const std::int64_t symb_max = in.template value<symbol_t>();
    if (symb_max < symb_min)
        table_error(__LINE__, "Huffman code table has an empty symbol range");
    if (symb_max - symb_min + 1 > k_max_table_symbols)
        table_error(__LINE__, "Huffman code table spans too many symbols");

    std::vector<std::int8_t> lengths(static_cast<std::size_t>(symb_max - symb_min + 1), -1);
    // The stated length covers the two range values just read, so counting starts after them.
    std::int64_t byte_read = 2 * S;
    std::int64_t i = symb_min;
    for (;;) {
        const std::int64_t v = in.template value<symbol_t>();
        if (v < 0) {
            const std::int64_t c = in.template value<symbol_t>();
            byte_read += 2 * S;
            if (c > k_max_code_length)
                table_error(__LINE__, "Huffman code table holds a code longer than 32 bits");
            // The rest of a run that passes the last symbol is ignored.
            const std::int64_t end = std::min(i - v, symb_max + 1);
            // A negative c just steps over the symbols, which already hold -1.
            if (c >= 0) {
                for (std::int64_t s = i; s < end; ++s)
                    lengths[static_cast<std::size_t>(s - symb_min)] = static_cast<std::int8_t>(c);
            }
            i = end;
            if (i > symb_max)
                break;
        } else {
            if (v > k_max_code_length)
                table_error(__LINE__, "Huffman code table holds a code longer than 32 bits");
            lengths[static_cast<std::size_t>(i - symb_min)] = static_cast<std::int8_t>(v);
            byte_read += S;
            if (i == symb_max)
                break;
            ++i;
        }
        // Stops entries that run on into bytes after the table. The entry that reaches the last
        // symbol leaves the loop before this test, hence the exact comparison below it.
        if (byte_read > byte_length)
            table_error(__LINE__, "Huffman code table holds more entries than its length states");
    }
    if (byte_read != byte_length)
        table_error(__LINE__, "Huffman code table length does not match its entries");

    codelength table;
    table.take_lengths(static_cast<symbol_t>(symb_min), std::move(lengths));
    if (table.m_symbol_count == 0)
        table_error(__LINE__, "Huffman code table holds no code");

    // Only a complete prefix code decodes every bit pattern and fills the decoder's lookup table exactly:
    // one symbol of length 0, or lengths of 1 .. 32 whose Kraft sum is exactly 1.
    if (table.m_symbol_count == 1) {
        if (table.m_max_length != 0)
            table_error(__LINE__, "Huffman code table is not a complete code");
    } else {
        // Each code of length l covers 2^(32 - l) of the 2^32 patterns of 32 bits. Lengths {1, 2,
        // 2} give 2^31 + 2^30 + 2^30 = 2^32, a complete code; {2, 2} covers half and is refused.
        std::uint64_t kraft = 0;
        for (const std::int8_t l : table.m_lengths) {
            if (l == 0)
                table_error(__LINE__, "Huffman code table is not a complete code");
            if (l > 0)
                kraft += std::uint64_t(1) << (k_max_code_length - l);
        }
        if (kraft != (std::uint64_t(1) << k_max_code_length))
            table_error(__LINE__, "Huffman code table is not a complete code");
    }
    return table;
}

// Within a length, codes are consecutive numbers from first_code on, given in rising symbol order.
// For symbols 0, 1, 2 with lengths {2, 2, 1}, length 2 starts at 0 and length 1 at 1, so symbol 0
// gets 00, symbol 1 gets 01 and symbol 2 gets 1; symbols is {2, 0, 1} and offset {0, 0, 1}.
template <class symbol_t> canonical_code<symbol_t> assign_codes(const codelength<symbol_t>& table)
{
    if (table.empty())
        throw_assertion(QEL_FILE, __LINE__, "Assertion '0 != wrk_array.size()'", "");
    const int max_length = table.max_codelength();
    QEL_ASSERT(max_length >= 0 && max_length <= k_max_code_length);
    std::array<std::int64_t, k_max_code_length + 1> per_length {};
    for (const std::int8_t l : table.lengths())
        if (l >= 0)
            ++per_length[static_cast<std::size_t>(l)];

    canonical_code<symbol_t> code;
    code.first_code.assign(static_cast<std::size_t>(max_length) + 1, 0);
    code.count.assign(static_cast<std::size_t>(max_length) + 1, 0);
    code.offset.assign(static_cast<std::size_t>(max_length) + 1, 0);

    // From the longest length down: u counts the inner nodes at the current length, which take the code
    // values 0 .. u - 1; the leaves of that length follow them.
    std::uint64_t u = 0;
    std::int64_t index = 0;
    for (int len = max_length; len >= 0; --len) {
        const std::uint64_t nodes_here = std::uint64_t(1) << len;
        // Every node of this level is an inner one, so no code is this short or shorter.
        // first_code becomes 2^j there, one more than any j-bit value, so comparing a j-bit prefix
        // with it never finds a code.
        if (u == nodes_here) {
            if (index != table.symbol_count())
                throw_assertion(QEL_FILE, __LINE__, "Assertion 'index == int( wrk_array.size() )'", "");
            for (int j = len; j >= 0; --j)
                code.first_code[static_cast<std::size_t>(j)] = static_cast<std::uint32_t>(std::uint64_t(1) << j);
            break;
        }
        const std::int64_t k = per_length[static_cast<std::size_t>(len)];
        // Nodes of one level pair up under their parents, so their number must be even except at
        // the root. Half of it is the inner node count one level up.
        if (len > 0 && ((u + static_cast<std::uint64_t>(k)) & 1) != 0)
            throw_assertion(
                QEL_FILE, __LINE__, "Assertion '( 0 == code_length ) || ( 0 == ( ( non_leaf + leaf ) & 0x01 ) )'", "");
        if (u + static_cast<std::uint64_t>(k) > nodes_here)
            throw_assertion(QEL_FILE, __LINE__, "Assertion '( non_leaf + leaf ) <= ( 1 << code_length )'", "");
        code.first_code[static_cast<std::size_t>(len)] = static_cast<std::uint32_t>(u);
        code.count[static_cast<std::size_t>(len)] = static_cast<std::int32_t>(k);
        index += k;
        u = (u + static_cast<std::uint64_t>(k)) / 2;
    }
    if (index != table.symbol_count())
        throw_assertion(QEL_FILE, __LINE__, "Assertion 'index == int( wrk_array.size() )'", "");

    std::int32_t running = 0;
    for (int len = 0; len <= max_length; ++len) {
        code.offset[static_cast<std::size_t>(len)] = running;
        running += code.count[static_cast<std::size_t>(len)];
    }
    code.symbols.resize(static_cast<std::size_t>(running));
    // A copy serves as the write positions, so code.offset keeps the start of each length.
    std::vector<std::int32_t> next(code.offset);
    const std::int64_t first = table.smallest_symbol();
    const std::vector<std::int8_t>& lengths = table.lengths();
    for (std::size_t i = 0; i < lengths.size(); ++i)
        if (lengths[i] >= 0)
            code.symbols[static_cast<std::size_t>(next[static_cast<std::size_t>(lengths[i])]++)]
                = static_cast<symbol_t>(first + static_cast<std::int64_t>(i));
    return code;
}

// The template bodies are in this source file, so these instantiations are what other sources link
// against; a further symbol type needs its own lines here.
template class codelength<std::int32_t>;
template class codelength<std::int16_t>;
template canonical_code<std::int32_t> assign_codes(const codelength<std::int32_t>&);
template canonical_code<std::int16_t> assign_codes(const codelength<std::int16_t>&);

} // namespace qel::iQoz
