#pragma once
// The plug-in program's manager for hosts that watch a communicator file.

#include "plugin/plugin_app_manager.h"

#include <QMessageBox>
#include <QPointer>

class LRCommunicator;

/// PluginAppManager with the report to the host: the communicator is the last handler of the
/// command line, a failed merge ends the exchange with "Cancel", and a successful reimport
/// reports the saved path and "Success" and closes the window. A hand-off edits every picture
/// it can read; the files it passes over are named, with why, in one message. A hand-off that
/// leaves nothing to edit is answered with "Cancel" before anything is shown, and ends the run.
/// A reply the host cannot read (the communicator file cannot be written) is told to the user.
class LightroomPluginAppManager : public PluginAppManager {
    Q_OBJECT

public:
    LightroomPluginAppManager();
    ~LightroomPluginAppManager() override;

    /// Creates and initialises the manager unless an application manager exists.
    static void create();
    /// The singleton when it is a LightroomPluginAppManager; null otherwise.
    static LightroomPluginAppManager* instance();

    void createObjects(bool flag) override;
    void connectObjects() override;

    LRCommunicator* communicator() const;
    using PluginAppManager::slotReimport;

    /// How long the message of a refused hand-off waits for someone to close it before the run
    /// ends without them (ms).
    static constexpr int k_unattended_message_ms = 60000;
    void setUnattendedMessageTime(int ms) { unattendedMessageMs_ = ms; }

    /// Asked once the command line is parsed, before any handler: passes over (ArgumentManager::
    /// passOver) the paths whose names end like no type this program opens and the images that
    /// are missing, empty or unreadable; true while anything is left to edit. Otherwise the host
    /// hears "Cancel" at once, and once the event loop runs the user is told which files and
    /// why, and the run ends when the message is closed.
    bool acceptHostInputs();
    /// Called once every handler has run: with nothing to edit (the communicator has answered
    /// "Cancel"), the user is told every file passed over and why, and the run ends when the
    /// message is closed; otherwise what was passed over (and the merge's notices) is told in one
    /// message once the window is on screen, while the exchange runs.
    void finishHandOff();

public slots:
    /// Always offers the Qoz copy; after a successful save reports to the host and closes the window.
    bool slotReimport(bool hideQozCopy) override;

private:
    /// Tells the user `text` (when there is one), then closes the main window, which ends the run.
    void endRun(const QString& text);
    /// Tells `text` from the event loop, once the main window is on screen and keeps its size;
    /// with `thenEnd`, as endRun(text).
    void tellOnceShown(const QString& text, bool thenEnd);
    /// `text` followed by the communicator's write failure, when there is one (then told).
    QString withReplyFailure(const QString& text);
    /// What the user learns of a reply that cannot be written: `error` and what it means.
    static QString replyFailureText(const QString& error);
    /// The communicator's first write failure in a message of its own, unless told already.
    void tellReplyFailure();
    /// `text` in a message box titled `title` ("Error" when empty) over the image area; with
    /// `unattended`, the box closes itself after the unattended message time.
    void tell(QMessageBox::Icon icon, const QString& text, bool unattended, const QString& title = QString());

    QPointer<LRCommunicator> communicator_;
    int unattendedMessageMs_ = k_unattended_message_ms;
    // The communicator ended the exchange: the hand-off left nothing to edit.
    bool nothingToEdit_ = false;
    bool replyFailureTold_ = false;
};
