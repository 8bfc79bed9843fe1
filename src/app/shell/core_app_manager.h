#pragma once
// The application manager: creates every long-lived GUI object, wires them, hands them out and
// deletes them at exit.

#include <QObject>
#include <QPointer>

class ArgumentManager;
class MainWindow;
class Scene;
class SceneWidget;
class TabbedImageWidget;
class ThemeManager;
class ZoomManager;

/// The base of the manager chain: the window, the image view and its zoom, the tabs, the theme
/// and the argument manager.
/// One process-wide instance, reached through instance().
class CoreAppManager : public QObject {
public:
    CoreAppManager();
    ~CoreAppManager() override;

    /// The singleton; null before creation and after destroyInstance().
    static CoreAppManager* instance();
    /// Deletes the singleton when there is one and clears it.
    static void destroyInstance();

    /// Creates and initialises a manager of class M unless a singleton exists (then nothing
    /// happens). The manager is the singleton before init() runs, so objects created during
    /// init() reach it through instance(). Answers whether it created one.
    template <class M> static bool createInstance()
    {
        if (instance())
            return false;
        M* manager = new M();
        setInstance(manager);
        manager->init(true);
        return true;
    }

    /// createObjects(flag), initObjects(), connectObjects(), each called virtually.
    virtual void init(bool flag);
    virtual void createObjects(bool flag);
    virtual void initObjects();
    virtual void connectObjects();
    virtual void deleteObjects();

    /// Whether OpenGL contexts can be made on this platform (the main view draws with OpenGL).
    static bool hasOpenGL();

    MainWindow* mainWindow() const;
    /// A scene host of the window's own (the shown scene lives in the tabs' image area).
    SceneWidget* sceneWidget() const;
    /// The main image view; in the tabs' image area when OpenGL is available, else outside the
    /// window (and never shown).
    Scene* scene() const;
    ZoomManager* zoomManager() const;
    TabbedImageWidget* tabbedImageWidget() const;
    ThemeManager* themeManager() const;
    ArgumentManager* argumentManager() const;

protected:
    static void setInstance(CoreAppManager* manager);

    QPointer<MainWindow> mainWindow_;
    QPointer<SceneWidget> sceneWidget_;
    QPointer<Scene> scene_;
    ZoomManager* zoomManager_ = nullptr;
    QPointer<TabbedImageWidget> tabbedImageWidget_;
    ThemeManager* themeManager_ = nullptr;
    ArgumentManager* argumentManager_ = nullptr;
};
