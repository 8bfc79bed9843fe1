#pragma once
// Straightforward double-precision evaluations of the brightness noise reduction, one pixel at a time,
// written from the formulas rather than from the engine: the compact weights of the CPU path, the Gaussian
// weights of the devices and the 1024-entry tables of exp(−i/64) of the native CPU slots.

#include "image/internal_image.h"

#include <algorithm>
#include <cmath>
#include <functional>
#include <memory>
#include <random>
#include <vector>

namespace nvt_test {

/// Which weights a reference evaluates.
enum class nrb_weights { compact, gaussian, table };

/// A w × h working image with b = base(x, y) plus seeded uniform noise in ±spread; e and f hold a ramp that
/// the filter must leave alone.
inline std::unique_ptr<qel::image::_internal_image> nrb_image(
    int w, int h, unsigned seed, float spread, const std::function<float(int, int)>& base)
{
    auto image = std::make_unique<qel::image::_internal_image>(w, h, -30.0f);
    std::mt19937 random(seed);
    std::uniform_real_distribution<float> noise(-spread, spread);
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            image->chnb().row(y)[x] = base(x, y) + noise(random);
            image->chne().row(y)[x] = 0.01f * static_cast<float>(x - y);
            image->chnf().row(y)[x] = -0.02f * static_cast<float>(x);
        }
    }
    return image;
}

/// The new b of every pixel under the weights, with an optional mask (null: 1 everywhere). A pixel whose mask
/// is not above 0 or whose weight sum is 0 keeps its value.
inline std::vector<double> nrb_reference(const qel::image::_internal_image& image, double radius, double sigma,
    nrb_weights weights, const std::vector<float>* mask = nullptr)
{
    const int w = image.get_width();
    const int h = image.get_height();
    const int n = static_cast<int>(std::ceil(2.0 * radius + 0.5));
    const auto b = [&](int x, int y) { return static_cast<double>(image.chnb().row(y)[x]); };
    const auto table = [](double index) { return index >= 1024.0 ? 0.0 : std::exp(-std::floor(index) / 64.0); };
    const double e = (radius + 1.0) * (radius + 1.0);
    const double f = (0.0153 * sigma) * (0.0153 * sigma);
    const double sr2 = (0.01 * sigma) * (0.01 * sigma);
    std::vector<double> out(static_cast<std::size_t>(w) * h);
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            const std::size_t i = static_cast<std::size_t>(y) * w + x;
            const double c = b(x, y);
            out[i] = c;
            double sw = 0, ss = 0;
            for (int y2 = std::max(0, y - n); y2 <= std::min(h - 1, y + n); ++y2) {
                for (int x2 = std::max(0, x - n); x2 <= std::min(w - 1, x + n); ++x2) {
                    const double s = b(x2, y2);
                    const double d2 = double(x2 - x) * (x2 - x) + double(y2 - y) * (y2 - y);
                    const double t = 0.09 * (s - c) * (s - c);
                    double v = 0;
                    switch (weights) {
                    case nrb_weights::compact:
                        if (d2 < e && t < f)
                            v = (1.0 - d2 / e) * (1.0 - t / f) * (1.0 - t / f);
                        break;
                    case nrb_weights::gaussian:
                        v = std::exp(-d2 / (radius * radius)) * std::exp(-t / sr2);
                        break;
                    case nrb_weights::table:
                        v = table(d2 * 64.0 / (radius * radius)) * table(t * 64.0 / sr2);
                        break;
                    }
                    sw += v;
                    ss += v * s;
                }
            }
            const double m = mask ? (*mask)[i] : 1.0;
            if (m > 0.0 && sw > 0.0)
                out[i] = m * (ss / sw) + (1.0 - m) * c;
        }
    }
    return out;
}

/// The largest absolute difference between plane b and a reference (infinite where either is not a number).
inline double nrb_difference(const qel::image::_internal_image& image, const std::vector<double>& expected)
{
    double worst = 0;
    for (std::size_t i = 0; i < expected.size(); ++i) {
        const double d = std::fabs(image.chnb().data()[i] - expected[i]);
        if (!(d <= worst))
            worst = std::isnan(d) ? INFINITY : d;
    }
    return worst;
}

/// A copy of a working image (size, bnoise, planes).
inline std::unique_ptr<qel::image::_internal_image> nrb_copy(const qel::image::_internal_image& image)
{
    auto copy = std::make_unique<qel::image::_internal_image>(image.get_width(), image.get_height(), -30.0f);
    std::copy(image.chnb().data(), image.chnb().data() + image.chnb().size(), copy->chnb().data());
    std::copy(image.chne().data(), image.chne().data() + image.chne().size(), copy->chne().data());
    std::copy(image.chnf().data(), image.chnf().data() + image.chnf().size(), copy->chnf().data());
    return copy;
}

/// Whether two planes hold the same bits.
inline bool nrb_same_bits(const qel::_channel<float>& a, const qel::_channel<float>& b)
{
    return a.size() == b.size()
        && std::equal(reinterpret_cast<const unsigned char*>(a.data()),
            reinterpret_cast<const unsigned char*>(a.data() + a.size()),
            reinterpret_cast<const unsigned char*>(b.data()));
}

} // namespace nvt_test
