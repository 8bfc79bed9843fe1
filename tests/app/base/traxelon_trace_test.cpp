// The debug trace: the line format, the packet a viewer receives, and silence without a viewer.

#include "base/traxelon_trace.h"

#include "compute/debug_trace.h"
#include "platform/system.h"
#include "support/test_support.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QLocalServer>
#include <QLocalSocket>
#include <QtEndian>

#include <chrono>
#include <string>
#include <thread>

namespace {

// Every test runs with a temporary folder of its own, so its viewer socket is private.
class TraxelonTrace : public ::testing::Test {
protected:
    // Must stay above `env_`, whose initialiser uses its path: members are built in the order of
    // their declaration.
    nvt_test::temp_dir tmp_;
    nvt_test::scoped_env env_ { "TMPDIR", tmp_.path().c_str() };
};

// `bytes` counts the UTF-16 text with its terminating null, but not the 8 bytes of the two header
// fields.
struct Packet {
    quint32 tag = 0;
    quint32 bytes = 0;
    QString text;
};

Packet decode(const QByteArray& data)
{
    Packet packet;
    // Too short for a header: the returned packet keeps tag 0, so the callers' tag check fails.
    if (data.size() < 8)
        return packet;
    packet.tag = qFromLittleEndian<quint32>(data.constData());
    packet.bytes = qFromLittleEndian<quint32>(data.constData() + 4);
    // mid() stops at the end of the data, so a packet that arrived incomplete gives a shorter text
    // and no read past the end.
    const QByteArray body = data.mid(8, packet.bytes);
    for (qsizetype i = 0; i + 1 < body.size(); i += 2) {
        const char16_t unit = qFromLittleEndian<quint16>(body.constData() + i);
        // Only a null in the last position is the terminator. One found earlier stays in the text,
        // where it spoils the comparison.
        if (unit == 0 && i + 2 == body.size())
            break;
        packet.text += QChar(unit);
    }
    return packet;
}

TEST_F(TraxelonTrace, LineAndPacketOfTheWorkedExample)
{
    // "Convolve started\n" from process 1200 and thread 44: 16 units of prefix and 17 of
    // message, so 33 units and (33 + 1) x 2 = 68 bytes with the terminating null.
    const QString line = traxelonLine(1200, 44, QStringLiteral("Convolve started\n"));
    EXPECT_EQ(QStringLiteral("{P:1200 T:44} | Convolve started\n"), line);
    EXPECT_EQ(33, line.size());
    const QByteArray packet = traxelonPacket(line);
    EXPECT_EQ(8 + 68, packet.size());
    const Packet decoded = decode(packet);
    EXPECT_EQ(31337u, decoded.tag);
    EXPECT_EQ(68u, decoded.bytes);
    EXPECT_EQ(line, decoded.text);
}

TEST_F(TraxelonTrace, LongMessagesAreCutToTheLineLimit)
{
    const QString line = traxelonLine(1, 2, QString(5000, QLatin1Char('x')));
    // The limit includes the terminating null, which leaves one unit less for the text.
    EXPECT_EQ(kTraxelonLineLimit - 1, line.size());
    EXPECT_TRUE(line.startsWith(QStringLiteral("{P:1 T:2} | xxx")));
    // A cut through a surrogate pair drops its first half instead of leaving it alone.
    const QString prefix = QStringLiteral("{P:1 T:2} | ");
    // The prefix has 12 units, so prefix and filler together take the limit minus 2. Only the
    // first half of the pair would still fit; dropping it leaves the limit minus 2.
    QString message(kTraxelonLineLimit - 2 - prefix.size(), QLatin1Char('y'));
    message += QString::fromUtf8("\xF0\x9F\x93\xB7"); // one character, two UTF-16 units
    const QString cut = traxelonLine(1, 2, message);
    EXPECT_EQ(kTraxelonLineLimit - 2, cut.size());
    EXPECT_FALSE(cut.back().isHighSurrogate());
}

TEST_F(TraxelonTrace, ViewerReceivesEveryLineWithProcessAndThreadIds)
{
    QLocalServer server;
    // Has to listen before the tracer starts, because a trace without a viewer is silently lost.
    ASSERT_TRUE(server.listen(QLatin1String(kTraxelonServer))) << server.errorString().toStdString();
    ASSERT_TRUE(QFile::exists(QDir(QDir::tempPath()).filePath(QLatin1String(kTraxelonServer))));

    QByteArray received;
    // Traced from a second thread while this one accepts and reads, so neither side has to finish
    // before the other begins.
    std::thread tracer([] {
        traxelonTrace("Begin: %s at time %0.2f sec\n", "HistoricImage::store()", 1.5);
        // An overlong message is cut, never written past the buffer.
        const std::string huge(4000, 'z');
        traxelonTrace("%s", huge.c_str());
    });
    // Bounds the whole wait; the short 100 ms waits in the loop let the deadline be checked
    // between them.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    int connections = 0;
    while (connections < 2 && std::chrono::steady_clock::now() < deadline) {
        if (!server.waitForNewConnection(100))
            continue;
        QLocalSocket* socket = server.nextPendingConnection();
        ++connections;
        // Goes on after a disconnect while bytes are still buffered; two seconds without data end
        // it for a peer that stays connected but silent.
        while (socket->state() == QLocalSocket::ConnectedState || socket->bytesAvailable() > 0) {
            if (!socket->waitForReadyRead(2000) && socket->bytesAvailable() == 0)
                break;
            received += socket->readAll();
        }
        received += socket->readAll();
        delete socket;
    }
    // Joined before the assertion: a failed ASSERT returns from the test, and destroying a thread
    // that is still joinable terminates the program.
    tracer.join();
    ASSERT_EQ(2, connections);

    const Packet first = decode(received);
    EXPECT_EQ(31337u, first.tag);
    // The thread number is left open because the tracer's id is not known here; only the process
    // id is compared.
    const QString expectedStart = QStringLiteral("{P:%1 T:").arg(nvt::platform::process_id());
    EXPECT_TRUE(first.text.startsWith(expectedStart)) << first.text.toStdString();
    EXPECT_TRUE(first.text.endsWith(QStringLiteral("} | Begin: HistoricImage::store() at time 1.50 sec\n")))
        << first.text.toStdString();
    EXPECT_EQ(static_cast<quint32>((first.text.size() + 1) * 2), first.bytes);

    // Both connections were read into one buffer, so the second packet begins after the first
    // one's 8 header bytes and its text.
    const Packet second = decode(received.mid(8 + first.bytes));
    EXPECT_EQ(31337u, second.tag);
    EXPECT_LE(second.text.size(), kTraxelonLineLimit - 1);
    EXPECT_TRUE(second.text.endsWith(QStringLiteral("zzz")));
}

TEST_F(TraxelonTrace, CoreTracesReachTheViewerThroughTheInstalledSink)
{
    // The application object installed the sink at start-up.
    const auto installed = qel::utils::set_debug_trace_sink(nullptr);
    EXPECT_EQ(&traxelonCoreSink, installed);
    qel::utils::set_debug_trace_sink(installed);

    QLocalServer server;
    ASSERT_TRUE(server.listen(QLatin1String(kTraxelonServer)));
    std::thread tracer([] { qel::utils::debug_trace("Convolve %s\n", "started"); });
    ASSERT_TRUE(server.waitForNewConnection(20000));
    QLocalSocket* socket = server.nextPendingConnection();
    QByteArray received;
    // Ends when the peer disconnects or stays silent for two seconds; the read after the loop
    // collects what is still buffered.
    while (socket->waitForReadyRead(2000))
        received += socket->readAll();
    received += socket->readAll();
    tracer.join();
    EXPECT_TRUE(decode(received).text.endsWith(QStringLiteral("} | Convolve started\n")));
}

TEST_F(TraxelonTrace, AFileThatIsNoSocketIsNoViewer)
{
    QFile stale(QDir(QDir::tempPath()).filePath(QLatin1String(kTraxelonServer)));
    // Leaves an ordinary empty file at the path where a viewer's socket would be.
    ASSERT_TRUE(stale.open(QIODevice::WriteOnly));
    stale.close();
    traxelonTrace("nobody listens %d\n", 1); // returns without trying to connect
    // The size also shows that the trace did not write its packet into the file.
    EXPECT_EQ(0, stale.size());
}

} // namespace
