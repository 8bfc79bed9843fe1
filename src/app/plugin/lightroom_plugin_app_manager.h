#pragma once
// The plug-in program's manager for hosts that watch a communicator file.

#include "plugin/plugin_app_manager.h"

#include <QPointer>

class LRCommunicator;

/// PluginAppManager with the report to the host: the communicator is the last handler of the
/// command line, a failed merge ends the exchange with "Cancel", and a successful reimport
/// reports the saved path and "Success" and closes the window. A hand-off whose images cannot
/// be read (or that leaves nothing to edit) ends the exchange with "Cancel" and ends the run.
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

    /// Asked once the command line is parsed, before any handler: true when every image it names
    /// can be read. Paths whose names end like no type this program opens are passed over, unless
    /// nothing else is named. Otherwise the host hears "Cancel" at once, and once the event loop
    /// runs the user is told which files and why, and the run ends when the message is closed.
    bool acceptHostInputs();

public slots:
    /// Always offers the Qoz copy; after a successful save reports to the host and closes the window.
    bool slotReimport(bool hideQozCopy) override;

private:
    /// Tells the user `text` (when there is one), then closes the main window, which ends the run.
    void endRun(const QString& text);
    /// endRun(text) from the event loop, once the main window is on screen and keeps its size.
    void tellOnceShown(const QString& text);

    QPointer<LRCommunicator> communicator_;
    int unattendedMessageMs_ = k_unattended_message_ms;
};
