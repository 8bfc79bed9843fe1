#pragma once
// The standalone program's application manager.

#include "base/app_services.h"
#include "shell/core_app_manager.h"
#include "shell/slide_show_manager.h"

#include <QList>
#include <QMetaMethod>
#include <QMetaObject>
#include <QPointer>
#include <QString>

#include <memory>

class ClipboardManager;
class ColorSpaceDetector;
class DocumentView;
class DropManager;
class FileManager;
class ImageContextManager;
class MergeManager;
class QDialog;
class PresetManager;
class MainMenuBar;
class QDockWidget;
class PresetsDockWidget;
class SettingsManager;
class SidePanel;
class StatusBar;
class UpdateCheck;

/// The full GUI's manager: every manager and widget beyond the core set.
class AppManager : public CoreAppManager, public AppServices {
public:
    AppManager();
    ~AppManager() override;

    /// The singleton when it is an AppManager; null otherwise.
    static AppManager* instance();

    void createObjects(bool flag) override;
    void initObjects() override;
    void connectObjects() override;
    void deleteObjects() override;

    /// One connection the manager made between two of its objects, in the order made.
    struct Wire {
        QPointer<const QObject> sender;
        QMetaMethod signal;
        QPointer<const QObject> receiver;
        /// The receiving slot's (or re-emitted signal's) name.
        QString slot;
        Qt::ConnectionType type = Qt::AutoConnection;
        QMetaObject::Connection connection;
    };
    /// Every connection of the initialisation and connection steps, in the order made (which is
    /// the order receivers of one signal are called in).
    const QList<Wire>& wires() const { return wires_; }

    /// Centres the dialog over the image area and runs it modally; its result, 0 for null.
    int execCentered(QDialog* dialog) override;
    QWidget* mainWindowWidget() const override;
    QWidget* documentTabsWidget() const override;
    /// Takes every dock feature from the tools dock (the plug-in build's fixed layout).
    void lockToolsDock();

    SettingsManager* settingsManager() const override;
    /// The application's preset store.
    PresetManager* presetManager() const override;
    QDockWidget* toolsDock() const;
    /// The dock of the presets strip.
    PresetsDockWidget* presetsDock() const;
    MainMenuBar* menuBar() const;
    MainMenuBar* mainMenuBar() const { return menuBar(); }
    PresetsDockWidget* presetsDockWidget() const { return presetsDock(); }
    /// The list of open documents.
    ImageContextManager* imageContextManager() const;
    /// The content of the tools dock (histogram, controls, zoom buttons).
    SidePanel* sidePanel() const;
    /// The window's status bar (hidden in this program; its controls still drive zoom).
    StatusBar* statusBar() const;
    UpdateCheck* updateCheck() const;
    /// Opening and saving image files, the recent list and the one-file command line.
    FileManager* fileManager() const;
    /// Copy and Paste of the Edit menu.
    ClipboardManager* clipboardManager() const;
    /// What a drop of files on the window means.
    DropManager* dropManager() const;
    ColorSpaceDetector* colorSpaceDetector() const { return colorSpaceDetector_; }
    /// The entry to merging (the merge dialog, quick merge and the merge runs).
    MergeManager* mergeManager() const { return mergeManager_; }
    /// The slideshow entry (picker, show inside the main window).
    SlideShowManager* slideShowManager() const { return slideShowManager_; }

protected:
    /// The title of the message about a hand-off, by the work it did: "Merge to HDR" when pictures
    /// handed over were merged (as a merge's own messages are titled, whatever else was passed
    /// over), the program's name when a picture was opened, and "Error" only when nothing was.
    QString handOffTitle() const;
    /// Connects `signal` of `sender` to `slot` of `receiver` and records the connection under
    /// `slotName` (the last name of a qualified slot expression is taken).
    template <class Sender, class Signal, class Receiver, class Slot>
    QMetaObject::Connection wire(const Sender* sender, Signal signal, const Receiver* receiver, Slot slot,
        const char* slotName, Qt::ConnectionType type = Qt::AutoConnection);

private:
    void deleteOwnObjects();
    /// The command line's report (files passed over, the merge's notices) in one message.
    void tellHandOffReport();
    // The steps of connectObjects.
    void connectStatusBar();
    void connectMenuActions();
    void connectScene();
    void connectZoom();
    void connectDocuments();
    void connectSidePanel();
    void connectMerge();
    void connectTheme();
    void connectHistogram();
    /// Clipboard, drop and file-manager wiring (their objects come with the file handling).
    void connectFileObjects();
    void connectPresets();
    void connectSlideShow();

    QPointer<SettingsManager> settingsManager_;
    QPointer<PresetManager> presetManager_;
    QPointer<QDockWidget> toolsDock_;
    QPointer<PresetsDockWidget> presetsDock_;
    QPointer<MainMenuBar> menuBar_;
    QPointer<ImageContextManager> imageContextManager_;
    QPointer<SidePanel> sidePanel_;
    QPointer<StatusBar> statusBar_;
    QPointer<UpdateCheck> updateCheck_;
    QPointer<FileManager> fileManager_;
    QPointer<ClipboardManager> clipboardManager_;
    QPointer<DropManager> dropManager_;
    // What the document list draws into and scrolls: the scene.
    std::unique_ptr<DocumentView> documentView_;
    QList<Wire> wires_;
    ColorSpaceDetector* colorSpaceDetector_ = nullptr;
    MergeManager* mergeManager_ = nullptr;
    // A child of the window: guarded, since the window may go first.
    QPointer<SlideShowManager> slideShowManager_;
};
