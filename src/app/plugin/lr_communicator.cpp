#include "plugin/lr_communicator.h"

#include "base/argument_manager.h"

#include <QFile>
#include <QTextStream>
#include <QTime>
#include <QTimerEvent>

LRCommunicator::LRCommunicator(QObject* parent)
    : QObject(parent)
{
}

bool LRCommunicator::appendLine(const QString& path, const QString& text)
{
    QFile file(path);
    bool open = false;
    for (int attempt = 0; attempt < k_open_attempts && !open; ++attempt)
        open = file.open(QIODevice::WriteOnly | QIODevice::Append);
    if (!open)
        return false;
    QTextStream stream(&file);
    stream.setEncoding(QStringConverter::Utf8);
    stream.setGenerateByteOrderMark(false);
    stream << text << '\n';
    stream.flush();
    file.close();
    return true;
}

bool LRCommunicator::handleArguments(bool flag)
{
    (void)flag;
    if (active_ || argumentManager_ == nullptr)
        return false;
    path_ = argumentManager_->value(QStringLiteral("Communicator File")).toString();
    if (path_ != QLatin1String("false")) {
        timerId_ = startTimer(k_heartbeat_ms);
        active_ = true;
        // The handlers before this one opened or merged the host's images: with nothing to edit
        // the host would see heartbeats until the user closed the empty window.
        if (argumentManager_->fileCount() > 0 && hasDocument && !hasDocument()) {
            slotReimportFailed();
            emit signalNothingToEdit();
        }
    }
    return false;
}

void LRCommunicator::refuseArguments()
{
    if (active_ || argumentManager_ == nullptr)
        return;
    path_ = argumentManager_->value(QStringLiteral("Communicator File")).toString();
    if (path_ != QLatin1String("false"))
        appendLine(path_, QStringLiteral("Cancel"));
}

void LRCommunicator::timerEvent(QTimerEvent* event)
{
    (void)event;
    appendLine(path_, QTime::currentTime().toString(Qt::TextDate));
}

void LRCommunicator::stop(bool success)
{
    if (!active_)
        return;
    killTimer(timerId_);
    timerId_ = 0;
    if (success)
        appendLine(path_, savedPath ? savedPath() : QString());
    appendLine(path_, success ? QStringLiteral("Success") : QStringLiteral("Cancel"));
    active_ = false;
}

void LRCommunicator::slotReimportFailed()
{
    if (!active_)
        return;
    killTimer(timerId_);
    timerId_ = 0;
    appendLine(path_, QStringLiteral("Cancel"));
    active_ = false;
}
