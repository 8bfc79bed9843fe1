/*
 * Plays a show: slides come from the pool through signalShowImage to slotSetImage(), which shows
 * them at once or leaves them to the fade timer. Each tick of a fade moves fadeStep_, swaps the
 * picture when the view is black and asks for a repaint, in which render() lays the black overlay
 * on top. navigationLocked_ holds Previous and Next off until startShow() has read the first
 * slides, and again after a change of folder. The bitmaps are borrowed: the pool's list owns them.
 */
#include "browser/slide_show_scene.h"

#include "base/progress_dialogs.h"
#include "browser/load_slides_task.h"
#include "browser/slide_show_pool.h"
#include "browser/slideshow_options.h"
#include "display/bitmap_image_rgb32.h"

#include <QAction>
#include <QKeyEvent>
#include <QMenu>
#include <QMouseEvent>
#include <QOpenGLFunctions_2_1>

SlideShowScene::SlideShowScene(QWidget* parent)
    : ScrollImage(parent)
    , pool_(nullptr)
    , contextMenu_(new QMenu(this))
{
    fadeTimer_.setInterval(k_fade_interval_ms);
    connect(&fadeTimer_, &QTimer::timeout, this, &SlideShowScene::slotFadeTimeout);
    setSizeIncrement(5, 5);
    // A show is watched on black, not on the editor's grey.
    setClearColor(Qt::black);
    setFocusPolicy(Qt::StrongFocus);

    fullScreenAction_ = contextMenu_->addAction(tr("&Full screen"));
    startAction_ = contextMenu_->addAction(tr("start"));
    startAction_->setShortcut(QKeySequence(Qt::Key_Space));
    startAction_->setShortcutContext(Qt::WidgetShortcut);
    // A widget shortcut works only on a widget that has both the action and the focus, so the view
    // must take the action itself besides the menu.
    addAction(startAction_);
    previousAction_ = contextMenu_->addAction(tr("Previous"));
    nextAction_ = contextMenu_->addAction(tr("Next"));
    optionsAction_ = contextMenu_->addAction(tr("Options"));
    connect(fullScreenAction_, &QAction::triggered, this, &SlideShowScene::slotFullScrean);
    connect(startAction_, &QAction::triggered, this, &SlideShowScene::slotStartStop);
    connect(previousAction_, &QAction::triggered, this, &SlideShowScene::slotPrev);
    connect(nextAction_, &QAction::triggered, this, &SlideShowScene::slotNext);
    connect(optionsAction_, &QAction::triggered, this, &SlideShowScene::slotOptions);

    pool_ = new SlideShowPool(this);
    connect(pool_, &SlideShowPool::signalDoIter, this, &SlideShowScene::slotDoIter);
    // The pool connected its own slot to this signal first, so the reader is set going before the
    // scene takes the slide.
    connect(pool_, &SlideShowPool::signalShowImage, this, &SlideShowScene::slotSetImage);
    updateNavigation();
}

SlideShowScene::~SlideShowScene()
{
    fadeTimer_.stop();
    // The pool goes before the view's textures: its reader must stop before the slides go.
    delete pool_;
    pool_ = nullptr;
}

bool SlideShowScene::startShow()
{
    bool cancelled = false;
    {
        LoadSlidesTask task(pool_);
        ProgressReporterDlg dialog(this, tr("Preparing"));
        dialog.set_task(&task);
        dialog.show(true, true);
        cancelled = task.is_cancelled();
    }
    if (cancelled) {
        // stop() only asks the reader to end; the wait makes sure it has ended before
        // signalWasCanceled() goes out.
        pool_->stop();
        pool_->waitForReader();
        updateNavigation();
        emit signalWasCanceled();
        return false;
    }
    // Unlocked before showCurrent(), whose signal leads straight to updateNavigation().
    navigationLocked_ = false;
    pool_->showCurrent();
    if (manualAdvance_)
        pool_->stopTimer();
    else
        pool_->startTimer();
    startAction_->setText(pool_->isRunning() ? tr("&stop") : tr("&start"));
    updateNavigation();
    setFocus();
    return true;
}

void SlideShowScene::setImage(const BitmapImageRgb32* bitmap)
{
    if (!bitmap)
        return;
    ScrollImage::setImage(bitmap);
    setScale(getFitScale(BitmapImageRgb32::getWidth(bitmap), BitmapImageRgb32::getHeight(bitmap)));
}

void SlideShowScene::showNow(const BitmapImageRgb32* image)
{
    shownImage_ = image;
    setImage(image);
}

void SlideShowScene::slotSetImage(BitmapImageRgb32* image)
{
    if (image) {
        if (fadeTransition_) {
            // A slide that comes during a fade starts it again from a clear view; one still
            // waiting is replaced and not shown.
            pendingImage_ = image;
            fadeStep_ = 0;
            fadeOut_ = false;
            fadeTimer_.start();
        } else {
            showNow(image);
        }
    }
    updateNavigation();
    setFocus();
}

void SlideShowScene::slotFadeTimeout()
{
    // Steps 1 to 7 darken the view; the seventh tick, 280 ms in, swaps the slide and turns the
    // count round, and seven more ticks bring it back to 0, so a whole fade takes 14 ticks or 560
    // ms.
    fadeStep_ += fadeOut_ ? -1 : 1;
    if (fadeStep_ >= k_fade_steps) {
        // Black: the new slide goes in behind the overlay.
        fadeOut_ = true;
        if (pendingImage_) {
            showNow(pendingImage_);
            pendingImage_ = nullptr;
        }
    } else if (fadeStep_ <= 0) {
        fadeStep_ = 0;
        fadeOut_ = false;
        fadeTimer_.stop();
    }
    update();
}

void SlideShowScene::render(QPoint start, QSize viewport, float scale)
{
    (void)start;
    (void)scale;
    const float alpha = fadeAlpha();
    QOpenGLFunctions_2_1* f = gl();
    if (!(alpha > 0.f) || !f)
        return;
    const float w = static_cast<float>(viewport.width());
    const float h = static_cast<float>(viewport.height());
    f->glEnable(GL_BLEND);
    f->glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    f->glShadeModel(GL_FLAT);
    f->glDisable(GL_TEXTURE_2D);
    // The last step gives 7 * 0.15 = 1.05, cut to 1 here.
    f->glColor4f(0.f, 0.f, 0.f, alpha > 1.f ? 1.f : alpha);
    f->glBegin(GL_QUADS);
    f->glVertex3f(0.f, 0.f, 0.5f);
    f->glVertex3f(w, 0.f, 0.5f);
    f->glVertex3f(w, h, 0.5f);
    f->glVertex3f(0.f, h, 0.5f);
    f->glEnd();
    // Colour, texturing and blending are put back by hand: if black stayed the current colour,
    // textured drawing modulated by it would come out black.
    f->glColor4f(1.f, 1.f, 1.f, 1.f);
    f->glEnable(GL_TEXTURE_2D);
    f->glDisable(GL_BLEND);
}

void SlideShowScene::updateNavigation()
{
    // Stepping by menu is offered only while the timer rests and the first slides are read. In a
    // looping show isFirst() and isLast() answer false, so both actions stay enabled.
    const bool halted = !pool_->isRunning() && !navigationLocked_;
    previousAction_->setEnabled(halted && !pool_->isFirst());
    nextAction_->setEnabled(halted && !pool_->isLast());
}

void SlideShowScene::slotDoIter(int iterNo, int iterCount)
{
    (void)iterNo;
    (void)iterCount;
}

void SlideShowScene::slotFullScrean()
{
    if (window()->isFullScreen()) {
        fullScreenAction_->setText(tr("&Full screen"));
        emit signalSetFullScreenMode(false);
    } else {
        fullScreenAction_->setText(tr("&Normal"));
        emit signalSetFullScreenMode(true);
    }
}

void SlideShowScene::slotStartStop()
{
    if (pool_->isRunning()) {
        startAction_->setText(tr("&start"));
        pool_->stopTimer();
    } else if (navigationLocked_) {
        // A new folder from the options: its first slides are read first.
        if (startShow())
            startAction_->setText(tr("&stop"));
    } else {
        pool_->startTimer();
        startAction_->setText(tr("&stop"));
    }
    updateNavigation();
}

void SlideShowScene::slotPrev()
{
    pool_->previous();
    updateNavigation();
}

void SlideShowScene::slotNext()
{
    pool_->next();
    updateNavigation();
}

void SlideShowScene::slotOptions()
{
    SlideShowParamsDialog dialog(this);
    dialog.exec();
    const QString folder = dialog.getImagePath();
    if (folder != pool_->getImagePath()) {
        // This stops the timer and the reader and deletes the old slides, so the next start has to
        // go through startShow().
        pool_->setImagePath(folder);
        // The new folder is read when the show is started again.
        navigationLocked_ = true;
    }
    updateNavigation();
}

void SlideShowScene::slotCancel()
{
    pool_->stop();
    pool_->waitForReader();
    emit signalWasCanceled();
}

void SlideShowScene::mouseReleaseEvent(QMouseEvent* event)
{
    // In manual mode the right button goes forward and the left one back, so a click does not open
    // the menu.
    if (manualAdvance_) {
        if (event->button() == Qt::RightButton)
            pool_->next();
        else if (event->button() == Qt::LeftButton)
            pool_->previous();
        updateNavigation();
        return;
    }
    // A timed show offers its commands on the right button.
    if (event->button() == Qt::RightButton)
        contextMenu_->popup(event->globalPosition().toPoint());
}

void SlideShowScene::keyPressEvent(QKeyEvent* event)
{
    // The arrow keys step through the show in either mode; a running timer then gives the slide
    // stepped to its full time.
    const bool right = event->key() == Qt::Key_Right;
    if (right || event->key() == Qt::Key_Left) {
        // Starting a running QTimer begins its interval again: with 5000 ms set and 4000 gone, the
        // new slide still gets 5000. A stopped timer stays stopped.
        const bool timed = pool_->isRunning();
        if (right)
            pool_->next();
        else
            pool_->previous();
        if (timed)
            pool_->startTimer();
        updateNavigation();
    }
    // Every key goes on, so that Escape reaches the main window.
    ScrollImage::keyPressEvent(event);
}

void SlideShowScene::showEvent(QShowEvent* event)
{
    ScrollImage::showEvent(event);
    // Space and the arrow keys reach the view only while it has the focus.
    setFocus();
}

void SlideShowScene::resizeEvent(QResizeEvent* event)
{
    ScrollImage::resizeEvent(event);
    // The slide stays fitted whole to the new size.
    if (hasImage())
        setScale(getFitScale(getImageWidth(), getImageHeight()));
}
