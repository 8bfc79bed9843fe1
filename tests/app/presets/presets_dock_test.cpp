// The presets dock: its first place, the automatic placement by the image's shape, the explicit
// sides, the side title bar and the area kept between runs.

#include "presets/list_widget_styles.h"
#include "presets/presets_dock_widget.h"
#include "presets/presets_widget_zentor.h"

#include "display/historic_image.h"
#include "image/internal_image.h"
#include "preferences/settings_manager.h"
#include "runtime/task_controller.h"
#include "support/app_test_support.h"
#include "transform/interactive/interactive_transformation.h"

#include <gtest/gtest.h>

#include <QListView>
#include <QMainWindow>
#include <QSettings>
#include <QSignalSpy>
#include <QTest>

namespace {

// A document of the given full size.
class ShapedDocument : public PresetIconSource {
public:
    // Placement depends on the shape of the full image, so that one alone is built and the other
    // images stay empty. release() hands the new image over to the shared member.
    ShapedDocument(int width, int height)
    {
        qel::image::_internal_image image(width, height, -30.f);
        full_ = HistoricImagePointer(
            HistoricImage::create(image, qel::dummy_task_controller, BitmapImageRgb32::k_order_bgr).release());
    }
    HistoricImagePointer navigatorImage() const override { return {}; }
    HistoricImagePointer screenImage() const override { return {}; }
    HistoricImagePointer fullImage() const override { return full_; }
    int storeState() const override { return 0; }
    std::unique_ptr<qel::interactive::_transformation> cloneTransformation() const override { return nullptr; }

private:
    HistoricImagePointer full_;
};

// The dock belongs to the main window through its parent and is deleted with it, hence the raw
// pointer. The connection below captures this object's address, so a Window must not be copied or
// moved.
struct Window {
    QMainWindow main;
    PresetsDockWidget* dock;
    PresetIconSourcePointer document;
    Window()
    {
        main.resize(800, 600);
        main.setCentralWidget(new QWidget(&main));
        dock = new PresetsDockWidget(QStringLiteral("Presets"), &main);
        // The settings are applied before the window is shown, so the area checked by the tests is
        // the one the stored settings led to.
        dock->applySettings();
        // The dock asks for its document by sending a reference that the receiver fills in. This
        // works because the call is direct; with a queued one the dock would read the pointer too
        // early.
        QObject::connect(dock, &PresetsDockWidget::signalGetImageContext, &main,
            [this](PresetIconSourcePointer& current) { current = document; });
        main.show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(&main));
    }
    Qt::DockWidgetArea area() const { return main.dockWidgetArea(dock); }
    void load(int width, int height)
    {
        // The document has to be set before the dock hears of the load, since the dock fetches it
        // through the signal above.
        document = PresetIconSourcePointer(new ShapedDocument(width, height));
        dock->slotFileLoaded(true);
        QCoreApplication::processEvents();
    }
};

// Reads through a new SettingsManager, so the tests see the stored switch and not a value held by
// the dock.
bool autoArea()
{
    return SettingsManager(nullptr, false).getPresetsWidgetAutoArea();
}

class PresetsDock : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Settings are cleared before the core starts, so each test begins as a first run.
        nvt_app_test::clearSettings();
        nvt_app_test::startCore();
    }
};

TEST_F(PresetsDock, FirstRunAtTheBottomThenPlacedByTheImageShape)
{
    Window w;
    EXPECT_EQ(QStringLiteral("PresetsDockWidget"), w.dock->objectName());
    EXPECT_EQ(QStringLiteral("PresetDockWidgetZentor"), w.dock->presetsWidget()->objectName());
    // The vertical title bar flag changes with the area and is masked out. What remains shows that
    // the dock can be moved and floated but not closed.
    EXPECT_EQ(QDockWidget::DockWidgetMovable | QDockWidget::DockWidgetFloatable,
        w.dock->features() & ~QDockWidget::DockWidgetVerticalTitleBar);
    EXPECT_EQ(Qt::LeftDockWidgetArea | Qt::BottomDockWidgetArea, w.dock->allowedAreas());
    EXPECT_EQ(Qt::BottomDockWidgetArea, w.area());
    EXPECT_TRUE(autoArea());

    // The bottom needs a width greater than the height: 300 x 200 goes there, while 250 x 250
    // counts as upright and goes to the left. Starting at the bottom, each shape makes the dock
    // move.
    const struct {
        int width, height;
        Qt::DockWidgetArea area;
    } shapes[] = {
        { 200, 300, Qt::LeftDockWidgetArea }, // portrait
        { 300, 200, Qt::BottomDockWidgetArea }, // landscape
        { 250, 250, Qt::LeftDockWidgetArea }, // square
    };
    QSignalSpy loaded(w.dock, &PresetsDockWidget::signalFileLoaded);
    for (const auto& s : shapes) {
        w.load(s.width, s.height);
        EXPECT_EQ(s.area, w.area()) << s.width << " x " << s.height;
    }
    EXPECT_EQ(3, loaded.count());
    // Automatic moves must not be taken for a choice by the user, which would turn the switch off.
    EXPECT_TRUE(autoArea());
}

TEST_F(PresetsDock, AChosenSideStopsTheAutomaticPlacement)
{
    Window w;
    // Floating first shows that choosing a side also docks the widget again.
    w.dock->setFloating(true);
    w.dock->slotDockLeft(true);
    EXPECT_FALSE(w.dock->isFloating());
    EXPECT_EQ(Qt::LeftDockWidgetArea, w.area());
    EXPECT_FALSE(autoArea());
    // An image of 400 x 100 would go to the bottom under automatic placement, so staying at the
    // left proves that it is off.
    w.load(400, 100);
    EXPECT_EQ(Qt::LeftDockWidgetArea, w.area());

    w.dock->slotDockBottom(true);
    EXPECT_EQ(Qt::BottomDockWidgetArea, w.area());
    // Unchecked: nothing moves, automatic placement stays off.
    w.dock->slotDockLeft(false);
    EXPECT_EQ(Qt::BottomDockWidgetArea, w.area());
    EXPECT_FALSE(autoArea());
}

TEST_F(PresetsDock, AutomaticallyWithoutADocumentOnlyStoresTheSwitch)
{
    Window w;
    w.dock->slotDockLeft(true);
    ASSERT_FALSE(autoArea());
    w.dock->slotDockAuto(true);
    EXPECT_TRUE(autoArea());
    // No document is set yet, so the dock has no shape to go by and stays where the user put it.
    EXPECT_EQ(Qt::LeftDockWidgetArea, w.area());
    // With a landscape document it places the dock at once.
    w.document = PresetIconSourcePointer(new ShapedDocument(300, 100));
    // The document was set without a load notice, so this call alone makes the dock look at the
    // shape and move.
    w.dock->slotDockAuto(true);
    EXPECT_EQ(Qt::BottomDockWidgetArea, w.area());
}

TEST_F(PresetsDock, TheTitleBarIsVerticalAtTheSide)
{
    Window w;
    w.dock->slotDockLeft(true);
    QCoreApplication::processEvents();
    EXPECT_TRUE(w.dock->features() & QDockWidget::DockWidgetVerticalTitleBar);
    ASSERT_NE(nullptr, w.dock->titleBarWidget());
    // The two places use different title bar widgets, told apart by their object names, so a
    // pointer to one should not be kept across a move.
    EXPECT_EQ(QStringLiteral("DockPresetsVerticalTitleBar"), w.dock->titleBarWidget()->objectName());
    EXPECT_EQ(22, w.dock->titleBarWidget()->sizeHint().width());
    w.dock->slotDockBottom(true);
    QCoreApplication::processEvents();
    EXPECT_FALSE(w.dock->features() & QDockWidget::DockWidgetVerticalTitleBar);
    EXPECT_EQ(QStringLiteral("DockPresetsTitleBar"), w.dock->titleBarWidget()->objectName());
}

TEST_F(PresetsDock, TheAreaAtExitIsRestoredAtTheNextStart)
{
    {
        // The inner scope destroys the first window before the settings are read, as leaving the
        // program would.
        Window w;
        w.dock->slotDockLeft(true);
    }
    EXPECT_EQ(int(Qt::LeftDockWidgetArea), SettingsManager(nullptr, false).getPresetsWidgetArea());
    Window again;
    // No document has been loaded in this window, so the area can come just from the stored
    // settings.
    EXPECT_EQ(Qt::LeftDockWidgetArea, again.area());
    // The strip must follow the restored area too: at the left side the presets run from top to
    // bottom.
    EXPECT_EQ(QListView::TopToBottom, again.dock->presetsWidget()->strip()->flow());
}

} // namespace
