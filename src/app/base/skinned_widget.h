#pragma once
// The mix-in of every window and dialog that can wear the application's own frame.

#include <QPointer>

class CustomFrame;
class QWidget;

/// Holds a guarded pointer to the window's frame; null until a frame is attached and again
/// once the frame is gone with its window.
class SkinnedWidget {
public:
    /// The frame around the window, or null.
    CustomFrame* frame() const;

    /// Puts a frame around `window` (the widget that inherits this mix-in) unless it has one;
    /// returns the frame. The frame is a child of the window and goes with it.
    CustomFrame* ensureFrame(QWidget* window);

protected:
    QPointer<CustomFrame> frame_;
};
