#pragma once
// Runs slideshows inside the main window: the picker, the options, the switch of the window to
// its slideshow look and back.

#include "browser/slide_show_scene.h"
#include "view/scroll_image.h"

#include <QList>
#include <QObject>
#include <QPointer>
#include <QStringList>

#include <functional>

class QDockWidget;
class QMainWindow;
class SlideshowBrowser;

/// The slideshow entry of the application. While a show runs, the tabbed image area is taken
/// out of the main window (kept, not destroyed), a view with the show takes its place, the docks
/// are hidden and the window is full screen; leaving puts everything back and deletes the view
/// and its scene once control has returned to the event loop. GUI thread.
class SlideShowManager : public QObject {
    Q_OBJECT

public:
    explicit SlideShowManager(QMainWindow* parentWindow);
    /// Puts the window back when a show still runs.
    ~SlideShowManager() override;

    /// Whether the window is in slideshow mode.
    bool isRunning() const { return running_; }
    /// Starts a show of the files (at least one) with the options given.
    void startShow(
        const QStringList& files, int durationSeconds, bool fade, bool loop, bool randomOrder, bool manualAdvance);
    /// The view and its scene, made when there are none (the next show uses them).
    SlideShowScene* ensureScene();
    void enterSlideShowMode();
    /// Back to the normal window; nothing when no show runs.
    void leaveSlideShowMode();

    /// The widget the show replaces; the application's tabbed image widget unless set.
    void setImageArea(QWidget* area) { imageArea_ = area; }
    SlideShowScene* scene() const { return scene_; }
    SceneWidget* view() const { return view_; }

    /// Runs the picker modally and answers its result (tests replace it).
    std::function<int(SlideshowBrowser&)> runBrowser;
    /// Asks for files in the plain file dialog, starting in the folder given (tests replace it).
    std::function<QStringList(const QString& startFolder)> chooseFiles;

signals:
    void signalSetFullScreen(bool isFullScreen);

public slots:
    /// The picker, or with the flag (Alt held) the plain file dialog; then the show.
    void slotShowSlideShowBrowser(bool isSpecialKeyPressed);
    void slotShowSlideShowBrowser() { slotShowSlideShowBrowser(false); }
    /// The scene ended the show.
    void slotCancelLoad();

private:
    QWidget* tabs() const;
    QList<QDockWidget*> docks() const;

    QMainWindow* window_;
    QPointer<SceneWidget> view_;
    QPointer<SlideShowScene> scene_;
    bool running_ = false;
    QPointer<QWidget> imageArea_;
    QList<QPointer<QDockWidget>> hiddenDocks_;
};
