/*
 * Gives float levels and quantised levels their storage. Both kinds reject empty sizes and share
 * one limit on the element count, but they replace storage differently: a float level frees its
 * old planes before taking new ones, while a quantised level takes the new arrays first.
 */
#include "qoz/llq/sqoz_image.h"

#include <algorithm>
#include <climits>
#include <new>

namespace qel::iQoz {
namespace {

int checked_count(int width, int height)
{
    // Multiplied in 64 bits so the product cannot wrap: 50000 × 50000 gives 2500000000, above
    // INT_MAX, and ends in std::bad_alloc.
    const std::int64_t n = static_cast<std::int64_t>(width) * height;
    if (n > INT_MAX)
        throw std::bad_alloc();
    return static_cast<int>(n);
}

} // namespace

_qoz_image_t _qoz_image_t::wrap(int width, int height, float* chan_one, float* chan_two, float* chan_three)
{
    if (!((width > 0) && (height > 0)))
        throw_assertion(QEL_FILE, __LINE__, "Assertion '( width > 0 ) && ( height > 0 )'", "");
    if (!(chan_one && chan_two && chan_three))
        throw_assertion(QEL_FILE, __LINE__, "Assertion 'chan_one && chan_two && chan_three'", "");
    _qoz_image_t image;
    image.m_width = width;
    image.m_height = height;
    // m_owned stays empty here, so destroying or releasing the image never frees the caller's
    // planes.
    image.m_owns = false;
    image.m_planes = { chan_one, chan_two, chan_three };
    return image;
}

_qoz_image_t _qoz_image_t::wrap(_channel<float>& one, _channel<float>& two, _channel<float>& three)
{
    QEL_ASSERT(one.width() == two.width() && one.width() == three.width());
    QEL_ASSERT(one.height() == two.height() && one.height() == three.height());
    return wrap(one.width(), one.height(), one.data(), two.data(), three.data());
}

_qoz_image_t _qoz_image_t::sized(int width, int height)
{
    if (!((width > 0) && (height > 0)))
        throw_assertion(QEL_FILE, __LINE__, "Assertion '( width > 0 ) && ( height > 0 )'", "");
    _qoz_image_t image;
    image.resize(width, height);
    return image;
}

void _qoz_image_t::resize(int width, int height)
{
    if (!(width > 0 && height > 0))
        throw_assertion(QEL_FILE, __LINE__, "Assertion 'm_width > 0 && m_height > 0'", "");
    // Counted before release(), so a size that is too large throws while the old planes are still
    // in place.
    const int count = checked_count(width, height);
    release();
    m_width = width;
    m_height = height;
    m_owns = true;
    // With room for all three, no element is relocated after its data() pointer has gone into
    // m_planes.
    m_owned.reserve(3);
    for (std::size_t k = 0; k < 3; ++k) {
        m_owned.emplace_back(count);
        m_planes[k] = m_owned.back().data();
    }
}

void _qoz_image_t::release()
{
    m_owned.clear();
    m_planes = {};
}

_sqoz_image::_sqoz_image(int width, int height)
{
    resize(width, height);
}

_sqoz_image::_sqoz_image(const _sqoz_image& other)
{
    // Assigning from an empty level would throw in resize, so the copy just keeps the default
    // empty state.
    if (other.m_width != 0 && other.m_height != 0)
        *this = other;
}

_sqoz_image& _sqoz_image::operator=(const _sqoz_image& other)
{
    if (this == &other)
        return *this;
    resize(other.m_width, other.m_height);
    const std::size_t n = static_cast<std::size_t>(size());
    std::copy_n(other.b(), n, b());
    std::copy_n(other.e(), n, e());
    std::copy_n(other.f(), n, f());
    return *this;
}

void _sqoz_image::resize(int width, int height)
{
    // The element count is compared as well because a defaulted move leaves the old width and
    // height in its source.
    if (width == m_width && height == m_height && m_b.count() == checked_count(width, height)
        && (width > 0 && height > 0))
        return;
    if (!((width > 0) && (height > 0)))
        throw_assertion(QEL_FILE, __LINE__, "Assertion '( m_width > 0 ) && ( m_height > 0 )'", "");
    const int count = checked_count(width, height);
    // Locals first: if an allocation throws, the level keeps its old arrays and size.
    _scratch<std::int32_t> b(count);
    _scratch<std::int16_t> e(count);
    _scratch<std::int16_t> f(count);
    m_b = std::move(b);
    m_e = std::move(e);
    m_f = std::move(f);
    m_width = width;
    m_height = height;
}

} // namespace qel::iQoz
