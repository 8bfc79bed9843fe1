// The TIFF driver's strip decoding: a well-formed little-endian file whose layout (size,
// samples, depth, compression, predictor, strips) the first bytes of the input choose and
// whose strips are the rest of the input, so the fuzzer spends its time in the LZW,
// PackBits and deflate decoders and the predictor rather than in the tag parser.

#include "fuzz_support.h"

#include "io/front_end.h"
#include "runtime/config_params.h"
#include "runtime/task_controller.h"

#include <algorithm>
#include <exception>
#include <new>
#include <string>
#include <vector>

namespace {

struct _entry {
    std::uint16_t tag;
    std::uint16_t type; // 3 SHORT, 4 LONG
    std::vector<std::uint32_t> values;
};

void put16(std::string& out, std::size_t at, std::uint32_t v)
{
    out[at] = char(v & 0xff);
    out[at + 1] = char(v >> 8 & 0xff);
}

void put32(std::string& out, std::size_t at, std::uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        out[at + i] = char(v >> (8 * i) & 0xff);
}

// A little-endian file of one IFD with the entries (sorted by tag), then their long values,
// then the strips.
std::string tiff_file(std::vector<_entry> entries, const std::vector<std::string>& strips)
{
    std::sort(entries.begin(), entries.end(), [](const _entry& a, const _entry& b) { return a.tag < b.tag; });
    const std::size_t ifd_size = 2 + 12 * entries.size() + 4;
    std::size_t extra = 8 + ifd_size;
    std::vector<std::size_t> value_at(entries.size(), 0);
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const std::size_t bytes = entries[i].values.size() * (entries[i].type == 3 ? 2 : 4);
        if (bytes > 4) {
            value_at[i] = extra;
            extra += bytes;
        }
    }
    // Strip offsets point past the values.
    std::size_t at = extra;
    for (_entry& e : entries)
        if (e.tag == 273)
            for (std::size_t j = 0; j < e.values.size(); ++j) {
                e.values[j] = std::uint32_t(at);
                at += strips[j].size();
            }
    std::string out(extra, '\0');
    out.replace(0, 4, "II*\0", 4);
    put32(out, 4, 8);
    put16(out, 8, std::uint32_t(entries.size()));
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const _entry& e = entries[i];
        const std::size_t p = 10 + 12 * i;
        const std::size_t size = e.type == 3 ? 2 : 4;
        put16(out, p, e.tag);
        put16(out, p + 2, e.type);
        put32(out, p + 4, std::uint32_t(e.values.size()));
        const std::size_t base = value_at[i] ? value_at[i] : p + 8;
        for (std::size_t j = 0; j < e.values.size(); ++j)
            size == 2 ? put16(out, base + 2 * j, e.values[j]) : put32(out, base + 4 * j, e.values[j]);
    }
    for (const std::string& s : strips)
        out += s;
    return out;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    nvt_fuzz::start();
    if (size < 6)
        return 0;
    static const std::uint32_t compressions[] = { 1, 5, 32773, 32946, 8 };
    const std::uint32_t compression = compressions[data[0] % 5];
    const std::uint32_t predictor = 1 + data[1] % 3;
    // 8-bit, 16-bit integer or 32-bit float samples; grey, grey + alpha, RGB or RGBA.
    const int depth = data[2] % 3;
    const std::uint32_t bits = depth == 0 ? 8 : depth == 1 ? 16 : 32;
    const std::uint32_t samples = 1 + (data[2] / 3) % 4;
    const std::uint32_t width = 1 + data[3] % 64;
    const std::uint32_t height = 1 + data[4] % 64;
    const std::uint32_t rows_per_strip = 1 + data[5] % height;
    const std::uint32_t strip_count = (height + rows_per_strip - 1) / rows_per_strip;

    // The rest of the input, cut into the strips in equal parts.
    const std::string rest(reinterpret_cast<const char*>(data) + 6, size - 6);
    std::vector<std::string> strips;
    const std::size_t part = rest.size() / strip_count;
    for (std::uint32_t j = 0; j < strip_count; ++j)
        strips.push_back(rest.substr(j * part, j + 1 == strip_count ? std::string::npos : part));

    std::vector<std::uint32_t> counts;
    for (const std::string& s : strips)
        counts.push_back(std::uint32_t(s.size()));
    std::vector<_entry> entries = {
        { 256, 4, { width } },
        { 257, 4, { height } },
        { 258, 3, std::vector<std::uint32_t>(samples, bits) },
        { 259, 3, { compression } },
        { 262, 3, { samples >= 3 ? 2u : 1u } },
        { 273, 4, std::vector<std::uint32_t>(strip_count, 0) },
        { 277, 3, { samples } },
        { 278, 4, { rows_per_strip } },
        { 279, 4, counts },
        { 284, 3, { 1 } },
        { 317, 3, { predictor } },
        { 339, 3, std::vector<std::uint32_t>(samples, depth == 2 ? 3u : 1u) },
    };
    if (samples == 2 || samples == 4)
        entries.push_back({ 338, 3, { 2 } });
    std::istringstream in(tiff_file(std::move(entries), strips), std::ios::binary);
    try {
        qel::_config_params params;
        params.set_wstring("format", L"tiff");
        qel::io::load_internal_image(qel::dummy_task_controller, params, in);
    } catch (const std::bad_alloc&) {
    } catch (const std::exception&) {
    }
    return 0;
}
