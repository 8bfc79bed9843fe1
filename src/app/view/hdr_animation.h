#pragma once
// The dynamic-range animation: the main view plays the current image through a sweep of
// exposures (about 2 EV apart), cross-fading from one to the next in 10 frames a second.
// Each exposure is rendered on a worker thread one step ahead of what is on screen.

#include "display/historic_image.h"

#include <QObject>
#include <QSize>
#include <QThread>
#include <QTimer>
#include <QVector>

#include <atomic>
#include <memory>

class BitmapImageRgb32;
class ScrollImage;

namespace qel::image {
class _internal_image;
}

/// Renders one exposure of its own copy of a working image into a display bitmap.
class ComputationThread : public QThread {
public:
    /// Takes the copy; writes `target` (not owned) when run.
    ComputationThread(std::unique_ptr<qel::image::_internal_image> image, float ev, BitmapImageRgb32* target);
    ~ComputationThread() override;
    /// Whether the rendering failed (the target then keeps its old pixels).
    bool failed() const { return failed_; }

protected:
    void run() override;

private:
    std::unique_ptr<qel::image::_internal_image> image_;
    float ev_;
    BitmapImageRgb32* target_;
    std::atomic<bool> failed_ { false };
};

/// The animation of one view; owned by the view.
class HDRAnimation : public QObject {
    Q_OBJECT

public:
    /// Plays into `view` (not owned; it outlives the animation).
    explicit HDRAnimation(ScrollImage* view);
    ~HDRAnimation() override;

    /// Starts a sweep of the state's working image, shown as an image of `size`. False (and
    /// nothing emitted) when the state is parked in its temporary file or holds no image.
    bool start(HistoricImagePointer state, QSize size);
    /// Stops the timer and the worker and frees the frames; with `complete` announces the end.
    void stop(bool complete);
    /// Whether the timer runs.
    bool isRunning() const { return timer_.isActive(); }
    /// The exposure list of the running sweep.
    const QVector<float>& steps() const { return steps_; }
    /// The current transition and frame within it.
    int transition() const { return transition_; }
    int shade() const { return shade_; }
    /// The frame on screen; null while idle.
    const BitmapImageRgb32* frame() const { return frame_.get(); }

signals:
    void signalAnimationStarted();
    void signalPlayHDRAnimationComplete();
    /// Asks for the exposure limits (EV); connected directly, it fills both before it returns.
    void signalGetAnimationLimits(float& lo, float& hi);

protected slots:
    void slotTimer();

private:
    void render(int step, BitmapImageRgb32* target, bool wait);
    void finishWorker();
    void goToNextTransition();

    ScrollImage* view_;
    QTimer timer_;
    QSize size_ { -1, -1 };
    HistoricImagePointer state_;
    int shadesPerTransition_ = 10;
    int shade_ = 0;
    int transition_ = 0;
    QVector<float> steps_;
    std::unique_ptr<BitmapImageRgb32> frame_;
    std::unique_ptr<BitmapImageRgb32> from_;
    std::unique_ptr<BitmapImageRgb32> to_;
    std::unique_ptr<BitmapImageRgb32> next_;
    std::unique_ptr<ComputationThread> worker_;
};
