#pragma once
// Helpers shared by the transformation tests: the library state the engines need, small working images with
// known samples, a reference conversion of qoz samples to DEF, and progress probes.

#include "color/conv_map.h"
#include "color/locus.h"
#include "image/internal_image.h"
#include "runtime/common_driver.h"
#include "runtime/nvterror.h"
#include "runtime/task_controller.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

namespace transform_test {

/// The colour engine, the spectral-locus table, the "qoz" descriptor and the subdriver pool, for one test
/// program.
class library_environment : public ::testing::Environment {
public:
    void SetUp() override
    {
        qel::common_driver::create_subdriver_pool();
        qel::utils::locus::initialize();
        qel::color::initialize_conversions();
        qel::image::create_qoz_colorspace();
    }
    void TearDown() override
    {
        qel::image::free_qoz_colorspace();
        qel::color::finalize_conversions();
        qel::utils::locus::finalize();
        qel::common_driver::free_subdriver_pool();
    }
};

/// A working image whose samples come from a function of the pixel position: {b, e, f}.
inline std::unique_ptr<qel::image::_internal_image> make_image(
    int width, int height, const std::function<std::array<float, 3>(int x, int y)>& sample, float bnoise = -30.f)
{
    auto image = std::make_unique<qel::image::_internal_image>(width, height, bnoise);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            const auto s = sample(x, y);
            const int i = x + y * width;
            image->chnb().data()[i] = s[0];
            image->chne().data()[i] = s[1];
            image->chnf().data()[i] = s[2];
        }
    }
    return image;
}

/// A smooth, varied test picture: brightness and chroma change with position, chroma within radius 0.5.
inline std::array<float, 3> varied_sample(int x, int y)
{
    const float b = -1.5f + 0.9f * std::sin(0.37f * x + 0.11f * y) + 0.4f * std::cos(0.05f * x * y);
    const float r = 0.25f + 0.2f * std::sin(0.21f * x - 0.17f * y);
    const float h = 0.3f * x - 0.45f * y;
    return { b, r * std::cos(h), r * std::sin(h) };
}

/// Whether two images have the same size and bit-identical samples.
inline bool bit_identical(const qel::image::_internal_image& a, const qel::image::_internal_image& b)
{
    if (a.get_width() != b.get_width() || a.get_height() != b.get_height())
        return false;
    const auto bytes = static_cast<std::size_t>(a.chnb().size()) * sizeof(float);
    return std::memcmp(a.chnb().data(), b.chnb().data(), bytes) == 0
        && std::memcmp(a.chne().data(), b.chne().data(), bytes) == 0
        && std::memcmp(a.chnf().data(), b.chnf().data(), bytes) == 0;
}

/// D, E, F of a qoz sample with reference brightness 1, written out from the definition of the two spaces
/// (B = e^b, D = B × sqrt(1 − e² − f²), E = B × e, F = B × f), in double precision.
inline std::array<double, 3> def_of(double b, double e, double f)
{
    const double B = std::exp(b);
    return { B * std::sqrt(std::max(0.0, 1.0 - e * e - f * f)), B * e, B * f };
}

inline std::array<double, 3> def_at(const qel::image::_internal_image& image, int x, int y)
{
    const int i = x + y * image.get_width();
    return def_of(image.chnb().data()[i], image.chne().data()[i], image.chnf().data()[i]);
}

/// Records every progress report; cancels (throws _nvterror_cancelled) once `cancel_after` reports have
/// arrived, when that is not negative.
class progress_probe : public qel::_task_controller {
public:
    explicit progress_probe(int cancel_after = -1)
        : cancel_after_(cancel_after)
    {
    }
    void set_progress(float x) override
    {
        std::lock_guard<std::mutex> hold(lock_);
        values.push_back(x);
        if (cancel_after_ >= 0 && static_cast<int>(values.size()) > cancel_after_)
            throw qel::_nvterror_cancelled("Cancelled by user", "", "probe", 1);
    }
    std::vector<float> values;

private:
    int cancel_after_;
    std::mutex lock_;
};

} // namespace transform_test
