#pragma once
// Synthetic documents for the document, tile and job tests: a full-size image, a screen-size image
// of half its size and a small navigator image, each a smooth scene with some colour.

#include "base/progress_reporter.h"
#include "display/current_image_ex.h"
#include "display/historic_image.h"
#include "display/image_converter.h"
#include "documents/image_context.h"
#include "documents/tile_manager.h"

#include "base/nvt_core_lib.h"
#include "image/internal_image.h"
#include "runtime/task_controller.h"
#include "support/app_test_support.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <memory>
#include <numbers>
#include <vector>

namespace document_fixture {

/// A width × height scene: log brightness from -6 to +3 across, a ripple down, chroma varying.
inline std::unique_ptr<qel::image::_internal_image> scene(int width, int height)
{
    auto image = std::make_unique<qel::image::_internal_image>(width, height, 0.02f);
    float* b = image->chnb().data();
    float* e = image->chne().data();
    float* f = image->chnf().data();
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            const float u = static_cast<float>(x) / static_cast<float>(std::max(1, width - 1));
            const float v = static_cast<float>(y) / static_cast<float>(std::max(1, height - 1));
            const std::size_t i
                = static_cast<std::size_t>(y) * static_cast<std::size_t>(width) + static_cast<std::size_t>(x);
            b[i] = -6.f + 9.f * u + 0.5f * std::sin(12.f * v);
            e[i] = 0.08f * (u - 0.5f);
            f[i] = 0.06f * (v - 0.5f);
        }
    }
    return image;
}

/// A 96 × 64 state of a uniform grey `ev` stops brighter than 1 (b = ev · ln 2, no colour).
inline HistoricImage* greyState(float ev)
{
    auto image = std::make_unique<qel::image::_internal_image>(96, 64, 0.02f);
    std::fill_n(image->chnb().data(), 96 * 64, ev * std::numbers::ln2_v<float>);
    std::fill_n(image->chne().data(), 96 * 64, 0.f);
    std::fill_n(image->chnf().data(), 96 * 64, 0.f);
    return HistoricImage::adopt(std::move(image), qel::dummy_task_controller, 0).release();
}

inline HistoricImage* state(int width, int height)
{
    return HistoricImage::adopt(scene(width, height), qel::dummy_task_controller, 0).release();
}

/// A source set: full size W × H, screen size (W / 2) × (H / 2), navigator 60 × 40.
inline CurrentImageEx* sourceSet(int width, int height, bool withFull = true)
{
    auto* set = new CurrentImageEx;
    if (withFull)
        set->set_image(IMAGE_FULL_SIZE, state(width, height));
    set->set_image(IMAGE_SCREEN_SIZE, state(width / 2, height / 2));
    set->set_image(IMAGE_NAVIGATOR, state(60, 40));
    return set;
}

/// Starts the core and a known display profile (sRGB from the test data).
inline void startDisplay()
{
    nvt_app_test::startCore();
    nvt_app_test::clearSettings();
    ASSERT_TRUE(NVTCoreLib::instance()->imageConverter()->setProfile(nvt_app_test::dataPath("icc/colord-sRGB.icc")));
    ProgressReporter::instance()->reset();
}

/// Turns the event loop until `done` holds or `ms` pass; the final value of `done`.
inline bool waitFor(const std::function<bool()>& done, int ms = 30000)
{
    QElapsedTimer timer;
    timer.start();
    while (!done() && timer.elapsed() < ms) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    return done();
}

/// True when the document is prepared and every job shows the current parameters: each full-size
/// tile and the screen-size job converted at the current version, nothing queued. The screen-size
/// job can still be converting after the last tile is done, so the tiles alone do not say it.
inline bool rendered(const ImageContext& document)
{
    const TileManager* tiles = document.getTileManager();
    return document.isTransformationCreated() && tiles != nullptr && tiles->allFinished()
        && tiles->screenJob().displayedVersion.load() == tiles->version() && tiles->queueSnapshot().isEmpty();
}

/// Waits until the document is rendered() and its workers' reports have reached this thread:
/// a worker marks a job converted just before it reports it (queued to this thread), so the
/// events are run a little longer once every job is marked. A render that those events start
/// (the window laid out anew once a new document's progress dialog has closed) is waited for
/// too, within the same `ms`.
inline bool waitRendered(const ImageContext& document, int ms = 30000)
{
    QElapsedTimer timer;
    timer.start();
    for (;;) {
        const int left = ms - static_cast<int>(timer.elapsed());
        if (left <= 0 || !waitFor([&] { return rendered(document); }, left))
            return false;
        QElapsedTimer drain;
        drain.start();
        while (drain.elapsed() < 100)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        if (rendered(document))
            return true;
    }
}

/// The pixels of a state's display bitmap, or empty.
inline std::vector<unsigned char> pixels(const HistoricImagePointer& state)
{
    const BitmapImageRgb32* bitmap = HistoricImage::get_rgb_image(state.data());
    if (bitmap == nullptr || bitmap->isStored() || BitmapImageRgb32::getData(bitmap) == nullptr)
        return {};
    const unsigned char* data = BitmapImageRgb32::getData(bitmap);
    return std::vector<unsigned char>(data, data + static_cast<std::size_t>(bitmap->width()) * bitmap->height() * 4);
}

/// The working-image planes of a state, concatenated, or empty.
inline std::vector<float> planes(const HistoricImagePointer& state)
{
    const qel::image::_internal_image* image = HistoricImage::get_image(state.data());
    if (image == nullptr)
        return {};
    const std::size_t n = static_cast<std::size_t>(image->get_width()) * image->get_height();
    std::vector<float> out(3 * n);
    std::memcpy(out.data(), image->chnb().data(), n * sizeof(float));
    std::memcpy(out.data() + n, image->chne().data(), n * sizeof(float));
    std::memcpy(out.data() + 2 * n, image->chnf().data(), n * sizeof(float));
    return out;
}

} // namespace document_fixture
