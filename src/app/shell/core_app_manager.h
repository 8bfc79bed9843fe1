#pragma once
// The application manager: creates every long-lived GUI object, wires them, hands them out and
// deletes them at exit.

#include <QObject>
#include <QPointer>

class ArgumentManager;
class MainWindow;
class TabbedImageWidget;
class ThemeManager;

/// The base of the manager chain: the window, the tabs, the theme and the argument manager.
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

    MainWindow* mainWindow() const;
    TabbedImageWidget* tabbedImageWidget() const;
    ThemeManager* themeManager() const;
    ArgumentManager* argumentManager() const;

protected:
    static void setInstance(CoreAppManager* manager);

    QPointer<MainWindow> mainWindow_;
    QPointer<TabbedImageWidget> tabbedImageWidget_;
    ThemeManager* themeManager_ = nullptr;
    ArgumentManager* argumentManager_ = nullptr;
};
