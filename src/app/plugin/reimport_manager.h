#pragma once
// Saving the toned image back into the folder the host application named, and the plug-in
// program's reduced preferences.

#include "documents/image_context.h"

#include <QObject>
#include <QPointer>
#include <QSharedPointer>
#include <QString>

#include <functional>

class QWidget;

/// Runs the reimport: asks for name, format and Qoz copy (ReimportDialog), saves the current
/// document into the host's folder ("-base_dir") and keeps the saved path for the report to
/// the host. Also opens the preferences without the 32-bit TIFF choice.
class ReimportManager : public QObject {
    Q_OBJECT

public:
    /// Saves the current document to a path; true when the file was written. The save reports
    /// its own failure to the user. Tests stand in for the application's file manager with it.
    using SaveFunction = std::function<bool(const QString& path)>;

    /// `parent` (a widget, or null) is the parent of the dialogs.
    explicit ReimportManager(QObject* parent);
    ~ReimportManager() override;

    /// A stored TIFF depth of 32 bits per channel becomes 16; any other is left alone.
    static void normalizeTiffBits();

    /// How the current document is saved; while none is set, by the application manager's file
    /// manager with the stored save options of the path's suffix (no application manager: every
    /// save fails).
    void setSaveFunction(SaveFunction save) { save_ = std::move(save); }
    /// The full path of the last accepted reimport (kept even when its save failed); empty at first.
    QString savedPath() const { return savedPath_; }
    /// The name the dialog proposes: the base name of the most recently added document.
    QString defaultFileName() const { return defaultFileName_; }
    /// The proposed name from a document's file name: its name up to the first point.
    void setDefaultFileName(const QString& documentFileName);
    /// The folder the host named with "-base_dir"; empty when it named none.
    static QString baseDirectory();

public slots:
    /// The reimport; true when the image was saved. A missing folder (told to the user) or a
    /// cancelled dialog answer false and change nothing; a failed save answers false and keeps
    /// the path that was tried. The Qoz copy (unless hidden) is written only after the image was,
    /// and its failure is told to the user.
    bool slotReimport(bool hideQozCopy);
    bool slotReimport();
    /// The proposed name follows the document just added (null: nothing changes).
    void slotSetDefaultFileName(QSharedPointer<ImageContext> document);
    /// The preferences dialog without the 32-bit TIFF choice, on the tab of the full dialog's
    /// numbering (4 and 5 name Performance and the next one).
    void slotShowPluginPreferences(int index);
    void slotShowPluginPreferences();
    /// The preferences dialog without the Export tab (General 0, Presets 1, Performance 2; the
    /// full dialog's 4 and 6 map to 2 and 4).
    void slotShowFloatPreferences(int index);
    void slotShowFloatPreferences();

signals:
    /// After either preferences dialog closed.
    void signalConfigurationChanged();

private:
    QWidget* parentWidget() const;
    void runPreferences(int index, bool withExportTab);
    bool save(const QString& path);

    QPointer<QObject> parent_;
    QString defaultFileName_;
    QString savedPath_;
    SaveFunction save_;
};
