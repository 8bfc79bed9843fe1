#pragma once
// Helpers of the colour and brightness engine tests: the colour model brought up for a
// test suite, working images built from lists of pixels, a recording controller and the
// fixtures read through the file layer.

#include "color/ccs2ccs.h"
#include "color/color.h"
#include "color/conv_map.h"
#include "color/locus.h"
#include "image/internal_image.h"
#include "io/factories.h"
#include "io/front_end.h"
#include "runtime/common_driver.h"
#include "runtime/nvterror.h"
#include "runtime/task_controller.h"
#include "support/test_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace engine_test {

/// Brings up what the engines stand on (locus table, conversions, "qoz" descriptor and the
/// file drivers) for one test suite.
class EngineTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        qel::common_driver::create_subdriver_pool();
        qel::utils::locus::initialize();
        qel::color::initialize_conversions();
        qel::image::create_qoz_colorspace();
        qel::io::register_drivers();
    }
    static void TearDownTestSuite()
    {
        qel::common_driver::free_subdriver_pool();
        qel::image::free_qoz_colorspace();
        qel::color::finalize_conversions();
        qel::utils::locus::finalize();
    }
};

/// One pixel in qoz coordinates.
struct qoz_pixel {
    float b;
    float e;
    float f;
};

/// A working image of width × height whose pixels are taken from `pixels` in row order
/// (repeated when there are fewer).
inline std::unique_ptr<qel::image::_internal_image> make_image(
    int width, int height, const std::vector<qoz_pixel>& pixels, float bnoise = -30.f)
{
    auto image = std::make_unique<qel::image::_internal_image>(width, height, bnoise);
    const std::size_t n = static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
    for (std::size_t i = 0; i < n; ++i) {
        const qoz_pixel& p = pixels[i % pixels.size()];
        image->chnb().data()[i] = p.b;
        image->chne().data()[i] = p.e;
        image->chnf().data()[i] = p.f;
    }
    return image;
}

inline qoz_pixel pixel_at(const qel::image::_internal_image& image, int i)
{
    return { image.chnb().data()[i], image.chne().data()[i], image.chnf().data()[i] };
}

/// A plane of the image's size holding `weights` in row order (repeated when there are fewer).
inline qel::_channel<float> make_mask(int width, int height, const std::vector<float>& weights)
{
    qel::_channel<float> mask(width, height);
    for (int i = 0; i < mask.size(); ++i)
        mask.data()[i] = weights[static_cast<std::size_t>(i) % weights.size()];
    return mask;
}

/// The single-colour conversion of the colour model, as the reference for the engines' planes.
inline qel::color::_color to_def(const qoz_pixel& p)
{
    qel::color::_color def(qel::color::ccs_DEF, 0.f, 0.f, 0.f);
    qel::color::convert(qel::color::_color(qel::color::ccs_qoz, p.b, p.e, p.f), def, 1.f);
    return def;
}

inline qoz_pixel from_def(float D, float E, float F)
{
    qel::color::_color qoz(qel::color::ccs_qoz, 0.f, 0.f, 0.f);
    qel::color::convert(qel::color::_color(qel::color::ccs_DEF, D, E, F), qoz, 1.f);
    return { qoz.c0, qoz.c1, qoz.c2 };
}

/// True when both images hold the same bits in all three planes.
inline bool bit_identical(const qel::image::_internal_image& a, const qel::image::_internal_image& b)
{
    const auto same = [](const qel::_channel<float>& x, const qel::_channel<float>& y) {
        return x.size() == y.size()
            && std::memcmp(x.data(), y.data(), static_cast<std::size_t>(x.size()) * sizeof(float)) == 0;
    };
    return same(a.chnb(), b.chnb()) && same(a.chne(), b.chne()) && same(a.chnf(), b.chnf());
}

/// Records every progress report; cancels once a report exceeds cancel_above.
class recording_controller final : public qel::_task_controller {
public:
    explicit recording_controller(float cancel_above = 2.f)
        : cancel_above_(cancel_above)
    {
    }
    void set_progress(float x) override
    {
        std::lock_guard<std::mutex> hold(lock_);
        reports.push_back(x);
        if (x > cancel_above_)
            qel::throw_cancelled();
    }
    float highest() const { return reports.empty() ? -1.f : *std::max_element(reports.begin(), reports.end()); }
    /// True when some report lies within 1e-4 of x.
    bool saw(float x) const
    {
        return std::any_of(reports.begin(), reports.end(), [x](float r) { return std::abs(r - x) < 1e-4f; });
    }
    /// True when no report lies strictly between lo and hi.
    bool none_between(float lo, float hi) const
    {
        return std::none_of(reports.begin(), reports.end(), [=](float r) { return r > lo + 1e-5f && r < hi - 1e-5f; });
    }
    std::vector<float> reports;

private:
    float cancel_above_;
    std::mutex lock_;
};

/// Reads a fixture below tests/data into a working image through the file layer.
inline std::unique_ptr<qel::image::_internal_image> load_fixture(const std::string& relative)
{
    std::ifstream in(nvt_test::data_file(relative), std::ios::binary);
    return qel::io::load_internal_image(qel::dummy_task_controller, {}, in);
}

} // namespace engine_test
