/*
 * Assembles the preference pages into a tabbed dialog whose size is fixed in both directions but
 * changes with the tab. Each tab change reaches slotTabChanged(), which derives the height from
 * the page's own minimum and keeps the current width. setCurrentTab() makes sure that this also
 * happens when the requested tab is already selected. Removing the Export tab switches to a
 * second, wider fixed width.
 */
#include "preferences/preferences.h"

#include "preferences/export_widget.h"
#include "preferences/general_widget.h"
#include "preferences/performance_widget.h"
#include "preferences/presets_widget.h"

#include <QCoreApplication>
#include <QGridLayout>
#include <QIcon>
#include <QSizeGrip>
#include <QStyle>
#include <QTabBar>
#include <QTabWidget>

namespace {

constexpr int k_width = 500;
constexpr int k_widthWithoutExport = 600;

// The texts belong to the translation context "PreferencesWidget", while tr() in this class would
// look under "Preferences".
QString trForm(const char* text)
{
    return QCoreApplication::translate("PreferencesWidget", text);
}

} // namespace

Preferences::Preferences(QWidget* parent)
    : QDialog(parent)
{
    setObjectName(QStringLiteral("PreferencesWidget"));
    resize(k_width, 400);
    setMinimumSize(k_width, 50);
    setMaximumSize(k_width, 400);
    setWindowTitle(trForm("Preferences"));

    auto* grid = new QGridLayout(this);
    grid->setObjectName(QStringLiteral("gridLayout"));
    grid->setSpacing(0);
    grid->setContentsMargins(0, 0, 0, 0);
    preferencesTabWidget_ = new QTabWidget(this);
    preferencesTabWidget_->setObjectName(QStringLiteral("preferencesTabWidget"));
    preferencesTabWidget_->setTabPosition(QTabWidget::North);
    preferencesTabWidget_->setTabShape(QTabWidget::Rounded);
    preferencesTabWidget_->setIconSize(QSize(32, 32));
    preferencesTabWidget_->setElideMode(Qt::ElideNone);
    preferencesTabWidget_->setUsesScrollButtons(false);
    preferencesTabWidget_->setDocumentMode(false);
    grid->addWidget(preferencesTabWidget_, 0, 0);

    // The pages are created without a parent; addTab() hands them to the tab widget, which then
    // owns them.
    tabGeneral_ = new GeneralWidget();
    tabGeneral_->setObjectName(QStringLiteral("tabGeneral"));
    tabExport_ = new ExportWidget();
    tabExport_->setObjectName(QStringLiteral("tabExport"));
    tabPresets_ = new PresetsWidget();
    tabPresets_->setObjectName(QStringLiteral("tabPresets"));
    tabPerformance_ = new PerformanceWidget();
    tabPerformance_->setObjectName(QStringLiteral("tabPerformance"));
    struct Tab {
        QWidget* page;
        const char* text;
        const char* toolTip;
        const char* icon;
    };
    // The order fixes the tab indexes, from 0 for General to 3 for Performance. QT_TRANSLATE_NOOP
    // only marks the literals for extraction; trForm() translates them in the loop.
    const Tab tabs[] = {
        { tabGeneral_, QT_TRANSLATE_NOOP("PreferencesWidget", "General"),
            QT_TRANSLATE_NOOP("PreferencesWidget", "General Settings"), ":/icons/sources/themes/settings/general.png" },
        { tabExport_, QT_TRANSLATE_NOOP("PreferencesWidget", "Export"),
            QT_TRANSLATE_NOOP("PreferencesWidget", "Export Settings"), ":/icons/sources/themes/settings/export.png" },
        { tabPresets_, QT_TRANSLATE_NOOP("PreferencesWidget", "Presets"),
            QT_TRANSLATE_NOOP("PreferencesWidget", "Presets Settings"), ":/icons/sources/themes/settings/presets.png" },
        { tabPerformance_, QT_TRANSLATE_NOOP("PreferencesWidget", "Performance"),
            QT_TRANSLATE_NOOP("PreferencesWidget", "Performance Settings"),
            ":/icons/sources/themes/settings/performance.png" },
    };
    for (const Tab& tab : tabs) {
        const int index = preferencesTabWidget_->addTab(tab.page, QIcon(QLatin1String(tab.icon)), trForm(tab.text));
        preferencesTabWidget_->setTabToolTip(index, trForm(tab.toolTip));
    }
    // Selected before the signal is connected, so the constructor does not fit the height;
    // setCurrentTab() or the first tab change does.
    preferencesTabWidget_->setCurrentIndex(1);

    ensureFrame(this);
    connect(preferencesTabWidget_, &QTabWidget::currentChanged, this, &Preferences::slotTabChanged);
    connect(tabPresets_, &PresetsWidget::signalRemovePreset, this, &Preferences::signalRemovePreset);
}

Preferences::~Preferences()
{
    // The body runs before the base destructors, so the dialog and its child widgets still exist
    // here.
    frame_.clear();
}

void Preferences::slotTabChanged(int index)
{
    QWidget* page = preferencesTabWidget_->widget(index);
    if (!page)
        return;
    setSizeGripEnabled(true);
    // Enabling the grip creates the QSizeGrip child; a fixed size of zero keeps it from showing or
    // taking up room.
    if (auto* grip = findChild<QSizeGrip*>())
        grip->setFixedSize(0, 0);
    // The page gets its minimum height; the tab bar, the pane's frame and the window's own
    // title strip come on top, so the page is never squeezed below it.
    const QMargins margins = contentsMargins();
    const int frameWidth
        = preferencesTabWidget_->style()->pixelMetric(QStyle::PM_DefaultFrameWidth, nullptr, preferencesTabWidget_);
    const int chrome
        = margins.top() + margins.bottom() + preferencesTabWidget_->tabBar()->sizeHint().height() + 2 * frameWidth;
    // This is the minimum the page has set for itself, so a page without one counts as 0. For a
    // page of 220 with margins of 30 and 0, a tab bar of 50 and a frame width of 1, the height is
    // 220 + 30 + 50 + 2 = 302.
    const QSize size(width(), page->minimumHeight() + chrome);
    setMinimumSize(size);
    setMaximumSize(size);
    adjustSize();
}

void Preferences::setCurrentTab(int index)
{
    if (index < 0 || index >= preferencesTabWidget_->count())
        return;
    const int previous = preferencesTabWidget_->currentIndex();
    preferencesTabWidget_->setCurrentIndex(index);
    // No currentChanged is emitted for the tab already selected: on a new dialog, setCurrentTab(1)
    // would otherwise leave the height unfitted.
    if (previous == index)
        slotTabChanged(index);
}

void Preferences::setExportTabVisible(bool visible)
{
    if (visible)
        return;
    // Later tabs move down by one, so Presets goes from 2 to 1. The page itself is not deleted,
    // and a second call finds -1 and skips the removal.
    const int index = preferencesTabWidget_->indexOf(tabExport_);
    if (index >= 0)
        preferencesTabWidget_->removeTab(index);
    setMinimumWidth(k_widthWithoutExport);
    setMaximumWidth(k_widthWithoutExport);
    // slotTabChanged() reuses the current width, so the new one survives later tab changes.
    resize(k_widthWithoutExport, height());
}
