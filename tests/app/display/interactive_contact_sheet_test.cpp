// Real pictures rendered through the interactive transformation and the display conversion with each control
// at five settings (the far low end, half way down, neutral, half way up, the far high end), laid out on one
// contact sheet per picture under build/screenshots for a person to judge: the 24-megapixel camera photograph,
// opened as photographs are (without the automatic offsets), and an HDR interior (with them). The checks are
// those a photographer takes for granted: more exposure is brighter, saturation −100 is grey and +100 more
// colourful, more contrast spreads the tones, more shadows lifts the darkest tones, more highlights raises
// the brightest ones, more blacks darkens the darkest tones.

#include "display/bitmap_image_rgb32.h"
#include "display/image_converter.h"
#include "editing/operation_samples.h"

#include "base/nvt_core_lib.h"
#include "image/internal_image.h"
#include "io/front_end.h"
#include "runtime/config_params.h"
#include "runtime/task_controller.h"
#include "support/app_test_support.h"
#include "transform/interactive/interactive_transformation.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QImage>
#include <QPainter>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <vector>

namespace {

using qel::interactive::_transformation;

constexpr int k_width = 320;

// One control and its five settings as its row stores them. Contrast's row stores −25 … 100 (its slider's
// negative half is compressed fourfold: slider −50 stores −12); blacks has no negative side, so its five
// settings span 0 … 100; the exposure slider spans −5 … 5 EV.
struct Slider {
    const char* name;
    const char* key;
    double values[5];
};

const Slider k_sliders[] = {
    { "exposure", "exposure", { -5, -2.5, 0, 2.5, 5 } },
    { "contrast", "contrast", { -25, -12, 0, 50, 100 } },
    { "shadows", "shadows", { -50, -25, 0, 25, 50 } },
    { "highlights", "highlights", { -50, -25, 0, 25, 50 } },
    { "blacks", "blacks", { 0, 25, 50, 75, 100 } },
    { "saturation", "saturation", { -100, -50, 0, 50, 100 } },
    { "warmth", "warmth", { -100, -50, 0, 50, 100 } },
    { "tint", "tint", { -100, -50, 0, 50, 100 } },
};

// The slider's value written as the transformation reads it; warmth and tint become the white's chroma.
// Every control at 0, as the panel sends them.
qel::_config_params neutralSettings()
{
    qel::_config_params p;
    p.set_float("exposure", 0.f);
    for (const char* key : { "contrast", "shadows", "highlights", "blacks", "saturation" })
        p.set_int(key, 0);
    return p;
}

qel::_config_params settingOf(const Slider& s, double setting)
{
    const int value = static_cast<int>(setting);
    qel::_config_params p = neutralSettings();
    const std::string key = s.key;
    if (key == "warmth" || key == "tint") {
        const qel::color::_ef white
            = key == "warmth" ? warmthTintToWhiteBalance(value, 0) : warmthTintToWhiteBalance(0, value);
        p.set_float("wb.e", white.c0);
        p.set_float("wb.f", white.c1);
    } else if (key == "exposure") {
        p.set_float("exposure", static_cast<float>(setting));
    } else {
        p.set_int(s.key, value);
    }
    return p;
}

// The picture made k_width wide as a screen-size image: each output pixel is the mean of the block of source
// pixels it covers (in the working image's own planes).
std::unique_ptr<qel::image::_internal_image> screenImage(const char* relative)
{
    const QString path = nvt_app_test::dataPath(relative);
    std::ifstream in(path.toStdString(), std::ios::binary);
    const auto source = qel::io::load_internal_image(qel::dummy_task_controller, {}, in);
    const int w = source->get_width();
    const int h = source->get_height();
    const int height = k_width * h / w;
    auto screen = std::make_unique<qel::image::_internal_image>(k_width, height, source->get_bnoise());
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < k_width; ++x) {
            const int y0 = y * h / height, y1 = std::max(y0 + 1, (y + 1) * h / height);
            const int x0 = x * w / k_width, x1 = std::max(x0 + 1, (x + 1) * w / k_width);
            double b = 0.0, e = 0.0, f = 0.0;
            for (int sy = y0; sy < y1; ++sy)
                for (int sx = x0; sx < x1; ++sx) {
                    const int from = sy * w + sx;
                    b += source->chnb().data()[from];
                    e += source->chne().data()[from];
                    f += source->chnf().data()[from];
                }
            const double n = static_cast<double>((y1 - y0) * (x1 - x0));
            const int to = y * k_width + x;
            screen->chnb().data()[to] = static_cast<float>(b / n);
            screen->chne().data()[to] = static_cast<float>(e / n);
            screen->chnf().data()[to] = static_cast<float>(f / n);
        }
    return screen;
}

QImage toQImage(const BitmapImageRgb32& bitmap)
{
    QImage out(bitmap.width(), bitmap.height(), QImage::Format_RGB888);
    for (int y = 0; y < bitmap.height(); ++y)
        for (int x = 0; x < bitmap.width(); ++x) {
            unsigned char r = 0, g = 0, b = 0;
            bitmap.getPixel(x, y, r, g, b);
            out.setPixel(x, y, qRgb(r, g, b));
        }
    return out;
}

struct Stats {
    float meanB = 0.f;
    float spreadB = 0.f; // between the 10th and the 90th percentile
    float darkB = 0.f; // the 2nd percentile
    float medianB = 0.f;
    float brightB = 0.f; // the 98th percentile
    float meanChroma = 0.f;
};

Stats statsOf(const qel::image::_internal_image& image)
{
    const int n = image.chnb().size();
    std::vector<float> b(image.chnb().data(), image.chnb().data() + n);
    double sum = 0.0, chroma = 0.0;
    for (int i = 0; i < n; ++i) {
        sum += b[i];
        chroma += std::hypot(image.chne().data()[i], image.chnf().data()[i]);
    }
    auto at = [&b, n](int k) {
        std::nth_element(b.begin(), b.begin() + k, b.end());
        return b[static_cast<std::size_t>(k)];
    };
    Stats s;
    s.meanB = static_cast<float>(sum / n);
    s.medianB = at(n / 2);
    s.brightB = at(n - 1 - n / 50);
    s.darkB = at(n / 50);
    s.spreadB = at(n - 1 - n / 10) - at(n / 10);
    s.meanChroma = static_cast<float>(chroma / n);
    return s;
}

struct Picture {
    const char* file;
    bool automaticOffsets;
    const char* sheet;
};

class InteractiveContactSheet : public ::testing::TestWithParam<Picture> { };

TEST_P(InteractiveContactSheet, EveryControlAtFiveSettings)
{
    nvt_app_test::startCore();
    nvt_app_test::clearSettings();
    ImageConverter converter;
    ASSERT_TRUE(converter.setProfile(nvt_app_test::dataPath("icc/colord-sRGB.icc")));

    const Picture& picture = GetParam();
    const auto screen = screenImage(picture.file);
    const int height = screen->get_height();
    const auto t
        = _transformation::create(nullptr, *screen, qel::interactive::k_monitor_white, qel::dummy_task_controller);
    t->setAutoOffsets(picture.automaticOffsets);

    auto render = [&](const qel::_config_params& p, Stats* stats) {
        t->setParameters(p);
        qel::image::_internal_image target(k_width, height, screen->get_bnoise());
        t->apply(target, {}, qel::dummy_task_controller);
        if (stats)
            *stats = statsOf(target);
        const auto bitmap = BitmapImageRgb32::fromImage(
            target, *converter.current(), BitmapImageRgb32::k_order_rgb, qel::dummy_task_controller);
        return toQImage(*bitmap);
    };

    const int label = 100;
    const int gap = 6;
    const int rows = static_cast<int>(std::size(k_sliders));
    QImage sheet(label + 5 * (k_width + gap), 24 + rows * (height + gap), QImage::Format_RGB888);
    sheet.fill(QColor(40, 40, 40));
    QPainter painter(&sheet);
    painter.setPen(QColor(230, 230, 230));
    const char* heads[5] = { "far low end", "half way down", "neutral", "half way up", "far high end" };
    for (int c = 0; c < 5; ++c)
        painter.drawText(QRect(label + c * (k_width + gap), 0, k_width, 22), Qt::AlignCenter, heads[c]);

    Stats neutral;
    const QImage plain = render(neutralSettings(), &neutral);
    for (int r = 0; r < rows; ++r) {
        const Slider& s = k_sliders[r];
        const int y = 24 + r * (height + gap);
        Stats at[5];
        for (int c = 0; c < 5; ++c) {
            const double value = s.values[c];
            const QImage shot = value == 0 ? plain : render(settingOf(s, value), &at[c]);
            if (value == 0)
                at[c] = neutral;
            painter.drawImage(label + c * (k_width + gap), y, shot);
            painter.drawText(QRect(label + c * (k_width + gap) + 4, y + 2, k_width - 8, 18),
                Qt::AlignLeft | Qt::AlignTop, QString::number(value));
        }
        painter.drawText(QRect(4, y, label - 8, height), Qt::AlignVCenter | Qt::AlignLeft, QString(s.name));
        for (int c = 0; c < 5; ++c)
            std::printf("%-10s %5.1f  mean %7.3f median %7.3f dark %7.3f bright %7.3f spread %6.3f chroma %6.4f\n",
                s.name, s.values[c], at[c].meanB, at[c].medianB, at[c].darkB, at[c].brightB, at[c].spreadB,
                at[c].meanChroma);

        const std::string key = s.key;
        for (int c = 0; c + 1 < 5; ++c) {
            const Stats& low = at[c];
            const Stats& high = at[c + 1];
            const double v = s.values[c + 1];
            if (key == "exposure")
                EXPECT_GT(high.medianB, low.medianB) << v;
            if (key == "contrast") {
                EXPECT_GT(high.spreadB, low.spreadB) << v;
                EXPECT_NEAR(high.medianB, neutral.medianB, 0.1f) << v; // the mid-grey stays
            }
            if (key == "shadows")
                EXPECT_GT(high.darkB, low.darkB) << v;
            if (key == "highlights")
                EXPECT_GT(high.brightB, low.brightB) << v;
            if (key == "blacks")
                EXPECT_LT(high.darkB, low.darkB) << v;
            if (key == "saturation")
                EXPECT_GT(high.meanChroma, low.meanChroma) << v;
        }
        if (key == "saturation") {
            EXPECT_LT(at[0].meanChroma, 1e-4f);
            EXPECT_GT(at[4].meanChroma, 1.5f * neutral.meanChroma);
        }
    }
    painter.end();
    const QString shots = QStringLiteral(NVT_SCREENSHOT_DIR);
    QDir().mkpath(shots);
    EXPECT_TRUE(sheet.save(shots + "/" + picture.sheet));
}

INSTANTIATE_TEST_SUITE_P(RealPictures, InteractiveContactSheet,
    ::testing::Values(Picture { "jpeg/exiv2-bug922a.jpg", false, "tone_controls_photograph.png" },
        Picture { "hdr/real-interior.exr", true, "tone_controls_hdr_interior.png" }),
    [](const ::testing::TestParamInfo<Picture>& info) {
        return std::string(info.param.automaticOffsets ? "HdrInterior" : "CameraPhotograph");
    });

} // namespace
