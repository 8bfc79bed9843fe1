#include "plugin/lightroom_plugin_app_manager.h"

#include "base/argument_manager.h"
#include "base/custom_message_box.h"
#include "documents/image_context_manager.h"
#include "documents/open_failure.h"
#include "mergeflow/merge_manager.h"
#include "plugin/lr_communicator.h"
#include "plugin/reimport_manager.h"
#include "shell/main_window.h"
#include "shell/tabbed_image_widget.h"

#include <QDir>
#include <QElapsedTimer>
#include <QRect>
#include <QTimer>

#include <memory>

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
    if (argumentManager()) {
        argumentManager()->registerHandler(communicator_);
        argumentManager()->checkParsed = [this] { return acceptHostInputs(); };
    }
    connect(mergeManager(), &MergeManager::signalMergeFailed, communicator_, &LRCommunicator::slotReimportFailed);
    // With nothing to edit the host has its answer; an empty window would only wait to be closed.
    connect(
        communicator_, &LRCommunicator::signalNothingToEdit, this, [this] { endRun(QString()); }, Qt::QueuedConnection);
}

bool LightroomPluginAppManager::acceptHostInputs()
{
    ArgumentManager* arguments = argumentManager();
    if (arguments == nullptr)
        return true;
    // A path whose name ends like no type this program opens is passed over and the hand-off
    // goes on with the rest; it is refused only when nothing would be left to edit.
    const bool nothingToEdit = arguments->files().isEmpty() && !arguments->unusableFiles().isEmpty();
    QStringList refused;
    for (const QString& path : nothingToEdit ? arguments->unusableFiles() : arguments->files()) {
        QString reason = unreadableReason(path);
        if (reason.isEmpty() && nothingToEdit)
            reason = tr("its name does not end like a file type this program opens");
        if (!reason.isEmpty())
            refused += tr("Cannot open %1: %2.").arg(QDir::toNativeSeparators(path), reason);
    }
    if (refused.isEmpty())
        return true;
    // The host waits on its communicator file: it has its answer before anyone reads the message.
    if (communicator_)
        communicator_->refuseArguments();
    const QString text = refused.join(QLatin1Char('\n')) + QStringLiteral("\n\n")
        + tr("Nothing was opened. The program ends when this message is closed.");
    tellOnceShown(text);
    return false;
}

void LightroomPluginAppManager::tellOnceShown(const QString& text)
{
    // Told from the event loop, once the window it ends is on screen and has kept its size for a
    // moment (a window manager sizes it after it first shows, and a maximised window is made
    // maximised again 300 ms later): the message is placed over the window as it stays.
    auto* look = new QTimer(this);
    look->setInterval(100);
    auto clock = std::make_shared<QElapsedTimer>();
    clock->start();
    auto last = std::make_shared<QRect>();
    connect(look, &QTimer::timeout, this, [this, look, clock, last, text] {
        const QWidget* window = mainWindow();
        const QRect now = window ? window->frameGeometry() : QRect();
        const bool settled = window && window->isVisible() && now == *last && clock->elapsed() >= 400;
        *last = now;
        if (!settled && clock->elapsed() < 3000)
            return;
        look->stop();
        look->deleteLater();
        endRun(text);
    });
    look->start();
}

void LightroomPluginAppManager::endRun(const QString& text)
{
    if (!text.isEmpty()) {
        QWidget* over = tabbedImageWidget() ? static_cast<QWidget*>(tabbedImageWidget()) : mainWindow();
        CustomMessageBox box(
            QMessageBox::Critical, tr("Error"), text, QMessageBox::Ok, over, CustomMessageBox::k_flags);
        // Nobody may be at the screen: the host has its answer, and the run ends all the same.
        QTimer::singleShot(unattendedMessageMs_, &box, [&box] { box.done(QMessageBox::Ok); });
        box.execCentered(true);
    }
    if (mainWindow())
        mainWindow()->close();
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
