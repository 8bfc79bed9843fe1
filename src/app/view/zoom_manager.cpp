/*
 * Keeps the current zoom step and the fit flag and answers requests by emitting a scale, the
 * active index and changes of fit mode. Steps go through showStep() and fit requests mostly
 * through goToFit(), which asks the fitScale_ callback for the scale. While blocked, zoomIn(),
 * zoomOut() and slotSetZoomIndex() do nothing, but fit requests and slotRecalcZoom() still work.
 */
#include "view/zoom_manager.h"

#include <algorithm>

ZoomManager::ZoomManager(std::function<float()> fitScale, QObject* parent, int mode, int index)
    : QObject(parent)
    , fitScale_(std::move(fitScale))
    , mode_(mode)
    , index_(index)
{
    if (mode_ == 0)
        steps_ = firstSteps_;
    else if (mode_ == 1)
        steps_ = secondSteps_;
    // With three steps an index of 5 becomes 2. A mode other than 0 or 1 leaves the list empty and
    // the index at -1, which slotRecalcZoom() treats as a request to fit.
    if (index_ >= steps_.size())
        index_ = static_cast<int>(steps_.size()) - 1;
}

double ZoomManager::stepValue(int index) const
{
    if (steps_.isEmpty())
        return 1.0;
    return steps_.at(std::clamp(index, 0, static_cast<int>(steps_.size()) - 1));
}

void ZoomManager::goToFit()
{
    const bool old = fit_;
    // Set before the scale is tested, so a fit request made with nothing to fit is remembered and
    // slotRecalcZoom() can carry it out later.
    fit_ = true;
    const float scale = fitScale_ ? fitScale_() : 0.f;
    if (scale == 0.f)
        return;
    emit signalZoomToValue(scale);
    emit signalChangeZoomIndex(-1);
    if (!old)
        emit signalZoomToFit(true);
}

void ZoomManager::showStep(int index)
{
    emit signalZoomToValue(static_cast<float>(stepValue(index)));
    emit signalUpdateZoomToFit();
    emit signalChangeZoomIndex(index);
}

void ZoomManager::zoomToFit()
{
    goToFit();
}

void ZoomManager::zoomToFit(bool on)
{
    if (on)
        goToFit();
    const bool old = fit_;
    fit_ = on;
    if (old && !on)
        emit signalZoomToFit(false);
}

void ZoomManager::zoomIn()
{
    if (!unblocked_)
        return;
    // Coming out of fit mode, the first call shows the remembered step without advancing; at the
    // last step the index stays.
    if (!fit_ && index_ < steps_.size() - 1)
        ++index_;
    showStep(index_);
    if (fit_) {
        fit_ = false;
        emit signalZoomToFit(false);
    }
}

void ZoomManager::zoomOut()
{
    if (!unblocked_)
        return;
    // Below the first step comes fit mode. index_ is left alone, so zoomIn() can return to it.
    if (index_ < 1 || fit_) {
        goToFit();
        return;
    }
    --index_;
    showStep(index_);
    fit_ = false;
}

void ZoomManager::slotSetZoomIndex(int index)
{
    if (!unblocked_)
        return;
    if (index >= 0 && index < steps_.size()) {
        index_ = index;
        showStep(index_);
    }
    fit_ = false;
}

void ZoomManager::resetZoom()
{
    // The step nearest to 1.0 (one image pixel per screen pixel).
    int nearest = 0;
    // The strict comparison keeps the earlier step on a tie. For 1.0, 2.0, 3.0 the result is index
    // 0.
    for (int i = 1; i < steps_.size(); ++i) {
        if (std::abs(steps_.at(i) - 1.0) < std::abs(steps_.at(nearest) - 1.0))
            nearest = i;
    }
    if (unblocked_ && nearest < steps_.size()) {
        index_ = nearest;
        showStep(index_);
    }
    if (unblocked_)
        fit_ = false;
    emit signalChangeZoomIndex(index_);
}

void ZoomManager::slotChangeZoomData(const ZoomData& data)
{
    mode_ = data.mode;
    index_ = data.index;
    fit_ = data.fit;
    if (!data.fit) {
        if (unblocked_ && !steps_.isEmpty()) {
            // An index from outside the list is brought back into it.
            index_ = std::clamp(index_, 0, static_cast<int>(steps_.size()) - 1);
            showStep(index_);
            fit_ = false;
        }
        emit signalZoomToFit(false);
        return;
    }
    // A restored fit mode stores the flag but emits no scale when there is nothing to fit.
    const float scale = fitScale_ ? fitScale_() : 0.f;
    if (scale != 0.f) {
        emit signalZoomToValue(scale);
        emit signalChangeZoomIndex(-1);
    }
}

void ZoomManager::slotGetZoomData(ZoomData& data) const
{
    data = { mode_, index_, fit_ };
}

void ZoomManager::slotRecalcZoom()
{
    if (fit_) {
        const float scale = fitScale_ ? fitScale_() : 0.f;
        if (scale != 0.f) {
            emit signalZoomToValue(scale);
            emit signalChangeZoomIndex(-1);
        }
    } else if (index_ >= 0) {
        // The step itself has not changed, so only the scale is sent again.
        emit signalZoomToValue(static_cast<float>(stepValue(index_)));
    } else {
        goToFit();
    }
}

void ZoomManager::slotUnblockedZoomModes(bool unblocked)
{
    unblocked_ = unblocked;
}
