#include "plugin/lr_communicator.h"

#include "base/argument_manager.h"
#include "base/input_file.h"

#include "runtime/logger.h"

#include "platform/system.h"

#include <QDebug>
#include <QFile>
#include <QTime>
#include <QTimerEvent>

LRCommunicator::LRCommunicator(QObject* parent)
    : QObject(parent)
{
}

bool LRCommunicator::appendLine(const QString& path, const QString& text, QString* error)
{
    QFile file(path);
    bool open = false;
    for (int attempt = 0; attempt < k_open_attempts && !open; ++attempt)
        open = file.open(QIODevice::WriteOnly | QIODevice::Append);
    bool written = open;
    if (open) {
        // Each step is checked: a full disk or the file-size limit shows only in the write, the
        // flush or the close. The write past the limit fails with EFBIG, whatever handler a
        // library has installed for the signal it raises.
        const nvt::platform::file_size_signal_hold hold;
        // UTF-8; the saved path of a name that is no valid UTF-8 goes back with the bytes the system
        // gave, so that the host finds the file it names.
        const QByteArray bytes = fileNameBytes(text) + '\n';
        written = file.write(bytes) == bytes.size() && file.flush();
        file.close();
        written = written && file.error() == QFileDevice::NoError;
    }
    if (!written && error != nullptr)
        *error = tr("Can't write to %1: %2").arg(path, file.errorString());
    return written;
}

bool LRCommunicator::append(const QString& text)
{
    QString error;
    if (appendLine(path_, text, &error)) {
        lastLogged_.clear();
        return true;
    }
    // A heartbeat that keeps failing for one reason is logged once, not twice a second.
    if (error != lastLogged_) {
        lastLogged_ = error;
        const QString line = QStringLiteral("Host reply \"%1\" not written: %2").arg(text, error);
        qWarning().noquote() << line;
        qel::utils::logger::log(line.toStdString());
    }
    if (writeError_.isEmpty()) {
        writeError_ = error;
        emit signalWriteFailed(error);
    }
    return false;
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
        const bool named = argumentManager_->fileCount() > 0 || !argumentManager_->passedOver().isEmpty();
        if (named && hasDocument && !hasDocument()) {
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
        append(QStringLiteral("Cancel"));
}

void LRCommunicator::timerEvent(QTimerEvent* event)
{
    (void)event;
    append(QTime::currentTime().toString(Qt::TextDate));
}

void LRCommunicator::stop(bool success)
{
    if (!active_)
        return;
    killTimer(timerId_);
    timerId_ = 0;
    if (success)
        append(savedPath ? savedPath() : QString());
    append(success ? QStringLiteral("Success") : QStringLiteral("Cancel"));
    active_ = false;
}

void LRCommunicator::slotReimportFailed()
{
    if (!active_)
        return;
    killTimer(timerId_);
    timerId_ = 0;
    append(QStringLiteral("Cancel"));
    active_ = false;
}
