#pragma once
// The skinned title bar: icon, title and the minimise, maximise and close buttons.

#include <QElapsedTimer>
#include <QFrame>
#include <QPoint>

class QLabel;
class QPushButton;

/// Title bar of a framed window (inside its CustomFrame) or of a dock widget (as the dock's
/// title-bar widget, in dock mode). Which buttons show follows the window's flags; a drag
/// moves the window unless it is maximised, a double-click maximises or restores it.
class TitleBar : public QFrame {
    Q_OBJECT
public:
    /// Height of every title bar, in pixels.
    static constexpr int k_height = 22;

    /// Which parts a set of window flags asks for.
    struct Parts {
        bool close = false;
        bool minimize = false;
        bool maximize = false;
    };
    /// The buttons the flags ask for: close with the close hint, or for a window type without
    /// the customize hint; minimise and maximise with their hints.
    static Parts partsFor(Qt::WindowFlags flags);
    /// Whether the title bar may show: with no button at all it shows only for a window that is
    /// neither frameless nor customised, or that asks for a title; otherwise `previous` stands.
    static bool titleShownFor(Qt::WindowFlags flags, bool previous);

    /// A title bar for `window` (not owned) placed in `parent`.
    TitleBar(QWidget* window, QWidget* parent);

    /// Re-reads the window's flags, icon and title; in dock mode hides icon, minimise and
    /// maximise.
    void updateFromWindow();
    /// Flags the frame added to the window for its own drawing; they do not count as the
    /// window's wishes.
    void setAddedFlags(Qt::WindowFlags flags) { addedFlags_ = flags; }
    void setDoubleClickDisabled(bool disabled) { doubleClickDisabled_ = disabled; }
    bool isDoubleClickDisabled() const { return doubleClickDisabled_; }
    bool isDockMode() const { return dockMode_; }
    /// Whether the title bar may be visible at all.
    bool isTitleShown() const { return titleShown_; }
    bool isMaximized() const { return maximized_; }

    QPushButton* getCloseButton() const { return close_; }
    QPushButton* getMaxButton() const { return maximize_; }
    QPushButton* getMinButton() const { return minimize_; }
    QLabel* titleLabel() const { return title_; }
    QLabel* iconLabel() const { return icon_; }

    /// Shows only while the title may show.
    void setVisible(bool visible) override;

public slots:
    void showMinimized();
    /// Records the window's state; the maximise button shows it as checked.
    void setMaximized(bool maximized);
    /// Maximises a normal window and restores a maximised one.
    void showMaxOrNormal();

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;

private:
    bool isMovable() const;
    void toggleFromDoubleClick();
    Qt::WindowFlags controlledFlags() const;

    QLabel* icon_;
    QLabel* title_;
    QPushButton* minimize_;
    QPushButton* maximize_;
    QPushButton* close_;

    QWidget* window_;
    Qt::WindowFlags addedFlags_;
    bool maximized_ = false;
    bool titleShown_ = true;
    bool doubleClickDisabled_ = false;
    bool dockMode_ = false;
    // How far (Manhattan pixels) a press travels before it moves the window.
    static constexpr int k_move_threshold = 3;
    // A press on the title that may move the window.
    bool pressed_ = false;
    // Pointer steps past the threshold since the press.
    int moves_ = 0;
    // The platform declined to move windows: they follow the pointer here.
    bool manualMove_ = false;
    QPoint pressGlobal_;
    QPoint windowAtPress_;
    // The window manager takes the pointer for a move at once, so the second press of a
    // double-click is recognised here from the time and place of the first.
    QElapsedTimer lastPress_;
    QPoint lastPressGlobal_;
    bool doubleClickTaken_ = false;
};
