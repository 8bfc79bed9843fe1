#pragma once
// The application's message box: skinned, with translated Yes/No/Cancel, centred over the
// widget it was opened from.

#include "base/skinned_widget.h"

#include <QMessageBox>

#include <functional>

/// A QMessageBox in the application's frame. Its Yes, No and Cancel buttons read as the
/// application's catalogue has them (for the buttons it holds when built); execCentered and
/// the static helpers centre it over the parent given at construction, kept on that screen.
class CustomMessageBox : public QMessageBox, public SkinnedWidget {
public:
    /// Runs a box in place of its modal loop and returns what the loop would have returned.
    /// Tests answer boxes through it.
    using ExecHook = std::function<int(CustomMessageBox& box)>;

    /// The usual message-box window: a dialog with the fixed-size hint.
    static constexpr Qt::WindowFlags k_flags = Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint;

    /// An empty box over `parent` (not owned, may be null); buttons added later keep the
    /// toolkit's texts.
    explicit CustomMessageBox(QWidget* parent);
    /// A box with an icon, caption, text and standard buttons.
    CustomMessageBox(Icon icon, const QString& title, const QString& text, StandardButtons buttons,
        QWidget* parent = nullptr, Qt::WindowFlags flags = k_flags);
    ~CustomMessageBox() override;

    /// Runs the box modally, centred over its parent when `centre` is true and it has one;
    /// the value of exec().
    int execCentered(bool centre);

    /// Modal boxes with the information, warning, critical and question icons, centred over
    /// `parent`; the standard button pressed. No buttons means a lone Ok.
    static int information(QWidget* parent, const QString& title, const QString& text, StandardButtons buttons = Ok,
        StandardButton defaultButton = NoButton);
    static int warning(QWidget* parent, const QString& title, const QString& text, StandardButtons buttons = Ok,
        StandardButton defaultButton = NoButton);
    static int critical(QWidget* parent, const QString& title, const QString& text, StandardButtons buttons = Ok,
        StandardButton defaultButton = NoButton);
    static int question(QWidget* parent, const QString& title, const QString& text,
        StandardButtons buttons = StandardButtons(Yes | No), StandardButton defaultButton = NoButton);

    /// Translation in the context "CustomMessageBox".
    static QString tr(const char* text, const char* disambiguation = nullptr);

    /// Top-left corner for a box of size `box` centred over `parent` (global coordinates),
    /// moved inside `screen` where it would stick out (a box larger than the screen keeps
    /// its top-left corner on it).
    static QPoint centredPosition(const QRect& parent, const QSize& box, const QRect& screen);

    /// Replaces every box's modal loop (null restores it); answers the previous hook.
    static ExecHook setExecHook(ExecHook hook);

protected:
    void showEvent(QShowEvent* event) override;

private:
    static int run(Icon icon, QWidget* parent, const QString& title, const QString& text, StandardButtons buttons,
        StandardButton defaultButton);
    void init();
    int runModal();
    void placeOverParent();

    QWidget* m_parent;
    bool centreOnShow_ = false;
};

/// Reports an error under the application name with a single Ok button; Ok, or NoButton when
/// the box was closed otherwise. `nativeOwner` is accepted for callers that pass one; the
/// application's own box is used whatever it is.
int showCriticalMessage(QWidget* parent, const QString& text, int nativeOwner = 0);
