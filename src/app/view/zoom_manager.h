#pragma once
// The zoom state of the main view: a short list of zoom steps, the current step, fit-to-window
// mode, and a switch that blocks zoom steps while no image is ready. Requests from the view,
// the status bar, the zoom buttons and the document list become a scale for the view.

#include <QList>
#include <QObject>

#include <functional>

/// The zoom state a document keeps while it is not shown.
struct ZoomData {
    int mode = 0; ///< which step list (0 or 1)
    int index = 0; ///< current step
    bool fit = false; ///< fit-to-window mode
};

/// The zoom state of the main view.
class ZoomManager : public QObject {
    Q_OBJECT

public:
    /// `fitScale` answers the view's current fit scale (0 when there is nothing to fit).
    ZoomManager(std::function<float()> fitScale, QObject* parent = nullptr, int mode = 0, int index = 0);

    /// Number of steps in the current list.
    int getZoomStepsCount() const { return static_cast<int>(steps_.size()); }
    bool isZoomToFit() const { return fit_; }
    int index() const { return index_; }
    bool isUnblocked() const { return unblocked_; }

signals:
    /// The scale the view is to take.
    void signalZoomToValue(float scale);
    /// A step was chosen.
    void signalUpdateZoomToFit();
    /// The active step, -1 for fit.
    void signalChangeZoomIndex(int index);
    /// Fit mode switched.
    void signalZoomToFit(bool fit);

public slots:
    void slotSetZoomIndex(int index);
    void zoomIn();
    void zoomOut();
    void zoomToFit();
    void zoomToFit(bool on);
    void resetZoom();
    void slotChangeZoomData(const ZoomData& data);
    void slotGetZoomData(ZoomData& data) const;
    void slotRecalcZoom();
    void slotUnblockedZoomModes(bool unblocked);

private:
    void goToFit();
    void showStep(int index);
    /// The step value for an index, kept inside the list (the view never gets a scale of 0).
    double stepValue(int index) const;

    std::function<float()> fitScale_;
    int mode_ = 0;
    int index_ = 0;
    bool fit_ = false;
    QList<double> firstSteps_ { 1.0, 2.0, 3.0 };
    QList<double> secondSteps_ { 1.0, 2.0, 3.0 };
    QList<double> steps_;
    bool unblocked_ = true;
};
