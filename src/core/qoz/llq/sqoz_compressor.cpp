/*
 * Turns a working image into the coded record held by the compressor object itself. The brightness
 * threshold is chosen first, because both the pyramid reduction and the quantisation depend on it.
 * The pyramid runs from full size down to the coarsest level, while the quantised levels run the
 * other way. The coarsest one is stored as the miniature, and the others share two Huffman tables
 * and become one tile apiece.
 */
#include "qoz/llq/sqoz_compressor.h"

#include "image/internal_image.h"
#include "qoz/huffman/level_coding.h"
#include "qoz/llq/scratch.h"
#include "qoz/llq/sqoz_helper.h"
#include "runtime/nvterror.h"
#include "runtime/threads.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <new>

namespace qel::iQoz {

namespace {

// Working images hold no brightness below this; pixels there are black.
constexpr float k_black = -30.0f;

} // namespace

// Counts the pixels that are not black and those of them below the noise level. With 100 such
// pixels, 51 below give 102 > 100 and select the darkest value, while 50 below keep the noise
// level. An entirely black image gives 0 > 0, which is false, and keeps it too.
float linlog_threshold(const image::_internal_image& image)
{
    const float h = image.get_bnoise();
    const float* b = image.chnb().data();
    const std::int64_t count = image.chnb().size();
    std::int64_t lit = 0;
    std::int64_t below = 0;
    // Starting from the noise level means the result can never lie above it.
    float darkest = h;
    for (std::int64_t i = 0; i < count; ++i) {
        darkest = std::min(darkest, b[i]);
        lit += b[i] > k_black ? 1 : 0;
        below += (b[i] > k_black && b[i] < h) ? 1 : 0;
    }
    return 2 * below > lit ? darkest : h;
}

void _sqoz_compressor::compress(const image::_internal_image* pimage, float precision, _task_controller& controller)
{
    if (!pimage)
        throw_assertion(QEL_FILE, __LINE__, "Assertion 'pimage != 0'", "");
    const image::_internal_image& image = *pimage;
    if (!image.has_valid_ranges())
        throw_runtime_error(QEL_FILE, __LINE__, "Qoz file error: attempt to use out-of-range colors");

    // The threshold travels in the background; the image's own noise level goes with its meta.
    const float h = linlog_threshold(image);
    const int W = image.get_width();
    const int H = image.get_height();
    const int n = compute_depth(W, H);

    m_header.width = W;
    m_header.height = H;
    m_header.precision = precision;
    // Clearing the earlier results lets the object be used again; without reductions the tables
    // and tiles then stay empty.
    m_background = _background {};
    m_tiles.clear();

    // The image's planes are only read. Its brightness goes through the LinLog transfer as the first
    // reduction and the full-size quantisation read it, so no transferred copy is stored.
    const std::int64_t count = static_cast<std::int64_t>(W) * H;
    if (count > INT_MAX)
        throw std::bad_alloc();
    std::vector<_qoz_image_t> pyramid(static_cast<std::size_t>(n) + 1);
    pyramid[0] = _qoz_image_t::wrap(W, H, const_cast<float*>(image.chnb().data()),
        const_cast<float*>(image.chne().data()), const_cast<float*>(image.chnf().data()));
    {
        _task_controller_scaled c1(controller, 0.0, 0.3);
        _task_step_counter steps(c1, n);
        for (std::size_t i = 0; i < static_cast<std::size_t>(n); ++i) {
            // Level 0 still holds untransferred brightness, so its reduction applies the transfer;
            // later levels are already in LinLog form.
            if (i == 0)
                reduce_image_linlog(pyramid[0], pyramid[1], h);
            else
                reduce_image(pyramid[i], pyramid[i + 1]);
            steps.next();
        }
    }

    std::vector<_sqoz_image> levels(static_cast<std::size_t>(n) + 1);
    {
        _task_controller_scaled c2(controller, 0.3, 0.5);
        quantize_pyramid_linlog(pyramid, levels, precision, n, h, c2);
    }
    // Coding needs just the quantised levels, so the pyramid is dropped before the tables and
    // strings take memory.
    pyramid.clear();

    // The decoder recovers h as the logarithm of this value divided by the same factor.
    m_background.linear_threshold = std::exp(h) * k_linear_threshold_factor;
    m_background.brightness_multiplier = k_brightness_multiplier;
    m_background.chroma_multiplier = k_chroma_multiplier;

    // This must precede the erase below. With n = 3 there are four levels: the first becomes the
    // miniature and the other three become tiles 0 to 2.
    serialize_miniature(*this, levels.front());
    levels.erase(levels.begin());

    _task_controller_scaled c3(controller, 0.5, 1.0);
    if (n > 0) {
        // The miniature is already gone from the list, so its symbols affect neither the range nor
        // the code tables.
        const _symbol_range range = compute_symbol_range(levels);
        codelength<std::int32_t> codelenB;
        codelength<std::int16_t> codelenC;
        {
            // Half of the outer 0.5 to 1.0 span, so the tables cover 0.5 to 0.75 of the whole
            // progress and the coding the rest.
            _task_controller_scaled tables(c3, 0.0, 0.5);
            build_code_tables(levels, range, codelenB, codelenC, tables);
        }
        m_background.tableB = codelenB.write();
        m_background.tableC = codelenC.write();
        std::vector<std::string> strings;
        {
            _task_controller_scaled coding(c3, 0.5, 1.0);
            strings = encode_levels(levels, codelenB, codelenC, coding);
        }
        m_tiles.resize(levels.size());
        for (std::size_t i = 0; i < levels.size(); ++i) {
            m_tiles[i].i32TileWidth = levels[i].get_width();
            m_tiles[i].i32TileHeight = levels[i].get_height();
            m_tiles[i].data = std::move(strings[i]);
        }
    }
    // Completes the progress for an image without reductions as well, where the block above is
    // skipped.
    c3.set_progress(1.0f);
}

} // namespace qel::iQoz
