#pragma once
// The plug-in program's report to its host: a text file, named on the command line, to which a
// heartbeat is appended twice a second while the user edits, then the saved path and "Success",
// or "Cancel".

#include "base/argument_handler.h"

#include <QObject>
#include <QString>

#include <functional>

/// Appends lines to the host's communicator file (UTF-8, one line feed each, one open per line,
/// up to 10 attempts). Inactive until the command line names a file; inactive again once the
/// exchange has ended. A line that cannot be written is logged, and the first such failure of a
/// run is announced (signalWriteFailed) and kept (writeError): the host may never learn the end.
class LRCommunicator : public QObject, public ArgumentHandler {
    Q_OBJECT

public:
    static constexpr int k_heartbeat_ms = 500;
    static constexpr int k_open_attempts = 10;

    explicit LRCommunicator(QObject* parent = nullptr);

    /// Reads the file's name ("-lr_communicator_file") and starts the heartbeat; always false
    /// (the communicator never counts as having handled the command line). When the command line
    /// named input images (also those passed over) and none of them became a document (a file
    /// that could not be read, a merge that failed or was cancelled), the exchange ends at once
    /// with "Cancel" and signalNothingToEdit() follows: the host need not wait.
    bool handleArguments(bool flag) override;
    /// Ends the exchange before it starts, for a command line the program refuses: the file it
    /// names (if any) gets "Cancel" at once, and no heartbeat runs.
    void refuseArguments();

    bool isActive() const { return active_; }
    QString path() const { return path_; }
    /// The first failed write of the run ("Can't write to <file>: <reason>"); empty while none.
    QString writeError() const { return writeError_; }

    /// Where the saved image went: asked when the exchange ends with success.
    std::function<QString()> savedPath;
    /// Whether the run has a document to edit: asked once the command line has been handled.
    std::function<bool()> hasDocument;

    /// Appends one line to `path`. False when the file could not be opened in 10 attempts, or
    /// the write, the flush or the close failed; `error` then says which file and why ("Can't
    /// write to <file>: File too large"). A write past the file-size limit is such a failure.
    static bool appendLine(const QString& path, const QString& text, QString* error = nullptr);

signals:
    /// The hand-off left nothing to edit and the exchange has ended with "Cancel".
    void signalNothingToEdit();
    /// The first line of the run that could not be written (writeError()).
    void signalWriteFailed(const QString& text);

public slots:
    /// Ends the exchange: on success the saved path and "Success", else "Cancel".
    void stop(bool success);
    /// Ends the exchange with "Cancel".
    void slotReimportFailed();

protected:
    void timerEvent(QTimerEvent* event) override;

private:
    /// appendLine() to the communicator file; a failure is logged, the first one kept and announced.
    bool append(const QString& text);

    QString path_;
    QString writeError_;
    QString lastLogged_;
    bool active_ = false;
    int timerId_ = 0;
};
