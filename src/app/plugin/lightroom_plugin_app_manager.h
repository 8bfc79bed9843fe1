#pragma once
// The plug-in program's manager for hosts that watch a communicator file.

#include "plugin/plugin_app_manager.h"

#include <QPointer>

class LRCommunicator;

/// PluginAppManager with the report to the host: the communicator is the last handler of the
/// command line, a failed merge ends the exchange with "Cancel", and a successful reimport
/// reports the saved path and "Success" and closes the window.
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

public slots:
    /// Always offers the Qoz copy; after a successful save reports to the host and closes the window.
    bool slotReimport(bool hideQozCopy) override;

private:
    QPointer<LRCommunicator> communicator_;
};
