#include "plugin/lightroom_plugin_app_manager.h"

#include "base/argument_manager.h"
#include "base/custom_message_box.h"
#include "documents/image_context.h"
#include "documents/image_context_manager.h"
#include "mergeflow/merge_manager.h"
#include "plugin/lr_communicator.h"
#include "plugin/reimport_manager.h"
#include "shell/file_manager.h"
#include "shell/main_window.h"
#include "shell/tabbed_image_widget.h"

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
        argumentManager()->handled = [this] { finishHandOff(); };
    }
    connect(mergeManager(), &MergeManager::signalMergeFailed, communicator_, &LRCommunicator::slotReimportFailed);
    // With nothing to edit the host has its answer; an empty window would only wait to be closed.
    connect(communicator_, &LRCommunicator::signalNothingToEdit, this, [this] { nothingToEdit_ = true; });
    // A reply the host cannot read is told once; during the hand-off it joins the hand-off's message.
    connect(communicator_, &LRCommunicator::signalWriteFailed, this, &LightroomPluginAppManager::tellReplyFailure,
        Qt::QueuedConnection);
}

bool LightroomPluginAppManager::acceptHostInputs()
{
    ArgumentManager* arguments = argumentManager();
    if (arguments == nullptr)
        return true;
    // Every file that cannot be edited is passed over and named, and the hand-off goes on with
    // the rest: a path whose name ends like no type this program opens, and an image that is not
    // there, is empty or cannot be opened for reading. What cannot be told without reading the
    // picture is found out by the handlers that load it.
    FileManager::passOverWhatCannotBeOpened(*arguments);
    if (arguments->fileCount() > 0 || arguments->passedOver().isEmpty())
        return true;
    // Nothing is left to edit. The host waits on its communicator file: it has its answer before
    // anyone reads the message.
    if (communicator_)
        communicator_->refuseArguments();
    tellOnceShown(withReplyFailure(arguments->report()) + QStringLiteral("\n\n")
            + tr("Nothing was opened. The program ends when this message is closed."),
        true);
    return false;
}

void LightroomPluginAppManager::finishHandOff()
{
    ArgumentManager* arguments = argumentManager();
    const QString report = arguments ? arguments->report() : QString();
    if (nothingToEdit_) {
        // The communicator has answered "Cancel" already; the user learns why, then the run ends.
        if (report.isEmpty() && (!communicator_ || communicator_->writeError().isEmpty()))
            QTimer::singleShot(0, this, [this] { endRun(QString()); });
        else
            tellOnceShown(withReplyFailure(report) + QStringLiteral("\n\n")
                    + tr("Nothing was opened. The program ends when this message is closed."),
                true);
        return;
    }
    if (report.isEmpty())
        return;
    QString text = withReplyFailure(report);
    if (!arguments->passedOver().isEmpty()) {
        const ImageContextPointer document = imageContextManager()->getCurrentImageContext();
        QString closing = tr("The other picture was opened.");
        if (!document)
            closing = tr("Nothing was opened.");
        else if (document->isMerged())
            closing = tr("The other pictures were merged.");
        text += QStringLiteral("\n\n") + closing;
    }
    tellOnceShown(text, false);
}

QString LightroomPluginAppManager::withReplyFailure(const QString& text)
{
    if (!communicator_ || communicator_->writeError().isEmpty())
        return text;
    // Told here, so it is not told again on its own.
    replyFailureTold_ = true;
    const QString failure = replyFailureText(communicator_->writeError());
    return text.isEmpty() ? failure : text + QStringLiteral("\n\n") + failure;
}

QString LightroomPluginAppManager::replyFailureText(const QString& error)
{
    return tr("The host application's reply file cannot be written, so it may not learn how this editing "
              "ends: %1.")
        .arg(error);
}

void LightroomPluginAppManager::tellReplyFailure()
{
    if (replyFailureTold_ || !communicator_ || communicator_->writeError().isEmpty())
        return;
    replyFailureTold_ = true;
    tell(QMessageBox::Warning, replyFailureText(communicator_->writeError()), false);
}

void LightroomPluginAppManager::tell(QMessageBox::Icon icon, const QString& text, bool unattended, const QString& title)
{
    QWidget* over = tabbedImageWidget() ? static_cast<QWidget*>(tabbedImageWidget()) : mainWindow();
    CustomMessageBox box(
        icon, title.isEmpty() ? tr("Error") : title, text, QMessageBox::Ok, over, CustomMessageBox::k_flags);
    // Nobody may be at the screen: the host has its answer, and the run ends all the same.
    if (unattended)
        QTimer::singleShot(unattendedMessageMs_, &box, [&box] { box.done(QMessageBox::Ok); });
    box.execCentered(true);
}

void LightroomPluginAppManager::tellOnceShown(const QString& text, bool thenEnd)
{
    // Told from the event loop, once the window is on screen and has kept its size for a
    // moment (a window manager sizes it after it first shows, and a maximised window is made
    // maximised again 300 ms later): the message is placed over the window as it stays.
    auto* look = new QTimer(this);
    look->setInterval(100);
    auto clock = std::make_shared<QElapsedTimer>();
    clock->start();
    auto last = std::make_shared<QRect>();
    connect(look, &QTimer::timeout, this, [this, look, clock, last, text, thenEnd] {
        const QWidget* window = mainWindow();
        const QRect now = window ? window->frameGeometry() : QRect();
        const bool settled = window && window->isVisible() && now == *last && clock->elapsed() >= 400;
        *last = now;
        if (!settled && clock->elapsed() < 3000)
            return;
        look->stop();
        look->deleteLater();
        if (thenEnd)
            endRun(text);
        else
            tell(QMessageBox::Warning, text, false, handOffTitle());
    });
    look->start();
}

void LightroomPluginAppManager::endRun(const QString& text)
{
    if (!text.isEmpty())
        tell(QMessageBox::Critical, text, true);
    if (mainWindow())
        mainWindow()->close();
}

bool LightroomPluginAppManager::slotReimport(bool hideQozCopy)
{
    (void)hideQozCopy;
    if (!PluginAppManager::slotReimport(false))
        return false;
    communicator_->stop(true);
    // The picture is saved, but a host that cannot read "Success" never takes it up: the user
    // learns that before the window goes.
    tellReplyFailure();
    mainWindow()->close();
    return true;
}
