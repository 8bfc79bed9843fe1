/*
 * Places the presets panel in the main window and remembers where it sits. Construction docks it
 * in the stored area, the dock slots move it through dockAt, and a loaded file can pick the area
 * from the image's shape. File announcements are relayed to the panel, and its requests for the
 * image are passed on outward. area_ follows the docked positions, so that the destructor, where
 * the area is stored, has a value to fall back on.
 */
#include "presets/presets_dock_widget.h"

#include "base/app_services.h"
#include "preferences/settings_manager.h"
#include "presets/presets_widget_zentor.h"

#include <QMainWindow>

namespace {

// Runs `use` on the application's settings manager, or on a temporary one when there is none. The
// result is returned by value, so it outlives the temporary manager.
template <class F> auto withSettings(F&& use)
{
    AppServices* app = AppServices::instance();
    if (app && app->settingsManager())
        return use(*app->settingsManager());
    SettingsManager local(nullptr, false);
    return use(local);
}

int storedArea()
{
    return withSettings([](SettingsManager& settings) { return settings.getPresetsWidgetArea(); });
}

void storeAutoArea(bool on)
{
    withSettings([on](SettingsManager& settings) {
        settings.setPresetsWidgetAutoArea(on);
        return 0;
    });
}

// For example, a stored right area (2 in Qt) comes back as the bottom area.
Qt::DockWidgetArea validArea(int stored)
{
    // Only the two allowed areas are honoured; anything else read back counts as the default.
    return stored == Qt::LeftDockWidgetArea ? Qt::LeftDockWidgetArea : Qt::BottomDockWidgetArea;
}

} // namespace

PresetsDockWidget::PresetsDockWidget(const QString& title, QWidget* parent)
    : QDockWidget(title, parent, Qt::WindowFlags())
{
    auto* window = qobject_cast<QMainWindow*>(parent);
    presetsWidget_ = new PresetsWidgetZentor(this);
    presetsWidget_->setObjectName(QStringLiteral("PresetDockWidgetZentor"));
    setWidget(presetsWidget_);
    setObjectName(QStringLiteral("PresetsDockWidget"));
    setFeatures(QDockWidget::DockWidgetMovable | QDockWidget::DockWidgetFloatable);
    setAllowedAreas(Qt::LeftDockWidgetArea | Qt::BottomDockWidgetArea);
    // The left side owns both left corners, so a dock there runs the full height and a bottom dock
    // starts beside it.
    if (window) {
        window->setCorner(Qt::TopLeftCorner, Qt::LeftDockWidgetArea);
        window->setCorner(Qt::BottomLeftCorner, Qt::LeftDockWidgetArea);
        window->setCorner(Qt::TopRightCorner, Qt::RightDockWidgetArea);
        window->setCorner(Qt::BottomRightCorner, Qt::RightDockWidgetArea);
        window->addDockWidget(validArea(storedArea()), this);
    }
    connect(this, &QDockWidget::dockLocationChanged, presetsWidget_, &PresetsWidgetZentor::slotDockLocationChanged);
    connect(this, &PresetsDockWidget::signalFileLoaded, presetsWidget_, &PresetsWidgetZentor::slotFileLoaded);
    connect(presetsWidget_, &PresetsWidgetZentor::signalUpdateVerticalTitleBar, this,
        &PresetsDockWidget::slotUpdateVerticalTitleBar);
    connect(
        presetsWidget_, &PresetsWidgetZentor::signalGetImageContext, this, &PresetsDockWidget::signalGetImageContext);
    connect(this, &QDockWidget::dockLocationChanged, this, [this](Qt::DockWidgetArea area) {
        if (area != Qt::NoDockWidgetArea)
            area_ = area;
    });
    // The dock was added before the connections above existed, so its first area has to be read
    // here.
    if (window)
        area_ = window->dockWidgetArea(this);
    // The side title bar follows the area the dock lands in.
    connect(this, &QDockWidget::dockLocationChanged, this, &PresetsDockWidget::slotUpdateVerticalTitleBar);
}

PresetsDockWidget::~PresetsDockWidget()
{
    // While the main window goes, it is no main window any more: its last reported area stands.
    Qt::DockWidgetArea area = area_;
    if (QMainWindow* main = window())
        area = main->dockWidgetArea(this);
    if (area != Qt::NoDockWidgetArea) {
        withSettings([area](SettingsManager& settings) {
            settings.setPresetsWidgetArea(static_cast<int>(area));
            return 0;
        });
    }
}

// Looks at the direct parent and hides QWidget::window(); null when that parent is not a main
// window.
QMainWindow* PresetsDockWidget::window() const
{
    return qobject_cast<QMainWindow*>(parentWidget());
}

// The panel loads its settings first, because its handler for the area signal depends on whether
// it is expanded.
void PresetsDockWidget::applySettings()
{
    if (presetsWidget_)
        presetsWidget_->loadSettings();
    emit dockLocationChanged(validArea(storedArea()));
}

// Moves the dock, ends floating and expands a collapsed panel, so the panel is visible in its new
// place.
void PresetsDockWidget::dockAt(Qt::DockWidgetArea area)
{
    if (!presetsWidget_)
        return;
    if (QMainWindow* main = window())
        main->addDockWidget(area, this);
    setFloating(false);
    presetsWidget_->slotShowHide(true);
}

// Choosing a side by hand ends automatic placement, even when the call arrives unchecked and moves
// nothing.
void PresetsDockWidget::slotDockLeft(bool checked)
{
    if (checked)
        dockAt(Qt::LeftDockWidgetArea);
    storeAutoArea(false);
}

void PresetsDockWidget::slotDockBottom(bool checked)
{
    if (checked)
        dockAt(Qt::BottomDockWidgetArea);
    storeAutoArea(false);
}

void PresetsDockWidget::slotDockAuto(bool on)
{
    storeAutoArea(on);
    if (!on)
        return;
    PresetIconSourcePointer document;
    emit signalGetImageContext(document);
    const HistoricImagePointer full = document ? document->fullImage() : HistoricImagePointer();
    if (!full)
        return;
    // A 4000 × 3000 image puts the dock at the bottom; a 3000 × 4000 or a square one puts it at
    // the left.
    int width = 0;
    int height = 0;
    full->get_size(width, height);
    dockAt(height < width ? Qt::BottomDockWidgetArea : Qt::LeftDockWidgetArea);
}

// Placement comes before the announcement, so the panel has already been moved when it clears its
// strip.
void PresetsDockWidget::slotFileLoaded(bool loaded)
{
    const bool automatic = withSettings([](SettingsManager& settings) { return settings.getPresetsWidgetAutoArea(); });
    if (automatic)
        slotDockAuto(true);
    emit signalFileLoaded(loaded);
}

// Switches just the vertical title bar bit and keeps the dock's other features.
void PresetsDockWidget::slotUpdateVerticalTitleBar()
{
    QMainWindow* main = window();
    const Qt::DockWidgetArea area = main ? main->dockWidgetArea(this) : Qt::NoDockWidgetArea;
    if (area == Qt::LeftDockWidgetArea || area == Qt::RightDockWidgetArea)
        setFeatures(features() | QDockWidget::DockWidgetVerticalTitleBar);
    else
        setFeatures(features() & ~QDockWidget::DockWidgetVerticalTitleBar);
}
