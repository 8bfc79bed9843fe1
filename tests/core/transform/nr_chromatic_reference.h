#pragma once
// Straightforward double-precision evaluations of the chroma noise reduction's weights, one pixel at a time,
// written from the formulas rather than from the engine: the polynomial weights of the CPU path, the Gaussian
// weights of the devices and the 1024-entry tables of the native CPU slots.

#include "image/internal_image.h"

#include <algorithm>
#include <cmath>
#include <functional>
#include <random>
#include <vector>

namespace nvt_test {

/// Which weights a reference evaluates.
enum class nr_weights { polynomial, gaussian, table };

struct nr_result {
    std::vector<double> e;
    std::vector<double> f;
};

/// A w × h working image with b from `b` and chroma from a seeded random generator (uniform in ±spread around
/// a smooth ramp), so that colour distances fall on both sides of the colour limits.
inline std::unique_ptr<qel::image::_internal_image> nr_test_image(
    int w, int h, unsigned seed, float spread, const std::function<float(int, int)>& b)
{
    auto image = std::make_unique<qel::image::_internal_image>(w, h, -30.0f);
    std::mt19937 random(seed);
    std::uniform_real_distribution<float> noise(-spread, spread);
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            image->chnb().row(y)[x] = b(x, y);
            image->chne().row(y)[x] = 0.1f * static_cast<float>(x) / static_cast<float>(w) + noise(random);
            image->chnf().row(y)[x] = -0.05f + noise(random);
        }
    }
    return image;
}

/// The new chroma of every pixel under the weights, with an optional mask (null: 1 everywhere). A pixel whose
/// mask is not above 0 or whose weight sum is 0 keeps its chroma.
inline nr_result nr_reference(const qel::image::_internal_image& image, double radius, double sigma, nr_weights weights,
    const std::vector<float>* mask = nullptr)
{
    const int w = image.get_width();
    const int h = image.get_height();
    const int half = static_cast<int>(std::ceil(2.0 * radius + 0.5));
    const auto at = [&](const qel::_channel<float>& c, int x, int y) {
        return static_cast<double>(c.data()[static_cast<std::size_t>(y) * w + x]);
    };
    const auto k = [](double b) { return std::clamp(b, 0.0, 1.0); };
    const auto table = [](double index) {
        if (index < 0.0)
            return 1.0;
        if (index >= 1024.0)
            return 0.0;
        return std::exp(-std::floor(index) / 64.0);
    };
    const double spatial_limit = radius + 1.0;
    const double colour_limit = 0.0153 * sigma;
    const double colour_width = 0.01 * sigma;
    nr_result out;
    out.e.resize(static_cast<std::size_t>(w) * h);
    out.f.resize(out.e.size());
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            const std::size_t i = static_cast<std::size_t>(y) * w + x;
            const double b = at(image.chnb(), x, y);
            const double e = at(image.chne(), x, y);
            const double f = at(image.chnf(), x, y);
            const double m = mask ? (*mask)[i] : 1.0;
            out.e[i] = e;
            out.f[i] = f;
            double sw = 0, se = 0, sf = 0;
            for (int y2 = std::max(0, y - half); y2 <= std::min(h - 1, y + half); ++y2) {
                for (int x2 = std::max(0, x - half); x2 <= std::min(w - 1, x + half); ++x2) {
                    const double b2 = at(image.chnb(), x2, y2);
                    const double e2 = at(image.chne(), x2, y2);
                    const double f2 = at(image.chnf(), x2, y2);
                    const double db = 0.3 * (b2 - b);
                    const double de = e2 * k(b2) - e * k(b);
                    const double df = f2 * k(b2) - f * k(b);
                    const double dd = db * db + de * de + df * df;
                    const double d2 = double(x2 - x) * (x2 - x) + double(y2 - y) * (y2 - y);
                    double v = 0;
                    switch (weights) {
                    case nr_weights::polynomial:
                        if (d2 < spatial_limit * spatial_limit && dd < colour_limit * colour_limit) {
                            const double t = 1.0 - dd / (colour_limit * colour_limit);
                            v = (1.0 - d2 / (spatial_limit * spatial_limit)) * t * t;
                        }
                        break;
                    case nr_weights::gaussian:
                        v = std::exp(-d2 / (radius * radius)) * std::exp(-dd / (colour_width * colour_width));
                        break;
                    case nr_weights::table:
                        v = table(d2 * 64.0 / (radius * radius)) * table(dd * 64.0 / (colour_width * colour_width));
                        break;
                    }
                    sw += v;
                    se += v * e2;
                    sf += v * f2;
                }
            }
            if (m > 0.0 && sw > 0.0) {
                out.e[i] = m * (se / sw) + (1.0 - m) * e;
                out.f[i] = m * (sf / sw) + (1.0 - m) * f;
            }
        }
    }
    return out;
}

/// The largest absolute difference between the image's chroma and a reference.
inline double nr_difference(const qel::image::_internal_image& image, const nr_result& expected)
{
    double worst = 0;
    for (std::size_t i = 0; i < expected.e.size(); ++i) {
        const double de = std::fabs(image.chne().data()[i] - expected.e[i]);
        const double df = std::fabs(image.chnf().data()[i] - expected.f[i]);
        if (!(de <= worst))
            worst = std::isnan(de) ? INFINITY : de;
        if (!(df <= worst))
            worst = std::isnan(df) ? INFINITY : df;
    }
    return worst;
}

/// A copy of a working image (size, bnoise, planes).
inline std::unique_ptr<qel::image::_internal_image> copy_image(const qel::image::_internal_image& image)
{
    auto copy = std::make_unique<qel::image::_internal_image>(image.get_width(), image.get_height(), -30.0f);
    std::copy(image.chnb().data(), image.chnb().data() + image.chnb().size(), copy->chnb().data());
    std::copy(image.chne().data(), image.chne().data() + image.chne().size(), copy->chne().data());
    std::copy(image.chnf().data(), image.chnf().data() + image.chnf().size(), copy->chnf().data());
    return copy;
}

/// Whether two planes hold the same bits.
inline bool same_bits(const qel::_channel<float>& a, const qel::_channel<float>& b)
{
    return a.size() == b.size()
        && std::equal(reinterpret_cast<const unsigned char*>(a.data()),
            reinterpret_cast<const unsigned char*>(a.data() + a.size()),
            reinterpret_cast<const unsigned char*>(b.data()));
}

} // namespace nvt_test
