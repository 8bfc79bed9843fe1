#include "shell/core_app_manager.h"

#include "base/app_services.h"
#include "base/argument_manager.h"
#include "base/custom_frame.h"
#include "shell/main_window.h"
#include "shell/tabbed_image_widget.h"
#include "view/scene.h"
#include "view/scroll_image.h"
#include "view/visual_context.h"
#include "view/zoom_manager.h"

#if __has_include("shell/theme_manager.h")
#include "shell/theme_manager.h"
#define NVT_HAVE_THEME_MANAGER 1
#endif

namespace {

CoreAppManager* g_instance = nullptr;

} // namespace

bool CoreAppManager::hasOpenGL()
{
    return VisualContext::isAvailable();
}

CoreAppManager::CoreAppManager() = default;

CoreAppManager::~CoreAppManager()
{
    CoreAppManager::deleteObjects();
    // The handlers it called are gone with the objects; nothing calls it after the manager.
    delete argumentManager_;
    argumentManager_ = nullptr;
}

CoreAppManager* CoreAppManager::instance()
{
    return g_instance;
}

void CoreAppManager::setInstance(CoreAppManager* manager)
{
    g_instance = manager;
    // The floors below the shell reach the application through the services it implements.
    AppServices::setApplication(manager);
}

void CoreAppManager::destroyInstance()
{
    if (!g_instance)
        return;
    delete g_instance;
    g_instance = nullptr;
    AppServices::setApplication(nullptr);
}

void CoreAppManager::init(bool flag)
{
    createObjects(flag);
    initObjects();
    connectObjects();
}

void CoreAppManager::createObjects(bool)
{
#ifdef NVT_HAVE_THEME_MANAGER
    themeManager_ = new ThemeManager(nullptr);
#endif
    mainWindow_ = new MainWindow();
    mainWindow_->ensureFrame(mainWindow_);
    sceneWidget_ = new SceneWidget(mainWindow_);
    // Not a part of the window's layout: it stays out of sight.
    sceneWidget_->hide();
    // Without OpenGL (a platform without it, such as the offscreen one) the view cannot draw, and
    // a window holding it could not even paint itself: the view is then kept out of the window.
    scene_ = new Scene(hasOpenGL() ? mainWindow_.data() : nullptr);
    QPointer<Scene> scene = scene_;
    zoomManager_ = new ZoomManager([scene] { return scene ? scene->getZoomToFitScale() : 0.f; }, this);
    tabbedImageWidget_ = new TabbedImageWidget();
    argumentManager_ = new ArgumentManager();
}

void CoreAppManager::initObjects() { }

void CoreAppManager::connectObjects() { }

void CoreAppManager::deleteObjects()
{
    delete zoomManager_;
    zoomManager_ = nullptr;
    // A view kept out of the window is not deleted with it.
    if (scene_ && !scene_->parent())
        delete scene_;
#ifdef NVT_HAVE_THEME_MANAGER
    delete themeManager_;
#endif
    themeManager_ = nullptr;
}

MainWindow* CoreAppManager::mainWindow() const
{
    return mainWindow_;
}

SceneWidget* CoreAppManager::sceneWidget() const
{
    return sceneWidget_;
}

Scene* CoreAppManager::scene() const
{
    return scene_;
}

ZoomManager* CoreAppManager::zoomManager() const
{
    return zoomManager_;
}

TabbedImageWidget* CoreAppManager::tabbedImageWidget() const
{
    return tabbedImageWidget_;
}

ThemeManager* CoreAppManager::themeManager() const
{
    return themeManager_;
}

ArgumentManager* CoreAppManager::argumentManager() const
{
    return argumentManager_;
}
