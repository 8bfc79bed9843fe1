// A real HDR interior rendered through the interactive transformation and the display conversion with
// each slider at both ends, laid out on a contact sheet under build/screenshots for a person to judge.
// The checks are those a photographer takes for granted: more exposure is brighter, saturation −100 is
// grey and +100 more colourful, more contrast spreads the tones, more blacks darkens the darkest tones.

#include "display/bitmap_image_rgb32.h"
#include "display/image_converter.h"
#include "editing/operation_samples.h"

#include "image/internal_image.h"
#include "io/front_end.h"
#include "runtime/config_params.h"
#include "runtime/task_controller.h"
#include "shell/nvt_core_lib.h"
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

constexpr int k_width = 400;

struct Slider {
    const char* name;
    const char* key;
    int low;
    int high;
};

const Slider k_sliders[] = {
    { "exposure", "exposure", -3, 3 },
    { "contrast", "contrast", -100, 100 },
    { "shadows", "shadows", -50, 50 },
    { "highlights", "highlights", -50, 50 },
    { "blacks", "blacks", 0, 100 },
    { "saturation", "saturation", -100, 100 },
    { "warmth", "warmth", -100, 100 },
    { "tint", "tint", -100, 100 },
};

// The slider's value written as the transformation reads it; warmth and tint become the white's chroma.
qel::_config_params settingOf(const Slider& s, int value)
{
    qel::_config_params p;
    const std::string key = s.key;
    if (key == "warmth" || key == "tint") {
        const qel::color::_ef white
            = key == "warmth" ? warmthTintToWhiteBalance(value, 0) : warmthTintToWhiteBalance(0, value);
        p.set_float("wb.e", white.c0);
        p.set_float("wb.f", white.c1);
    } else if (key == "exposure") {
        p.set_float("exposure", static_cast<float>(value));
    } else {
        p.set_int(s.key, value);
    }
    return p;
}

std::unique_ptr<qel::image::_internal_image> screenImage()
{
    const QString path = nvt_app_test::dataPath("hdr/real-interior.exr");
    std::ifstream in(path.toStdString(), std::ios::binary);
    const auto hdr = qel::io::load_internal_image(qel::dummy_task_controller, {}, in);
    const int w = hdr->get_width();
    const int h = hdr->get_height();
    const int height = k_width * h / w;
    auto screen = std::make_unique<qel::image::_internal_image>(k_width, height, hdr->get_bnoise());
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < k_width; ++x) {
            const int from = (y * h / height) * w + x * w / k_width;
            const int to = y * k_width + x;
            screen->chnb().data()[to] = hdr->chnb().data()[from];
            screen->chne().data()[to] = hdr->chne().data()[from];
            screen->chnf().data()[to] = hdr->chnf().data()[from];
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
    float spreadB = 0.f;
    float darkB = 0.f; // the 2nd percentile
    float medianB = 0.f;
    float brightB = 0.f; // the 98th percentile
    float meanChroma = 0.f;
};

Stats statsOf(const qel::image::_internal_image& image)
{
    const int n = image.chnb().size();
    std::vector<float> b(image.chnb().data(), image.chnb().data() + n);
    double sum = 0.0, sum2 = 0.0, chroma = 0.0;
    for (int i = 0; i < n; ++i) {
        sum += b[i];
        sum2 += static_cast<double>(b[i]) * b[i];
        chroma += std::hypot(image.chne().data()[i], image.chnf().data()[i]);
    }
    Stats s;
    std::nth_element(b.begin(), b.begin() + n / 2, b.end());
    s.medianB = b[n / 2];
    std::nth_element(b.begin(), b.begin() + n - n / 50, b.end());
    s.brightB = b[n - n / 50];
    std::nth_element(b.begin(), b.begin() + n / 50, b.end());
    s.meanB = static_cast<float>(sum / n);
    s.spreadB = static_cast<float>(std::sqrt(std::max(0.0, sum2 / n - (sum / n) * (sum / n))));
    s.darkB = b[n / 50];
    s.meanChroma = static_cast<float>(chroma / n);
    return s;
}

TEST(InteractiveContactSheet, EverySliderAtBothEnds)
{
    nvt_app_test::startCore();
    nvt_app_test::clearSettings();
    ImageConverter converter;
    ASSERT_TRUE(converter.setProfile(nvt_app_test::dataPath("icc/colord-sRGB.icc")));

    const auto screen = screenImage();
    const int height = screen->get_height();
    const auto t
        = _transformation::create(nullptr, *screen, qel::interactive::k_monitor_white, qel::dummy_task_controller);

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

    const int label = 110;
    const int gap = 6;
    const int rows = static_cast<int>(std::size(k_sliders));
    QImage sheet(label + 3 * (k_width + gap), 24 + rows * (height + gap), QImage::Format_RGB888);
    sheet.fill(QColor(40, 40, 40));
    QPainter painter(&sheet);
    painter.setPen(QColor(230, 230, 230));
    painter.drawText(QRect(label, 0, k_width, 22), Qt::AlignCenter, "low end");
    painter.drawText(QRect(label + k_width + gap, 0, k_width, 22), Qt::AlignCenter, "neutral");
    painter.drawText(QRect(label + 2 * (k_width + gap), 0, k_width, 22), Qt::AlignCenter, "high end");

    Stats neutral;
    const QImage plain = render({}, &neutral);
    for (int r = 0; r < rows; ++r) {
        const Slider& s = k_sliders[r];
        const int y = 24 + r * (height + gap);
        Stats low, high;
        painter.drawImage(label, y, render(settingOf(s, s.low), &low));
        painter.drawImage(label + k_width + gap, y, plain);
        painter.drawImage(label + 2 * (k_width + gap), y, render(settingOf(s, s.high), &high));
        painter.drawText(QRect(4, y, label - 8, height), Qt::AlignVCenter | Qt::AlignLeft,
            QString("%1\n%2 / %3").arg(s.name).arg(s.low).arg(s.high));

        std::printf("%-10s low  median %7.3f dark %7.3f bright %7.3f spread %6.3f\n"
                    "%-10s high median %7.3f dark %7.3f bright %7.3f spread %6.3f\n",
            s.name, low.medianB, low.darkB, low.brightB, low.spreadB, "", high.medianB, high.darkB, high.brightB,
            high.spreadB);
        const std::string key = s.key;
        if (key == "exposure")
            EXPECT_GT(high.meanB, low.meanB); // the tone curves compress: far less than six stops apart
        if (key == "contrast")
            EXPECT_GT(high.spreadB, low.spreadB);
        if (key == "shadows") {
            EXPECT_GT(high.darkB, low.darkB);
            EXPECT_GT(high.medianB, low.medianB);
        }
        if (key == "blacks")
            EXPECT_LT(high.darkB, low.darkB);
        if (key == "saturation") {
            EXPECT_LT(low.meanChroma, 1e-4f);
            EXPECT_GT(high.meanChroma, 1.5f * neutral.meanChroma);
        }
    }
    painter.end();
    const QString shots = QStringLiteral(NVT_SCREENSHOT_DIR);
    QDir().mkpath(shots);
    EXPECT_TRUE(sheet.save(shots + "/interactive_sliders.png"));
}

} // namespace
