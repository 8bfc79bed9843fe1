#pragma once
// The application's entry to merging: opens the merge dialog from the menu, the start screen, a
// drop or the command line, offers a quick merge, and runs every merge request it receives.

#include "base/argument_handler.h"
#include "mergeflow/merge_hdr_operation.h"

#include <QMap>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>

class HistoricImage;
class QMainWindow;
class QWidget;

/// Runs merges on the GUI thread: a single merge becomes a new document (signalMergeComplete), a
/// batch ends in a completion message or the batch report. Repeated result names are numbered
/// B, B-1, B-2 for the run of the program.
class MergeManager : public QObject, public ArgumentHandler {
    Q_OBJECT

public:
    explicit MergeManager(QMainWindow* mainWindow);
    ~MergeManager() override;

    /// With two or more input files on the command line, of which two or more readable pictures
    /// share one kind and size, shows the merge dialog with the largest such set and answers true;
    /// otherwise false (the pictures are left to the next handler). A picture whose header cannot
    /// be read is passed over at once; one of another kind or size is passed over, naming what
    /// differs, unless the merge left a single picture, which goes with them to the next handler
    /// to be opened. A merge started from that dialog tells nothing itself: the files it passed
    /// over go to the argument manager's passOver(), its failure and its notices to addNotice().
    bool handleArguments(bool flag) override;

    /// The files a quick merge merges: the user's choice in the open-file dialog. Tests replace it.
    std::function<QStringList()> chooseFiles;

signals:
    /// A single merge succeeded; the receiver takes ownership of `image`. `name` is the path whose
    /// folder and base name name the new document.
    void signalMergeComplete(HistoricImage* image, enumWBType wbType, QString name);
    /// A single merge failed or was cancelled.
    void signalMergeFailed();

public slots:
    /// The merge dialog; with `autorun`, the quick merge of files chosen in the open-file dialog.
    void slotShowMergeDailog(bool autorun = false);
    void slotShowBatchMergeDailog();
    /// Runs the request to completion before it returns. Files that cannot be read are passed
    /// over and the others merged; one message names each file passed over with why, together
    /// with the merge's failure or its notices.
    void slotMergeImage(const MergeHDROperation& request);
    /// The merge dialog showing these files.
    void slotMergeFiles(const QStringList& files);
    void slotIsShownMergeDialog(bool& shown);

    /// The notice of frames merged without alignment: its opening sentence, then `frames` (one
    /// line per frame: the file's name and why).
    static QString unalignedText(const QString& frames);
    /// The notice of frames aligned as closely as a shift and turn allow while their details still
    /// stay apart: its opening sentence, then `frames` (one line per frame: the file's name and how
    /// far apart), then, unless ghost reduction was on, what hides what still differs.
    static QString inexactText(const QString& frames, bool ghostReduction);

private:
    enum class Placement { Centred, Default };
    void showDialog(const QStringList& files, Placement placement, bool trackShown);
    void quickMerge(const QStringList& files);
    QWidget* progressParent() const;

    QPointer<QMainWindow> m_main_window;
    bool m_dialog_shown = false;
    // A merge dialog shown for the command line's files is open.
    bool m_hand_off = false;
    // What the merges started from that dialog came to.
    enum class HandOffOutcome { NotMerged, TooFewLeft, Merged };
    HandOffOutcome m_hand_off_outcome = HandOffOutcome::NotMerged;
    QMap<QString, int> m_name_counters;
};
