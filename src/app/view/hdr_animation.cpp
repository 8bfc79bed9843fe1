/*
 * Plays a sweep of exposures into a view by cross-fading between bitmaps rendered ahead of time.
 * start() makes four copies of the image: from_ and to_ are the ends of the current fade, next_
 * receives the following exposure from a worker thread, and frame_ holds the blend handed to the
 * view. Each timer tick shows one shade; after the last shade the bitmaps rotate and a new worker
 * starts. At most one worker runs, and it must have finished before the bitmaps are swapped or
 * freed.
 */
#include "view/hdr_animation.h"

#include "base/nvt_core_lib.h"
#include "base/traxelon_trace.h"
#include "display/bitmap_image_rgb32.h"
#include "view/scroll_image.h"
#include "view/view_geometry.h"

#include "image/internal_image.h"
#include "runtime/config_params.h"
#include "runtime/task_controller.h"
#include "transform/transform_driver.h"

#include <exception>

namespace {

constexpr int k_frame_interval_ms = 100;
constexpr int k_shades_per_transition = 10;

} // namespace

ComputationThread::ComputationThread(
    std::unique_ptr<qel::image::_internal_image> image, float ev, BitmapImageRgb32* target)
    : image_(std::move(image))
    , ev_(ev)
    , target_(target)
{
}

ComputationThread::~ComputationThread()
{
    // Destroying a QThread that still runs aborts the program, and run() uses the members.
    wait();
}

void ComputationThread::run()
{
    // An exception must not leave the thread; the frame then keeps its previous exposure.
    try {
        qel::_config_params params;
        params.set_float("brightness.EV", ev_);
        NVTCoreLib::instance()->transformDriver()->run("brightness", *image_, params, qel::dummy_task_controller);
        target_->updateRegion(*image_, qel::_config_params(), qel::dummy_task_controller);
    } catch (const std::exception& e) {
        failed_ = true;
        traxelonTrace("HDRAnimation: exposure %g failed: %s", static_cast<double>(ev_), e.what());
    } catch (...) {
        failed_ = true;
    }
}

HDRAnimation::HDRAnimation(ScrollImage* view)
    : view_(view)
{
    connect(&timer_, &QTimer::timeout, this, &HDRAnimation::slotTimer);
}

HDRAnimation::~HDRAnimation()
{
    timer_.stop();
    finishWorker();
}

void HDRAnimation::finishWorker()
{
    if (worker_) {
        worker_->wait();
        worker_.reset();
    }
}

// Expects an idle animation: a worker from an earlier sweep would still be writing to the bitmaps
// replaced here, so callers use stop() first.
bool HDRAnimation::start(HistoricImagePointer state, QSize size)
{
    if (!state || state->get_state() != HistoricImage::STATE_IN_MEMORY)
        return false;
    const qel::image::_internal_image* image = HistoricImage::get_image(state.data());
    if (!image)
        return false;
    state_ = state;
    size_ = size;
    float lo = 0.f;
    float hi = 0.f;
    emit signalGetAnimationLimits(lo, hi);
    steps_ = view_geometry::animationSteps(lo, hi);

    try {
        frame_ = BitmapImageRgb32::fromImage(*image, BitmapImageRgb32::k_order_rgb, qel::dummy_task_controller);
        from_ = std::make_unique<BitmapImageRgb32>(*frame_);
        to_ = std::make_unique<BitmapImageRgb32>(*frame_);
        next_ = std::make_unique<BitmapImageRgb32>(*frame_);
    } catch (const std::exception& e) {
        traxelonTrace("HDRAnimation: %s", e.what());
        stop(false);
        return false;
    }
    // The first tick blends from_ and to_, so both are awaited. Both hold step 0, so transition 0
    // rests on the first exposure; transition 1 fades from step 0 to step 1.
    render(0, from_.get(), true);
    render(0, to_.get(), true);
    render(1, next_.get(), false);

    shadesPerTransition_ = k_shades_per_transition;
    shade_ = 0;
    transition_ = 0;
    timer_.setInterval(k_frame_interval_ms);
    timer_.start();
    emit signalAnimationStarted();
    return true;
}

void HDRAnimation::stop(bool complete)
{
    timer_.stop();
    // The worker writes through a plain pointer into one of the bitmaps, so it has to end before
    // they are freed.
    finishWorker();
    frame_.reset();
    from_.reset();
    to_.reset();
    next_.reset();
    state_.reset();
    if (complete)
        emit signalPlayHDRAnimationComplete();
}

void HDRAnimation::render(int step, BitmapImageRgb32* target, bool wait)
{
    finishWorker();
    // Past the last step next_ keeps old pixels; they are not shown, because the sweep ends when
    // their transition would begin.
    if (step >= steps_.size() || !state_)
        return;
    const qel::image::_internal_image* image = HistoricImage::get_image(state_.data());
    if (!image)
        return;
    // The brightness transform changes the image in place, so the worker gets a clone and the
    // state's own image stays as it is.
    worker_ = std::make_unique<ComputationThread>(image->clone(), steps_[step], target);
    worker_->start(QThread::InheritPriority);
    if (wait)
        finishWorker();
}

void HDRAnimation::goToNextTransition()
{
    finishWorker();
    std::swap(from_, to_); // from takes to
    std::swap(to_, next_); // to takes next, next takes the old from
    ++transition_;
    traxelonTrace("HDRAnimation::goToNextTransition() %d", transition_);
    render(transition_ + 1, next_.get(), false);
    shade_ = 0;
}

void HDRAnimation::slotTimer()
{
    if (!frame_)
        return;
    if (shade_ >= shadesPerTransition_) {
        goToNextTransition();
        // Three exposures give transitions 0, 1 and 2 of 10 frames each; the 31st tick ends the
        // sweep.
        if (transition_ >= steps_.size()) {
            stop(true);
            return;
        }
    }
    ++shade_;
    traxelonTrace("HDRAnimation::slotTimer() transition %d, shade %d", transition_, shade_);
    // Runs from 0.1 to 1.0. A weight of 0 is left out, since it would repeat the last frame of the
    // previous transition.
    const float x = static_cast<float>(shade_) / static_cast<float>(shadesPerTransition_);
    const std::size_t bytes = static_cast<std::size_t>(frame_->width()) * frame_->height() * 4;
    view_geometry::blendBytes(BitmapImageRgb32::getData(from_.get()), BitmapImageRgb32::getData(to_.get()),
        BitmapImageRgb32::getData(frame_.get()), bytes, x);
    if (view_)
        view_->setImage(frame_.get(), size_.width(), size_.height());
}
