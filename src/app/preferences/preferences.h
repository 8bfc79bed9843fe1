#pragma once
// The preferences dialog: the General, Export, Presets and Performance pages as tabs.

#include "base/preset_item.h"
#include "base/skinned_widget.h"

#include <QDialog>

class ExportWidget;
class GeneralWidget;
class PerformanceWidget;
class PresetsWidget;
class QTabWidget;

/// A modal, skinned dialog without Ok or Cancel: every page stores each change at once, and
/// the dialog ends when its window is closed. Its height follows the current page.
class Preferences : public QDialog, public SkinnedWidget {
    Q_OBJECT
public:
    explicit Preferences(QWidget* parent = nullptr);
    ~Preferences() override;

    /// Selects the tab (an index outside the tabs is ignored) and fits the height to it.
    void setCurrentTab(int index);
    /// false removes the Export tab and fixes the width to 600 pixels; true does nothing.
    void setExportTabVisible(bool visible);

    QTabWidget* tabWidget() const { return preferencesTabWidget_; }
    GeneralWidget* generalPage() const { return tabGeneral_; }
    ExportWidget* exportPage() const { return tabExport_; }
    PresetsWidget* presetsPage() const { return tabPresets_; }
    PerformanceWidget* performancePage() const { return tabPerformance_; }

signals:
    /// Relayed from the Presets page, once per removed preset.
    void signalRemovePreset(const PresetItem& preset);

public slots:
    /// Fits the dialog's height to the page at `index` (keeping its width); nothing for an
    /// index that names no tab.
    void slotTabChanged(int index);

private:
    QTabWidget* preferencesTabWidget_;
    GeneralWidget* tabGeneral_;
    ExportWidget* tabExport_;
    PresetsWidget* tabPresets_;
    PerformanceWidget* tabPerformance_;
};
