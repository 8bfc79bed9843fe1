#pragma once
// Timings of the whole main window as a photographer meets them, shared by the benchmarks and the
// screen programs: File > Open of a photograph up to the first frame the scene draws of it, and an
// exposure slider change up to the next frame on the screen. Both run the event loop of the
// calling (GUI) thread until their frame is drawn.

#include <QSize>
#include <QString>
#include <QtGlobal>

#include <functional>

class AppManager;

namespace nvt_measure {

/// Runs the event loop until `done` answers true or `ms` milliseconds pass; answers `done()`.
bool waitFor(const std::function<bool()>& done, int ms);

struct OpenTiming {
    /// From the Open command to the file manager's "loaded"; -1 when it never came.
    qint64 loadedMs = -1;
    /// From the Open command to the first frame the scene put on the screen after that; -1 when none.
    qint64 drawnMs = -1;
};

/// File > Open of `photograph`: the menu action is triggered, the thumbnail browser is built and set
/// up as for a user, and its choice is answered with the photograph (the browser's own wait for a
/// click is the only part left out).
OpenTiming openThroughMenu(AppManager& app, const QString& photograph, int timeoutMs = 120000);

struct SliderTiming {
    /// From the operation panel's signal to the document list's new picture for the scene.
    qint64 toSceneMs = -1;
    /// From the operation panel's signal to the scene's frame drawn, before its swap.
    qint64 toDrawnMs = -1;
    /// From the operation panel's signal to the next frame the scene put on the screen.
    qint64 toFrameMs = -1;
};

/// An exposure change of the current document as the operation panel sends it for a slider move.
SliderTiming exposureChange(AppManager& app, float exposure, int timeoutMs = 60000);

/// The size of the current document's screen-size image; empty without a document.
QSize screenImageSize(AppManager& app);

} // namespace nvt_measure
