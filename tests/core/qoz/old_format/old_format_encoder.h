#pragma once
// A forward encoder of the old tiled-wavelet Qoz format ("0004"), for tests only: the
// application never writes such files. Everything here is the inverse of the decoder's
// steps: LinLog quantisation, the forward integer lifting (with the 16-bit arithmetic of
// the chroma planes), packing of the bands, Huffman coding with no bits for a table of
// one symbol, a big-endian miniature, and a container whose format version says "0004".

#include "image/internal_image.h"
#include "io/byteorder.h"
#include "io/thumbnail.h"
#include "qoz/compressed_data.h"
#include "qoz/huffman/bitostream.h"
#include "qoz/huffman/codelength.h"
#include "qoz/huffman/histogram.h"
#include "qoz/huffman/level_coding.h"
#include "qoz/old_format/wavelet2d.h"
#include "qoz/qoz_file.h"
#include "runtime/meta/meta_adapter.h"
#include "runtime/task_controller.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

namespace old_format_test {

using qel::iQoz::old_format::_subband;

/// 9 (a + b) - (c + d) in wrapping 32-bit arithmetic.
inline std::int32_t filter32(std::int32_t a, std::int32_t b, std::int32_t c, std::int32_t d)
{
    const std::uint32_t x = 9u * (static_cast<std::uint32_t>(a) + static_cast<std::uint32_t>(b))
        - (static_cast<std::uint32_t>(c) + static_cast<std::uint32_t>(d));
    return static_cast<std::int32_t>(x);
}

inline std::int32_t add32(std::int32_t a, std::int32_t b)
{
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(a) + static_cast<std::uint32_t>(b));
}

/// Prediction and update of the forward step; the decoder undoes them in the opposite order.
inline std::int32_t predict(std::int32_t v, std::int32_t a, std::int32_t b, std::int32_t c, std::int32_t d)
{
    return add32(v, -(filter32(a, b, c, d) / 16));
}
inline std::int32_t update(std::int32_t v, std::int32_t a, std::int32_t b, std::int32_t c, std::int32_t d)
{
    return add32(v, filter32(a, b, c, d) / 32);
}
inline std::int16_t predict(std::int16_t v, std::int16_t a, std::int16_t b, std::int16_t c, std::int16_t d)
{
    const int x = 9 * (a + b) - (c + d);
    return static_cast<std::int16_t>(v - x / 16);
}
inline std::int16_t update(std::int16_t v, std::int16_t a, std::int16_t b, std::int16_t c, std::int16_t d)
{
    // The quotient by 16 lives in 16 bits before it is halved, as in the files' own encoder.
    const int x = 9 * (a + b) - (c + d);
    const auto q16 = static_cast<std::int16_t>(x / 16);
    return static_cast<std::int16_t>(v + q16 / 2);
}

template <class T> void mirror(T* buf, int n)
{
    for (int c = 0; c < 10; ++c) {
        buf[9 - c] = buf[11 + c];
        buf[n + 10 + c] = buf[n + 8 - c];
    }
}

/// The forward 1-D step over n >= 20 samples at `stride`: low band (ceil(n / 2)) first, then the high band.
template <class T> void forward_lift(T* s, int n, std::ptrdiff_t stride)
{
    std::vector<T> buf(static_cast<std::size_t>(n) + 20);
    for (int k = 0; k < n; ++k)
        buf[static_cast<std::size_t>(10 + k)] = s[k * stride];
    T* b = buf.data();
    mirror(b, n);
    for (int p = 11; p < 10 + n; p += 2)
        b[p] = predict(b[p], b[p - 1], b[p + 1], b[p - 3], b[p + 3]);
    mirror(b, n);
    for (int p = 10; p < 10 + n; p += 2)
        b[p] = update(b[p], b[p - 1], b[p + 1], b[p - 3], b[p + 3]);
    const int low = n - n / 2;
    for (int k = 0; k < low; ++k)
        s[k * stride] = b[10 + 2 * k];
    for (int k = 0; k < n / 2; ++k)
        s[(low + k) * stride] = b[11 + 2 * k];
}

/// Decomposes a w × h plane (row-major) along its scheme, in place.
template <class T> void forward_wavelet(std::vector<T>& plane, int w, int h)
{
    const std::vector<_subband> scheme = qel::iQoz::old_format::make_scheme(w, h);
    int uw = w;
    int uh = h;
    for (std::size_t i = 0; i + 1 < scheme.size(); ++i) {
        if (scheme[i].top != 0) {
            for (int x = 0; x < uw; ++x)
                forward_lift(plane.data() + x, uh, w);
            uh = scheme[i].top;
        } else {
            for (int y = 0; y < uh; ++y)
                forward_lift(plane.data() + static_cast<std::ptrdiff_t>(y) * w, uw, 1);
            uw = scheme[i].left;
        }
    }
}

/// The values of each band of the plane's scheme, the low band first, then the bands from the last split
/// off to the first, each row by row.
template <class T> std::vector<std::vector<T>> pack_bands(const std::vector<T>& plane, int w, int h)
{
    const std::vector<_subband> scheme = qel::iQoz::old_format::make_scheme(w, h);
    std::vector<std::vector<T>> bands;
    for (auto band = scheme.rbegin(); band != scheme.rend(); ++band) {
        std::vector<T> values;
        for (int r = 0; r < band->height; ++r) {
            const auto* row = plane.data() + static_cast<std::size_t>(band->top + r) * w + band->left;
            values.insert(values.end(), row, row + band->width);
        }
        bands.push_back(std::move(values));
    }
    return bands;
}

/// The quantised planes of an image: b in LinLog form times k, e and f times c.
struct _planes {
    int w = 0, h = 0;
    std::vector<std::int32_t> b;
    std::vector<std::int16_t> e, f;
};

inline constexpr float k_K = 30.000002f;
inline constexpr float k_C = 100.0f;

inline _planes quantise(const qel::image::_internal_image& image, float bnoise, float K = k_K, float C = k_C)
{
    _planes p;
    p.w = image.get_width();
    p.h = image.get_height();
    const std::size_t n = static_cast<std::size_t>(p.w) * p.h;
    p.b.resize(n);
    p.e.resize(n);
    p.f.resize(n);
    for (std::size_t i = 0; i < n; ++i) {
        const float y = image.chnb().data()[i] - (bnoise - 1.0f);
        const float x = y >= 1.0f ? y : std::exp(y - 1.0f);
        p.b[i] = static_cast<std::int32_t>(std::lround(x * K));
        const auto chroma
            = [&](float v) { return static_cast<std::int16_t>(std::clamp<long>(std::lround(v * C), -32768, 32767)); };
        p.e[i] = chroma(image.chne().data()[i]);
        p.f[i] = chroma(image.chnf().data()[i]);
    }
    return p;
}

/// Codes n values with `table`: nothing at all for a table of one symbol.
template <class T>
void put_values(qel::iQoz::bitostream& out, const std::vector<T>& values, const qel::iQoz::bitcode<T>& code)
{
    for (T v : values) {
        const auto& entry = code.at(v);
        out.put_bits(entry.code, entry.length);
    }
}

template <class T> qel::iQoz::codelength<T> table_of(const std::vector<T>& values)
{
    const auto [lo, hi] = std::minmax_element(values.begin(), values.end());
    return qel::iQoz::codelength<T>(qel::iQoz::histogram<T>(values.data(), values.data() + values.size(), *lo, *hi));
}

/// The coded record of quantised planes: transformed, packed, Huffman coded; the background constants as given.
inline qel::iQoz::_compressed_data encode_planes(_planes p, float linear_threshold, float K = k_K, float C = k_C)
{
    forward_wavelet(p.b, p.w, p.h);
    forward_wavelet(p.e, p.w, p.h);
    forward_wavelet(p.f, p.w, p.h);
    const auto bands_b = pack_bands(p.b, p.w, p.h);
    const auto bands_e = pack_bands(p.e, p.w, p.h);
    const auto bands_f = pack_bands(p.f, p.w, p.h);
    const _subband low = qel::iQoz::old_format::make_scheme(p.w, p.h).back();

    qel::iQoz::_compressed_data data;
    data.m_header.width = p.w;
    data.m_header.height = p.h;
    data.m_header.precision = 1.0f;
    qel::iQoz::_background& bg = data.m_background;
    bg.linear_threshold = linear_threshold;
    bg.brightness_multiplier = K;
    bg.chroma_multiplier = C;
    bg.i32MiniatureWidth = low.width;
    bg.i32MiniatureHeight = low.height;
    for (std::size_t i = 0; i < bands_b[0].size(); ++i) {
        const auto b = static_cast<std::uint32_t>(bands_b[0][i]);
        const auto e = static_cast<std::uint16_t>(bands_e[0][i]);
        const auto f = static_cast<std::uint16_t>(bands_f[0][i]);
        const char rec[8]
            = { char(b >> 24), char(b >> 16), char(b >> 8), char(b), char(e >> 8), char(e), char(f >> 8), char(f) };
        bg.miniature.append(rec, 8);
    }
    if (bands_b.size() == 1)
        return data;

    std::vector<std::int32_t> all_b;
    std::vector<std::int16_t> all_c;
    for (std::size_t t = 1; t < bands_b.size(); ++t) {
        all_b.insert(all_b.end(), bands_b[t].begin(), bands_b[t].end());
        all_c.insert(all_c.end(), bands_e[t].begin(), bands_e[t].end());
        all_c.insert(all_c.end(), bands_f[t].begin(), bands_f[t].end());
    }
    const auto table_b = table_of(all_b);
    const auto table_c = table_of(all_c);
    bg.tableB = table_b.write();
    bg.tableC = table_c.write();
    const qel::iQoz::bitcode<std::int32_t> code_b(table_b);
    const qel::iQoz::bitcode<std::int16_t> code_c(table_c);
    const std::vector<_subband> scheme = qel::iQoz::old_format::make_scheme(p.w, p.h);
    for (std::size_t t = 1; t < bands_b.size(); ++t) {
        const _subband& band = scheme[scheme.size() - 1 - t];
        qel::iQoz::_tile tile;
        tile.i32TileWidth = band.width;
        tile.i32TileHeight = band.height;
        qel::iQoz::bitostream out(tile.data);
        put_values(out, bands_b[t], code_b);
        put_values(out, bands_e[t], code_c);
        put_values(out, bands_f[t], code_c);
        out.finish();
        data.m_tiles.push_back(std::move(tile));
    }
    return data;
}

/// The coded record of a working image, with its noise level as the linear threshold.
inline qel::iQoz::_compressed_data encode(const qel::image::_internal_image& image)
{
    const float bnoise = image.get_bnoise();
    return encode_planes(quantise(image, bnoise), std::exp(bnoise) * qel::iQoz::k_linear_threshold_factor);
}

/// An unsigned value of n bytes at `at` in the byte order of a TIFF file.
inline std::uint32_t tiff_value(const std::string& s, std::size_t at, int n, bool big_endian)
{
    std::uint32_t v = 0;
    for (int i = 0; i < n; ++i) {
        const auto byte = static_cast<unsigned char>(s[at + static_cast<std::size_t>(big_endian ? i : n - 1 - i)]);
        v = (v << 8) | byte;
    }
    return v;
}

/// Position of the 12-byte entry of `tag` in the IFD at `ifd`.
inline std::size_t tiff_entry(const std::string& s, std::size_t ifd, std::uint32_t tag, bool big_endian)
{
    const std::uint32_t n = tiff_value(s, ifd, 2, big_endian);
    for (std::uint32_t i = 0; i < n; ++i) {
        const std::size_t at = ifd + 2 + 12u * i;
        if (tiff_value(s, at, 2, big_endian) == tag)
            return at;
    }
    ADD_FAILURE() << "tag " << tag << " not found";
    return 0;
}

/// A "0004" Qoz file of `data`, with a preview and the meta of `image`, in either TIFF byte order (the
/// miniature stays big-endian); with a positive `b0`, the stored meta carries it as "NVT::B0".
inline std::string write_file(const qel::iQoz::_compressed_data& data, const qel::image::_internal_image& image,
    bool big_endian = true, float b0 = 0.0f)
{
    auto preview = qel::io::make_thumbnail(image);
    qel::image::_internal_image_meta meta(image.get_width(), image.get_height(), -30.0f);
    image.get_meta().copy_extra_to(meta);
    meta.set(qel::io::k_thumbnail_tag, qel::image::make_object_tag(*preview));
    meta.erase(qel::image::_internal_image_meta::bnoise_tag_name());
    if (b0 > 0.0f)
        meta.set("NVT::B0", qel::image::make_float_tag(b0));

    std::ostringstream out(std::ios::binary);
    qel::io::basic_types::_writer writer(out, big_endian);
    qel::io::qoz_output::_oqozfile file(data, *preview, meta, big_endian);
    file.write(writer, qel::dummy_task_controller);
    std::string bytes = out.str();
    // The writer always stores the current version: relabel the header.
    const std::size_t ifd0 = tiff_value(bytes, 4, 4, big_endian);
    const std::size_t header = tiff_value(bytes, tiff_entry(bytes, ifd0, 32790, big_endian) + 8, 4, big_endian);
    bytes.replace(tiff_entry(bytes, header, 32800, big_endian) + 8, 4, "0004", 4);
    return bytes;
}

} // namespace old_format_test
