#pragma once
// The program's single top-level window.

#include "base/skinned_widget.h"

#include <QList>
#include <QMainWindow>
#include <QTimer>
#include <QUrl>

class OperationPanel;
class QMouseEvent;
class QShortcut;

/// The main window: restores and saves its layout, switches between window and full-screen
/// mode, accepts dropped images, asks whether the program may close and hands a host's command
/// line to the argument manager. Everything else it reaches through the application manager.
/// It wears the application's frame (the application manager attaches it).
class MainWindow : public QMainWindow, public SkinnedWidget {
    Q_OBJECT
public:
    explicit MainWindow(QWidget* parent = nullptr);
    /// Stores the window's state and geometry.
    ~MainWindow() override;

    /// Title = the application name.
    void setupWindow();
    /// Shows the window, starts its timers and re-applies the stored extended-formats switch.
    bool showAtStartup();

signals:
    void signalDropAction(QList<QUrl> urls);
    /// Query: true when the program may close.
    void signalCanCloseApp(bool& canClose);
    void signalWindowResized(QSize size);
    /// Query: true while the merge dialog is open.
    void signalIsShownMergeDialog(bool& shown);
    /// Query: true while another modal dialog is open.
    void signalIsDialogOpen(bool& open);
    /// The window entered (true) or left (false) full-screen mode, by whatever key or command.
    void signalFullScreenChanged(bool fullScreen);

public slots:
    /// Ends the event loop with 0 when the close query allows it.
    void slotFileExit();
    void slotSetFullScreen(bool fullScreen);
    void slotSetWindowMode();
    void slotSetFullscreenMode();
    /// With the exact argument "-nvt_zentor_plugin" and no dialog open, hands the whole list to
    /// the argument manager; otherwise the arguments are not acted on.
    void slotFinishExport(QStringList args);
    /// Within 5 seconds of start-up and only once: asks whether to switch the extended export
    /// formats on; Yes switches them on.
    void slotEnableExportSettings();

protected slots:
    /// Full screen leads to window mode, window mode to full screen.
    void slotMouseDoubleClickOnImage(QMouseEvent* event);
    void slotDropTimer();
    void slotExportSettingsTimer();

protected:
    /// A key other than a modifier, pressed while Alt alone is held, turns the editing panel's main
    /// button to Reset (Alt's own press does not); Escape leaves the slideshow or full screen.
    void keyPressEvent(QKeyEvent* event) override;
    /// Any key released turns the main button back to Save.
    void keyReleaseEvent(QKeyEvent* event) override;
    /// Deactivation turns the main button back to Save.
    void changeEvent(QEvent* event) override;
    /// While the main button reads Reset: any key released anywhere in the program (also one a
    /// focused control takes) turns it back to Save. Never consumes an event.
    bool eventFilter(QObject* watched, QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dropEvent(QDropEvent* event) override;

private slots:
    /// While the main button reads Reset, the focus moving anywhere but onto that button turns it
    /// back to Save.
    void slotFocusChanged(QWidget* old, QWidget* now);

private:
    bool anyDialogOpen();
    /// The editing panel, or null (the plug-in build and tests may have none).
    OperationPanel* operationPanel() const;
    /// Reset mode on (watching every key release and focus change until it ends) or off.
    void setMainButtonReset(bool reset);

    bool wasMaximized_ = false;
    QList<QUrl> droppedUrls_;
    QTimer dropTimer_;
    QList<QShortcut*> fullScreenShortcuts_;
    QTimer exportSettingsTimer_;
    bool exportPromptArmed_ = false;
    // True while the main button reads Reset and the program's key releases and focus are watched.
    bool watchingReset_ = false;
};
