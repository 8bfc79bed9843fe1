#include "qoz/llq/sqoz_decompressor.h"

#include "image/internal_image.h"
#include "qoz/huffman/decoder.h"
#include "qoz/llq/scratch.h"
#include "qoz/llq/sqoz_helper.h"
#include "runtime/nvterror.h"
#include "runtime/threads.h"

#include <algorithm>
#include <cmath>
#include <exception>
#include <limits>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace qel::iQoz {
namespace {

[[noreturn]] void read_error(int line, const std::string& detail)
{
    throw _nvterror_runtime("Qoz file read error", detail, QEL_FILE, line);
}

std::string size_text(std::int64_t w, std::int64_t h)
{
    return std::to_string(w) + " x " + std::to_string(h);
}

// Runs body(i) for i in [0, count) in parallel and rethrows the first failure exactly as it was raised
// (kind, message and detail), after every item has ended.
template <class Body> void run_items(int count, const Body& body)
{
    if (count <= 0)
        return;
    if (count == 1 || threads::is_single_threaded()) {
        for (int i = 0; i < count; ++i)
            body(i);
        return;
    }
    std::mutex lock;
    std::exception_ptr failure;
    threads::parallel_for(0, count, [&](int from, int to) {
        for (int i = from; i < to; ++i) {
            try {
                body(i);
            } catch (...) {
                const std::lock_guard<std::mutex> hold(lock);
                if (!failure)
                    failure = std::current_exception();
            }
        }
    });
    if (failure)
        std::rethrow_exception(failure);
}

std::int32_t read_le32(const unsigned char* p)
{
    return static_cast<std::int32_t>(
        std::uint32_t(p[0]) | (std::uint32_t(p[1]) << 8) | (std::uint32_t(p[2]) << 16) | (std::uint32_t(p[3]) << 24));
}

std::int16_t read_le16(const unsigned char* p)
{
    return static_cast<std::int16_t>(static_cast<std::uint16_t>(std::uint16_t(p[0]) | (std::uint16_t(p[1]) << 8)));
}

// Decodes one tile's string into `level` (already of the tile's size). The b codes come first, then e, then
// f, all in one bit stream; a plane of a one-symbol table takes one bit per value.
void decode_tile(const std::string& data, const decoder<std::int32_t>& decoderB, const decoder<std::int16_t>& decoderC,
    _sqoz_image& level)
{
    const std::int64_t n = level.size();
    bitistream in(data);
    decoderB.decode_plane(in, level.b(), n, single_symbol_bits::one_per_value);
    decoderC.decode_plane(in, level.e(), n, single_symbol_bits::one_per_value);
    decoderC.decode_plane(in, level.f(), n, single_symbol_bits::one_per_value);
    if (in.position() > static_cast<std::uint64_t>(data.size()) * 8)
        read_error(__LINE__, "Tile data is truncated");
}

// Decodes one tile's string straight into dequantised values: b × rb, e and f × re, n values per plane.
// The prediction is added afterwards.
void decode_tile_dequantized(const std::string& data, const decoder<std::int32_t>& decoderB,
    const decoder<std::int16_t>& decoderC, std::int64_t n, float rb, float re, float* b, float* e, float* f)
{
    constexpr std::int64_t chunk = 4096;
    std::vector<std::int32_t> qb(chunk);
    std::vector<std::int16_t> qc(chunk);
    bitistream in(data);
    for (std::int64_t i = 0; i < n; i += chunk) {
        const std::int64_t m = std::min(chunk, n - i);
        decoderB.decode_plane(in, qb.data(), m, single_symbol_bits::one_per_value);
        for (std::int64_t j = 0; j < m; ++j)
            b[i + j] = static_cast<float>(qb[static_cast<std::size_t>(j)]) * rb;
    }
    for (float* plane : { e, f })
        for (std::int64_t i = 0; i < n; i += chunk) {
            const std::int64_t m = std::min(chunk, n - i);
            decoderC.decode_plane(in, qc.data(), m, single_symbol_bits::one_per_value);
            for (std::int64_t j = 0; j < m; ++j)
                plane[i + j] = static_cast<float>(qc[static_cast<std::size_t>(j)]) * re;
        }
    if (in.position() > static_cast<std::uint64_t>(data.size()) * 8)
        read_error(__LINE__, "Tile data is truncated");
}

} // namespace

_sqoz_decompressor::_sqoz_decompressor(_compressed_data data)
    : _decompressor_itf()
{
    static_cast<_compressed_data&>(*this) = std::move(data);
}

std::vector<std::pair<int, int>> _sqoz_decompressor::stored_sizes() const
{
    const std::int64_t W = m_header.width;
    const std::int64_t H = m_header.height;
    if (W <= 0 || H <= 0)
        read_error(__LINE__, "Image size " + size_text(W, H) + " is not valid");
    if (W * H > k_max_decoded_pixels)
        read_error(__LINE__, "Image size " + size_text(W, H) + " is too large");
    const int depth = compute_depth(m_header.width, m_header.height);
    if (m_tiles.size() != static_cast<std::size_t>(depth))
        read_error(__LINE__,
            "Tile count " + std::to_string(m_tiles.size()) + " did not match the image size " + size_text(W, H));

    std::vector<std::pair<int, int>> sizes;
    int x = m_header.width;
    int y = m_header.height;
    for (std::size_t i = m_tiles.size(); i-- > 0;) {
        if (m_tiles[i].i32TileWidth != x || m_tiles[i].i32TileHeight != y)
            read_error(__LINE__, "Tile sizes did not match");
        sizes.emplace_back(x, y);
        x = reduce_side(x);
        y = reduce_side(y);
    }
    if (m_background.i32MiniatureWidth != x || m_background.i32MiniatureHeight != y)
        read_error(__LINE__, "Miniature sizes did not match");
    sizes.emplace_back(x, y);
    return sizes;
}

void _sqoz_decompressor::decoded_size(int width_limit, int height_limit, int& width, int& height) const
{
    const std::vector<std::pair<int, int>> sizes = stored_sizes();
    const int W = m_header.width;
    const int H = m_header.height;
    const int lw = width_limit >= 1 && width_limit <= W ? width_limit : W;
    const int lh = height_limit >= 1 && height_limit <= H ? height_limit : H;
    for (std::size_t j = sizes.size(); j-- > 0;) {
        if (sizes[j].first >= lw || sizes[j].second >= lh) {
            width = sizes[j].first;
            height = sizes[j].second;
            return;
        }
    }
    width = W;
    height = H;
}

void _sqoz_decompressor::check_blocks(int w, int h) const
{
    const std::vector<std::pair<int, int>> sizes = stored_sizes();
    std::size_t reductions = 0;
    while (reductions < sizes.size() && sizes[reductions] != std::make_pair(w, h))
        ++reductions;
    if (reductions == sizes.size())
        throw_logic_error(
            QEL_FILE, __LINE__, "Qoz decoder: " + size_text(w, h) + " is not a size this image decodes to");
    const int e = static_cast<int>(m_tiles.size() - reductions);

    const std::int64_t mini_count
        = static_cast<std::int64_t>(m_background.i32MiniatureWidth) * m_background.i32MiniatureHeight;
    if (static_cast<std::int64_t>(m_background.miniature.size()) != 8 * mini_count)
        read_error(__LINE__,
            "Miniature block has " + std::to_string(m_background.miniature.size()) + " bytes instead of "
                + std::to_string(8 * mini_count));
    // Every value takes at least one bit, so a shorter tile cannot hold its level.
    for (int i = 0; i < e; ++i) {
        const _tile& tile = m_tiles[static_cast<std::size_t>(i)];
        const std::int64_t values = 3 * static_cast<std::int64_t>(tile.i32TileWidth) * tile.i32TileHeight;
        if (static_cast<std::int64_t>(tile.data.size()) * 8 < values)
            read_error(__LINE__, "Tile data is truncated");
    }
    const std::vector<float> v = compute_quant_factors(m_header.precision, static_cast<int>(m_tiles.size()));
    for (int i = 0; i <= e; ++i) {
        const float rb = 1.0f / (v[static_cast<std::size_t>(i)] * 0.3f);
        const float re = 1.0f / v[static_cast<std::size_t>(i)];
        if (!(rb > 0 && rb < 1 && re > 0 && re < 1))
            read_error(__LINE__, "Precision " + std::to_string(m_header.precision) + " is out of range");
    }
}

void _sqoz_decompressor::decode(image::_internal_image& image, _task_controller& controller) const
{
    const std::vector<std::pair<int, int>> sizes = stored_sizes();
    const int w = image.get_width();
    const int h = image.get_height();
    std::size_t reductions = 0;
    while (reductions < sizes.size() && sizes[reductions] != std::make_pair(w, h))
        ++reductions;
    if (reductions == sizes.size())
        throw_logic_error(
            QEL_FILE, __LINE__, "Qoz decoder: " + size_text(w, h) + " is not a size this image decodes to");
    // The output is rebuilt from the miniature and the coarsest `e` tiles.
    const int e = static_cast<int>(m_tiles.size() - reductions);

    check_blocks(w, h);
    const std::vector<float> v = compute_quant_factors(m_header.precision, static_cast<int>(m_tiles.size()));
    // The LinLog threshold the brightness was coded with is the stored linear threshold (e^h × 1.416372).
    // Every file holds the image's noise level there too, unless that level was no floor of the picture
    // and the compressor coded with a lower one; the image's meta carries the noise level itself. A file
    // without a usable threshold is decoded with the noise level of the image's meta.
    float threshold = std::numeric_limits<float>::quiet_NaN();
    if (const float t = m_background.linear_threshold; std::isfinite(t) && t > 0)
        threshold = std::log(t / k_linear_threshold_factor);
    if (!std::isfinite(threshold)) {
        try {
            threshold = image.get_bnoise();
        } catch (const _nvterror_runtime&) {
        }
        if (!std::isfinite(threshold))
            read_error(__LINE__, "No brightness noise level");
    }

    std::optional<decoder<std::int32_t>> decoderB;
    std::optional<decoder<std::int16_t>> decoderC;
    if (e > 0) {
        decoderB.emplace(codelength<std::int32_t>::read(m_background.tableB));
        decoderC.emplace(codelength<std::int16_t>::read(m_background.tableC));
    }

    // The quantised levels up to the next-coarser one; the finest tile is decoded straight into the output.
    const std::pair<int, int> coarsest_kept = e > 0 ? sizes[reductions + 1] : sizes[reductions];
    std::vector<_sqoz_image> levels = create_quant_levels(e > 0 ? e : 1, coarsest_kept.first, coarsest_kept.second);
    {
        _sqoz_image& mini = levels.front();
        const unsigned char* p = reinterpret_cast<const unsigned char*>(m_background.miniature.data());
        for (std::int64_t i = 0; i < mini.size(); ++i, p += 8) {
            mini.b()[i] = read_le32(p);
            mini.e()[i] = read_le16(p + 4);
            mini.f()[i] = read_le16(p + 6);
        }
    }

    float* out_b = image.chnb().data();
    float* out_e = image.chne().data();
    float* out_f = image.chnf().data();
    // One counter serves both branches below: it is the only thing that reports to `controller`.
    _task_step_counter steps(controller, 2 * e + 2);

    if (e == 0) {
        _qoz_image_t out = _qoz_image_t::wrap(w, h, out_b, out_e, out_f);
        dequantize_level(levels.front(), out, v[0]);
    } else {
        // The finest tile is by far the largest Huffman stream and is decoded on its own, straight into the
        // output as dequantised values, while the other branch decodes the coarser tiles and rebuilds the
        // coarser levels. Their reconstructions lie compactly at the start of three planes of the
        // next-to-finest size, each level overwriting the one it was predicted from. The prediction of the
        // finest level is then added to the output.
        const _sqoz_image& coarse = levels[static_cast<std::size_t>(e) - 1];
        _qoz_image_t coarse_planes = _qoz_image_t::sized(coarse.get_width(), coarse.get_height());
        auto view = [&](const _sqoz_image& level) {
            return _qoz_image_t::wrap(level.get_width(), level.get_height(), coarse_planes.plane(0),
                coarse_planes.plane(1), coarse_planes.plane(2));
        };
        const float v_full = v[static_cast<std::size_t>(e)];
        run_items(2, [&](int branch) {
            if (branch == 0) {
                decode_tile_dequantized(m_tiles[static_cast<std::size_t>(e) - 1].data, *decoderB, *decoderC,
                    static_cast<std::int64_t>(w) * h, 1.0f / (v_full * 0.3f), 1.0f / v_full, out_b, out_e, out_f);
                steps.next();
                return;
            }
            run_items(e - 1, [&](int i) {
                decode_tile(m_tiles[static_cast<std::size_t>(i)].data, *decoderB, *decoderC,
                    levels[static_cast<std::size_t>(i) + 1]);
                steps.next();
            });
            _qoz_image_t mini = view(levels.front());
            dequantize_level(levels.front(), mini, v[0]);
            for (std::size_t i = 1; i < static_cast<std::size_t>(e); ++i) {
                const _qoz_image_t from = view(levels[i - 1]);
                _qoz_image_t to = view(levels[i]);
                reconstruct_from_coarse(levels[i], from, to, v[i]);
                steps.next();
            }
            steps.next();
        });
        const _qoz_image_t from = view(coarse);
        _qoz_image_t out = _qoz_image_t::wrap(w, h, out_b, out_e, out_f);
        add_prediction(from, out);
    }
    steps.next();
    linlog_inverse(out_b, static_cast<std::int64_t>(w) * h, threshold);
    image.fix_ranges();
    steps.next();
}

} // namespace qel::iQoz
