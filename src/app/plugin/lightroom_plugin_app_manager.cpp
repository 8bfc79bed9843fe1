#include "plugin/lightroom_plugin_app_manager.h"

#include "base/argument_manager.h"
#include "documents/image_context_manager.h"
#include "mergeflow/merge_manager.h"
#include "plugin/lr_communicator.h"
#include "plugin/reimport_manager.h"
#include "shell/main_window.h"

LightroomPluginAppManager::LightroomPluginAppManager() = default;

LightroomPluginAppManager::~LightroomPluginAppManager() = default;

void LightroomPluginAppManager::create()
{
    CoreAppManager::createInstance<LightroomPluginAppManager>();
}

LightroomPluginAppManager* LightroomPluginAppManager::instance()
{
    return qobject_cast<LightroomPluginAppManager*>(CoreAppManager::instance());
}

LRCommunicator* LightroomPluginAppManager::communicator() const
{
    return communicator_;
}

void LightroomPluginAppManager::createObjects(bool flag)
{
    (void)flag;
    // The stored OpenCL preference always applies in the plug-in program.
    PluginAppManager::createObjects(true);
    communicator_ = new LRCommunicator(mainWindow());
    QPointer<ReimportManager> reimport = reimportManager();
    communicator_->savedPath = [reimport] { return reimport ? reimport->savedPath() : QString(); };
    QPointer<ImageContextManager> documents = imageContextManager();
    communicator_->hasDocument = [documents] { return documents && documents->count() > 0; };
}

void LightroomPluginAppManager::connectObjects()
{
    PluginAppManager::connectObjects();
    if (argumentManager())
        argumentManager()->registerHandler(communicator_);
    connect(mergeManager(), &MergeManager::signalMergeFailed, communicator_, &LRCommunicator::slotReimportFailed);
}

bool LightroomPluginAppManager::slotReimport(bool hideQozCopy)
{
    (void)hideQozCopy;
    if (!PluginAppManager::slotReimport(false))
        return false;
    communicator_->stop(true);
    mainWindow()->close();
    return true;
}
