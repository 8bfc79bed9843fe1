#pragma once
// The main window's dock that carries the presets panel: left or bottom or floating, placed by
// the image's shape when automatic placement is on, its area remembered between runs.

#include "documents/preset_icon_source.h"

#include <QDockWidget>
#include <QPointer>
#include <QSharedPointer>

class PresetsWidgetZentor;

/// The presets dock.
class PresetsDockWidget : public QDockWidget {
    Q_OBJECT

public:
    /// Creates the panel as its widget; with a QMainWindow parent, takes the corners and docks in
    /// the stored area.
    PresetsDockWidget(const QString& title, QWidget* parent);
    /// Stores the dock's current area.
    ~PresetsDockWidget() override;

    /// Lets the panel read its settings and announces the stored area to it; called once after
    /// construction.
    void applySettings();
    PresetsWidgetZentor* presetsWidget() const { return presetsWidget_; }

signals:
    void signalFileLoaded(bool loaded);
    void signalGetImageContext(PresetIconSourcePointer& document);

public slots:
    void slotDockLeft(bool checked);
    void slotDockBottom(bool checked);
    void slotDockAuto(bool on);
    void slotFileLoaded(bool loaded);
    void slotUpdateVerticalTitleBar();

private:
    void dockAt(Qt::DockWidgetArea area);
    QMainWindow* window() const;

    QPointer<PresetsWidgetZentor> presetsWidget_;
    /// The last area the dock was docked in; stored when the window is already being torn down.
    Qt::DockWidgetArea area_ = Qt::NoDockWidgetArea;
};
