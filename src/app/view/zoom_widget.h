#pragma once
// The row of zoom buttons of the side panel: fit, 1:1, 2:1 and 3:1.

#include <QWidget>

class QPushButton;

/// Four checkable buttons; at most one is checked, the one of the active zoom.
class ZoomWidget : public QWidget {
    Q_OBJECT

public:
    explicit ZoomWidget(QWidget* parent = nullptr);

    QPushButton* fitButton() const { return buttons_[0]; }
    /// The button of step i (0: 1:1, 1: 2:1, 2: 3:1).
    QPushButton* stepButton(int i) const { return buttons_[1 + i]; }
    /// Leaves every button unchecked (no document shown).
    void uncheckAll() { checkOnly(-1); }

signals:
    void signalChangeZoomIndex(int index);
    void signalZoomToFit(bool fit);

public slots:
    /// Enables or disables the whole row.
    void slotUnblockedZoomModes(bool unblocked);
    /// Checks the button of a step (-1: fit); any other index leaves all unchecked.
    void slotChangeZoomIndex(int index);

protected slots:
    void slotZoomFitReleased();
    void slotZoom1Released();
    void slotZoom2Released();
    void slotZoom3Released();

private:
    void checkOnly(int button);
    void stepReleased(int index);

    QPushButton* buttons_[4] = {};
};
