#include "base/traxelon_trace.h"

#include "platform/system.h"

#include <QDir>
#include <QFile>
#include <QLocalSocket>
#include <QtEndian>

#include <cstdarg>
#include <cstdio>
#include <sys/stat.h>

namespace {

// How long a connection to a listening viewer may take before the line is dropped.
constexpr int k_connectTimeoutMs = 200;
constexpr int k_writeTimeoutMs = 1000;

// A local server named "Traxelon" is a socket file of that name in the temporary folder.
// Looking for the file costs one stat, so tracing without a viewer stays free.
bool viewerListening()
{
    const QByteArray path = QFile::encodeName(QDir(QDir::tempPath()).filePath(QLatin1String(kTraxelonServer)));
    struct stat info { };
    return ::stat(path.constData(), &info) == 0 && S_ISSOCK(info.st_mode);
}

void send(const QString& line)
{
    QLocalSocket socket;
    socket.connectToServer(QLatin1String(kTraxelonServer), QIODevice::WriteOnly);
    if (!socket.waitForConnected(k_connectTimeoutMs))
        return;
    socket.write(traxelonPacket(line));
    socket.waitForBytesWritten(k_writeTimeoutMs);
    socket.disconnectFromServer();
}

} // namespace

QString traxelonLine(qint64 processId, qint64 threadId, const QString& message)
{
    QString line = QStringLiteral("{P:%1 T:%2} | ").arg(processId).arg(threadId) + message;
    if (line.size() > kTraxelonLineLimit - 1) {
        line.truncate(kTraxelonLineLimit - 1);
        // Never leave half of a surrogate pair at the cut.
        if (!line.isEmpty() && line.back().isHighSurrogate())
            line.chop(1);
    }
    return line;
}

QByteArray traxelonPacket(const QString& line)
{
    const quint32 bytes = static_cast<quint32>((line.size() + 1) * 2);
    QByteArray packet;
    packet.reserve(8 + static_cast<qsizetype>(bytes));
    char word[4];
    qToLittleEndian(kTraxelonTag, word);
    packet.append(word, 4);
    qToLittleEndian(bytes, word);
    packet.append(word, 4);
    for (const QChar unit : line) {
        char pair[2];
        qToLittleEndian(unit.unicode(), pair);
        packet.append(pair, 2);
    }
    packet.append('\0');
    packet.append('\0');
    return packet;
}

void traxelonTrace(const char* format, ...)
{
    if (!format || !viewerListening())
        return;
    // A bounded buffer: longer messages are cut, never written past its end.
    char message[kTraxelonLineLimit];
    va_list args;
    va_start(args, format);
    std::vsnprintf(message, sizeof message, format, args);
    va_end(args);
    try {
        send(traxelonLine(nvt::platform::process_id(), nvt::platform::thread_id(), QString::fromUtf8(message)));
    } catch (...) {
        // A trace line is never worth a failure of the traced code.
    }
}

void traxelonCoreSink(const char* text) noexcept
{
    if (text)
        traxelonTrace("%s", text);
}
