#pragma once
// The view a slideshow plays in: each slide fitted whole to the view, an optional fade through
// black between slides, and in manual mode the arrow keys and mouse buttons to move.

#include "display/bitmap_image_rgb32.h"
#include "view/scroll_image.h"

#include <QTimer>

class QAction;
class QMenu;
class SlideShowPool;

/// The slideshow view. Owns its pool (and through it the slides and the reader). GUI thread.
class SlideShowScene : public ScrollImage {
    Q_OBJECT

public:
    /// Steps of the fade each way, and their spacing in milliseconds.
    static constexpr int k_fade_steps = 7;
    static constexpr int k_fade_interval_ms = 40;
    static constexpr float k_fade_step = 0.15f;

    explicit SlideShowScene(QWidget* parent);
    ~SlideShowScene() override;

    SlideShowPool* getPool() const { return pool_; }
    void setFadeTransition(bool fade) { fadeTransition_ = fade; }
    void setManualAdvance(bool manual) { manualAdvance_ = manual; }
    bool manualAdvance() const { return manualAdvance_; }
    /// Reads the first slides under a "Preparing" dialog, then shows the first one and starts
    /// the timer (unless manual). Answers false, after emitting signalWasCanceled(), when the
    /// preparation was cancelled.
    bool startShow();

    /// Shows a slide whole: the base's setImage, then the scale that fits it to the view.
    void setImage(const BitmapImageRgb32* bitmap) override;
    using ScrollImage::render;
    using ScrollImage::setImage;

    /// The opacity of the black overlay (0 to about 1).
    float fadeAlpha() const { return static_cast<float>(fadeStep_) * k_fade_step; }
    bool isFading() const { return fadeTimer_.isActive(); }
    const BitmapImageRgb32* pendingImage() const { return pendingImage_; }
    /// The slide shown last.
    const BitmapImageRgb32* shownImage() const { return shownImage_; }
    QTimer& fadeTimer() { return fadeTimer_; }
    QMenu* contextMenu() const { return contextMenu_; }
    QAction* startAction() const { return startAction_; }
    QAction* previousAction() const { return previousAction_; }
    QAction* nextAction() const { return nextAction_; }
    QAction* fullScreenAction() const { return fullScreenAction_; }
    QAction* optionsAction() const { return optionsAction_; }

signals:
    void signalSetFullScreenMode(bool fullScreen);
    /// The show was ended from inside (cancelled preparation, cancel).
    void signalWasCanceled();

protected slots:
    void slotDoIter(int iterNo, int iterCount);
    void slotFadeTimeout();
    void slotFullScrean();
    void slotStartStop();
    void slotPrev();
    void slotNext();
    void slotOptions();

public slots:
    void slotSetImage(BitmapImageRgb32* image);
    /// Stops the show and its reader, then emits signalWasCanceled().
    void slotCancel();

protected:
    void mouseReleaseEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    /// Draws the black overlay of the fade over the whole view.
    void render(QPoint start, QSize viewport, float scale) override;

private:
    void updateNavigation();
    void showNow(const BitmapImageRgb32* image);

    SlideShowPool* pool_;
    QTimer fadeTimer_;
    QMenu* contextMenu_;
    QAction* fullScreenAction_;
    QAction* startAction_;
    QAction* previousAction_;
    QAction* nextAction_;
    QAction* optionsAction_;
    bool fadeTransition_ = false;
    const BitmapImageRgb32* pendingImage_ = nullptr;
    const BitmapImageRgb32* shownImage_ = nullptr;
    bool fadeOut_ = true;
    bool manualAdvance_ = false;
    bool navigationLocked_ = true;
    int fadeStep_ = 0;
};
