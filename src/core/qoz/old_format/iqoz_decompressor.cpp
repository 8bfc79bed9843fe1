#include "qoz/old_format/iqoz_decompressor.h"

#include "color/ccs2ccs.h"
#include "image/internal_image.h"
#include "qoz/huffman/bitistream.h"
#include "qoz/huffman/codelength.h"
#include "qoz/huffman/decoder.h"
#include "qoz/llq/sqoz_decompressor.h"
#include "qoz/qoz_file.h"
#include "runtime/channel.h"
#include "runtime/meta/meta_adapter.h"
#include "runtime/nvterror.h"

#include <algorithm>
#include <cmath>
#include <optional>
#include <string>

namespace qel::iQoz {

namespace {

using old_format::_subband;
using old_format::k_min_split;
using old_format::make_scheme;

using io::qoz_format::throw_qoz_error;

std::int32_t read_be32(const unsigned char* p)
{
    return static_cast<std::int32_t>(
        (std::uint32_t(p[0]) << 24) | (std::uint32_t(p[1]) << 16) | (std::uint32_t(p[2]) << 8) | std::uint32_t(p[3]));
}

std::int16_t read_be16(const unsigned char* p)
{
    return static_cast<std::int16_t>(static_cast<std::uint16_t>((std::uint16_t(p[0]) << 8) | std::uint16_t(p[1])));
}

template <class symbol_t> codelength<symbol_t> read_table(const std::string& bytes)
{
    try {
        return codelength<symbol_t>::read(bytes);
    } catch (const _nvterror_runtime&) {
        throw_qoz_error("Corrupted Qoz file (bad code table)");
    }
}

// Decodes the n values of one plane of a tile at `out`; a table of one symbol takes no bits in this format.
template <class symbol_t>
void decode_values(const decoder<symbol_t>& dec, bitistream& in, symbol_t* out, std::int64_t n)
{
    try {
        dec.decode_plane(in, out, n, single_symbol_bits::none);
    } catch (const _nvterror_runtime&) {
        throw_qoz_error("Corrupted Qoz file (bad Huffman code)");
    }
}

} // namespace

_iqoz_decompressor::_iqoz_decompressor(_compressed_data data)
    : _decompressor_itf()
{
    static_cast<_compressed_data&>(*this) = std::move(data);
}

std::vector<_subband> _iqoz_decompressor::checked_scheme() const
{
    const std::int64_t W = m_header.width;
    const std::int64_t H = m_header.height;
    if (W <= 0 || H <= 0 || W * H > k_max_decoded_pixels)
        throw_qoz_error("Corrupted Qoz file (bad image size)");
    const std::vector<_subband> scheme = make_scheme(m_header.width, m_header.height);

    // The miniature is the low band; the tiles are the other bands, the last split off first.
    const _subband& low = scheme.back();
    if (m_background.i32MiniatureWidth != low.width || m_background.i32MiniatureHeight != low.height)
        throw_qoz_error("Corrupted Qoz file (miniature size does not match the image size)");
    const std::size_t bands = scheme.size() - 1;
    if (m_tiles.size() > bands)
        throw_qoz_error("Corrupted Qoz file (more tiles than the image size has bands)");
    if (m_tiles.size() < bands)
        throw_qoz_error("Corrupted Qoz file (fewer tiles than the image size has bands)");
    for (std::size_t i = 0; i < m_tiles.size(); ++i) {
        const _subband& band = scheme[bands - 1 - i];
        if (m_tiles[i].i32TileWidth != band.width || m_tiles[i].i32TileHeight != band.height)
            throw_qoz_error("Corrupted Qoz file (tile size does not match the image size)");
    }
    return scheme;
}

std::vector<std::pair<int, int>> _iqoz_decompressor::decoded_sizes() const
{
    checked_scheme();
    std::vector<std::pair<int, int>> sizes { { m_header.width, m_header.height } };
    // The low band of every level split in both directions. Its height is rounded up: the band below it
    // holds only the rows that are left.
    int w = m_header.width;
    int h = m_header.height;
    while (w >= k_min_split && h >= k_min_split) {
        w -= w / 2;
        h -= h / 2;
        sizes.emplace_back(w, h);
    }
    return sizes;
}

void _iqoz_decompressor::decoded_size(int width_limit, int height_limit, int& width, int& height) const
{
    const std::vector<std::pair<int, int>> sizes = decoded_sizes();
    const int W = m_header.width;
    const int H = m_header.height;
    const int lw = width_limit > 0 && width_limit <= W ? width_limit : W;
    const int lh = height_limit > 0 && height_limit <= H ? height_limit : H;
    for (std::size_t j = sizes.size(); j-- > 1;) {
        if (sizes[j].first >= lw && sizes[j].second >= lh) {
            width = sizes[j].first;
            height = sizes[j].second;
            return;
        }
    }
    width = W;
    height = H;
}

namespace {

// What decoding a picture of m × o needs of the record, after checking the record for it.
struct checked_blocks {
    std::size_t tile_count = 0;
    std::int64_t mini_count = 0;
    float K = 0.0f;
    float C = 0.0f;
    float bnoise = 0.0f;
    std::optional<decoder<std::int32_t>> decoderB;
    std::optional<decoder<std::int16_t>> decoderC;
};

checked_blocks check_record(const _iqoz_decompressor& record, int m, int o)
{
    const std::vector<_subband> scheme = record.checked_scheme();
    const std::vector<std::pair<int, int>> sizes = record.decoded_sizes();
    if (std::find(sizes.begin(), sizes.end(), std::make_pair(m, o)) == sizes.end())
        throw_logic_error(QEL_FILE, __LINE__,
            "Qoz decoder: " + std::to_string(m) + " x " + std::to_string(o) + " is not a size this image decodes to");

    // A reduced size is the low band of a level: its own scheme is the tail of the full one, and its bands
    // are the first tiles of the list.
    const std::vector<_subband> own = make_scheme(m, o);
    QEL_ASSERT(own.size() <= scheme.size());
    QEL_ASSERT(std::equal(own.rbegin(), own.rend(), scheme.rbegin()));
    checked_blocks checked;
    checked.tile_count = own.size() - 1;

    const _background& background = record.m_background;
    checked.mini_count = static_cast<std::int64_t>(background.i32MiniatureWidth) * background.i32MiniatureHeight;
    if (static_cast<std::int64_t>(background.miniature.size()) != 8 * checked.mini_count)
        throw_qoz_error("Corrupted Qoz file (bad miniature length)");

    checked.K = background.brightness_multiplier;
    checked.C = background.chroma_multiplier;
    const float Blin = background.linear_threshold;
    if (!(std::isfinite(checked.K) && checked.K > 0.0f && std::isfinite(checked.C) && checked.C > 0.0f
            && std::isfinite(Blin) && Blin > 0.0f))
        throw_qoz_error("Corrupted Qoz file (bad background constants)");
    checked.bnoise = std::log(Blin / k_linear_threshold_factor);
    if (!std::isfinite(checked.bnoise))
        throw_qoz_error("Corrupted Qoz file (bad background constants)");

    if (checked.tile_count > 0) {
        checked.decoderB.emplace(read_table<std::int32_t>(background.tableB));
        checked.decoderC.emplace(read_table<std::int16_t>(background.tableC));
        // Every value of a table with several symbols takes at least one bit.
        const std::int64_t bits_b = checked.decoderB->single_symbol() ? 0 : 1;
        const std::int64_t bits_c = checked.decoderC->single_symbol() ? 0 : 2;
        for (std::size_t i = 0; i < checked.tile_count; ++i) {
            const _tile& tile = record.m_tiles[i];
            const std::int64_t n = static_cast<std::int64_t>(tile.i32TileWidth) * tile.i32TileHeight;
            if (static_cast<std::int64_t>(tile.data.size()) * 8 < n * (bits_b + bits_c))
                throw_qoz_error("Corrupted Qoz file (truncated tile data)");
        }
    }
    return checked;
}

} // namespace

void _iqoz_decompressor::check_blocks(int m, int o) const
{
    check_record(*this, m, o);
}

void _iqoz_decompressor::decode(image::_internal_image& image, _task_controller&) const
{
    const int m = image.get_width();
    const int o = image.get_height();
    const checked_blocks checked = check_record(*this, m, o);
    const std::int64_t mini_count = checked.mini_count;
    const std::size_t tile_count = checked.tile_count;
    const float bnoise = checked.bnoise;
    const float K = checked.K;
    const float C = checked.C;

    // The packed planes: the miniature's values, then each tile's values in list order.
    _channel<std::int32_t> b(m, o);
    _channel<std::int16_t> e(m, o);
    _channel<std::int16_t> f(m, o);
    {
        const auto* p = reinterpret_cast<const unsigned char*>(m_background.miniature.data());
        for (std::int64_t i = 0; i < mini_count; ++i, p += 8) {
            b.data()[i] = read_be32(p);
            e.data()[i] = read_be16(p + 4);
            f.data()[i] = read_be16(p + 6);
        }
    }
    std::int64_t filled = mini_count;
    for (std::size_t i = 0; i < tile_count; ++i) {
        const _tile& tile = m_tiles[i];
        const std::int64_t n = static_cast<std::int64_t>(tile.i32TileWidth) * tile.i32TileHeight;
        QEL_ASSERT(filled + n <= static_cast<std::int64_t>(b.size()));
        bitistream in(tile.data);
        decode_values(*checked.decoderB, in, b.data() + filled, n);
        decode_values(*checked.decoderC, in, e.data() + filled, n);
        decode_values(*checked.decoderC, in, f.data() + filled, n);
        if (in.position() > static_cast<std::uint64_t>(tile.data.size()) * 8)
            throw_qoz_error("Corrupted Qoz file (truncated tile data)");
        filled += n;
    }
    QEL_ASSERT(filled == static_cast<std::int64_t>(b.size()));

    {
        std::vector<std::int32_t> work;
        old_format::unpack_plane(b, work);
        old_format::inverse_wavelet(b, work);
    }
    {
        std::vector<std::int16_t> work;
        old_format::unpack_plane(e, work);
        old_format::inverse_wavelet(e, work);
        old_format::unpack_plane(f, work);
        old_format::inverse_wavelet(f, work);
    }

    // The noise level is the one the linear threshold was made from; b is read back from its LinLog form
    // with the value the image now carries.
    image.get_internal_meta().set(image::_internal_image_meta::bnoise_tag_name(), image::make_float_tag(bnoise));
    const float base = image.get_bnoise() - 1.0f;
    const float rK = 1.0f / K;
    const float rC = 1.0f / C;
    const float limit = color::ef_max();
    const std::int64_t count = b.size();
    float* out_b = image.chnb().data();
    float* out_e = image.chne().data();
    float* out_f = image.chnf().data();
    for (std::int64_t i = 0; i < count; ++i) {
        const std::int32_t q = b.data()[i];
        const float x = q < 0 ? 0.0f : static_cast<float>(q) * rK;
        float y;
        if (x <= 0.0f)
            y = -20.0f;
        else if (x < 1.0f)
            y = std::max(-20.0f, 1.0f + std::log(x));
        else
            y = x;
        out_b[i] = base + y;
        out_e[i] = std::clamp(static_cast<float>(e.data()[i]) * rC, -limit, limit);
        out_f[i] = std::clamp(static_cast<float>(f.data()[i]) * rC, -limit, limit);
    }
    // A damaged file may carry brightness codes beyond what a float holds, a very low noise level codes
    // below the floor of b.
    image.fix_ranges();
}

} // namespace qel::iQoz
