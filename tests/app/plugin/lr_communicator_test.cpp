// The report file to the host: heartbeat lines while active, then the saved path and "Success",
// or "Cancel"; nothing when no file is named.

#include "plugin/lr_communicator.h"

#include "base/argument_manager.h"
#include "base/input_file.h"

#include <gtest/gtest.h>

#include "support/file_name_cases.h"
#include "support/test_support.h"

#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

namespace {

QStringList lines(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    const QByteArray bytes = file.readAll();
    EXPECT_TRUE(bytes.isEmpty() || bytes.endsWith('\n'));
    EXPECT_FALSE(bytes.contains('\r'));
    QStringList out = QString::fromUtf8(bytes).split(QLatin1Char('\n'));
    out.removeLast();
    return out;
}

struct Exchange {
    ArgumentManager arguments;
    LRCommunicator communicator;

    explicit Exchange(const QStringList& args)
    {
        arguments.registerHandler(&communicator);
        communicator.savedPath = [] { return QStringLiteral("C:\\Photos\\Édition\\shot_HDR.tif"); };
        EXPECT_FALSE(arguments.handle(args, false)) << "the communicator never handles the command line";
    }
};

bool isHeartbeat(const QString& line)
{
    return QRegularExpression(QStringLiteral("^\\d\\d:\\d\\d:\\d\\d$")).match(line).hasMatch();
}

TEST(LRCommunicator, HeartbeatThenSavedPathAndSuccess)
{
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("Zentör communicator.txt"));
    {
        QFile existing(file);
        ASSERT_TRUE(existing.open(QIODevice::WriteOnly));
        existing.write("earlier\n");
    }
    Exchange e({ QStringLiteral("-lr_communicator_file=") + file });
    ASSERT_TRUE(e.communicator.isActive());
    // Two heartbeats come about a second after the hand-off.
    EXPECT_TRUE(QTest::qWaitFor([&] { return lines(file).size() >= 3; }, 5000));
    QStringList written = lines(file);
    ASSERT_GE(written.size(), 3);
    EXPECT_EQ(QStringLiteral("earlier"), written.first()) << "appended, never overwritten";
    for (int i = 1; i < written.size(); ++i)
        EXPECT_TRUE(isHeartbeat(written.at(i))) << written.at(i).toStdString();

    e.communicator.stop(true);
    e.communicator.stop(true);
    QTest::qWait(700);
    written = lines(file);
    ASSERT_GE(written.size(), 4);
    EXPECT_EQ(QStringLiteral("C:\\Photos\\Édition\\shot_HDR.tif"), written.at(written.size() - 2));
    EXPECT_EQ(QStringLiteral("Success"), written.last());
    EXPECT_TRUE(isHeartbeat(written.at(written.size() - 3)));
    EXPECT_FALSE(e.communicator.isActive());
}

// The saved path goes back to the host with the bytes the system has for it: every name of valid
// UTF-8 as UTF-8, private-use characters included, and any other with its own bytes.
TEST(LRCommunicator, TheSavedPathGoesBackWithItsOwnBytes)
{
    QTemporaryDir dir;
    for (const nvt_test::file_name_case& name : nvt_test::file_name_cases()) {
        SCOPED_TRACE(name.label);
        const QString reply = dir.filePath(QStringLiteral("%1.txt").arg(name.label));
        const QByteArray saved = QByteArray("/photos/") + name.bytes.c_str();
        ASSERT_TRUE(LRCommunicator::appendLine(reply, fileNameFromBytes(saved)));
        QFile file(reply);
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        EXPECT_EQ(saved + '\n', file.readAll());
        // Text typed or picked in Qt is written as Qt encodes it.
        if (name.utf8) {
            QFile::remove(reply);
            ASSERT_TRUE(LRCommunicator::appendLine(reply, QString::fromUtf8(saved)));
            QFile again(reply);
            ASSERT_TRUE(again.open(QIODevice::ReadOnly));
            EXPECT_EQ(saved + '\n', again.readAll());
        }
    }
}

TEST(LRCommunicator, FailedMergeCancelsAndEndsTheExchange)
{
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("report.txt"));
    Exchange e({ QStringLiteral("-lr_communicator_file=") + file });
    e.communicator.slotReimportFailed();
    e.communicator.stop(true);
    QTest::qWait(600);
    EXPECT_EQ(QStringList { QStringLiteral("Cancel") }, lines(file));
}

TEST(LRCommunicator, NoFileNamedMeansNothingWritten)
{
    QTemporaryDir dir;
    const QString falseName = dir.filePath(QStringLiteral("false"));
    for (const QStringList& args : { QStringList {}, QStringList { QStringLiteral("-lr_communicator_file=false") } }) {
        Exchange e(args);
        EXPECT_FALSE(e.communicator.isActive());
        e.communicator.stop(true);
        e.communicator.slotReimportFailed();
        QTest::qWait(100);
        EXPECT_FALSE(QFile::exists(QStringLiteral("false")));
        EXPECT_FALSE(QFile::exists(falseName));
    }
}

// A line that cannot be written says which file and why: the open (a folder), the flush (a full
// disk, as /dev/full is), the write past the file-size limit. The texts after the colon are the
// C library's.
TEST(LRCommunicator, AFailedWriteSaysWhichFileAndWhy)
{
    QTemporaryDir dir;
    QString error;
    EXPECT_FALSE(LRCommunicator::appendLine(dir.path(), QStringLiteral("Cancel"), &error));
    EXPECT_TRUE(error.startsWith(QStringLiteral("Can't write to ") + dir.path() + QStringLiteral(": ")))
        << error.toStdString();

    error.clear();
    EXPECT_FALSE(LRCommunicator::appendLine(QStringLiteral("/dev/full"), QStringLiteral("Cancel"), &error));
    EXPECT_EQ(QStringLiteral("Can't write to /dev/full: No space left on device"), error);

    const QString file = dir.filePath(QStringLiteral("report.txt"));
    ASSERT_TRUE(LRCommunicator::appendLine(file, QStringLiteral("12:00:00")));
    error.clear();
    {
        nvt_test::file_size_limit limit(static_cast<unsigned long long>(QFileInfo(file).size()));
        EXPECT_FALSE(LRCommunicator::appendLine(file, QStringLiteral("Cancel"), &error));
    }
    EXPECT_EQ(QStringLiteral("Can't write to ") + file + QStringLiteral(": File too large"), error);
    EXPECT_EQ(QStringList { QStringLiteral("12:00:00") }, lines(file));
}

// An exchange whose file cannot be written: the first failure is kept and announced once, the
// heartbeat goes on trying, and the state changes take place all the same.
TEST(LRCommunicator, AnExchangeThatCannotBeWrittenIsAnnouncedOnce)
{
    Exchange e({ QStringLiteral("-lr_communicator_file=/dev/full") });
    QSignalSpy failed(&e.communicator, &LRCommunicator::signalWriteFailed);
    ASSERT_TRUE(e.communicator.isActive());
    QTest::qWait(3 * LRCommunicator::k_heartbeat_ms + 100);
    ASSERT_EQ(1, failed.size());
    EXPECT_EQ(QStringLiteral("Can't write to /dev/full: No space left on device"), failed[0][0].toString());
    EXPECT_EQ(failed[0][0].toString(), e.communicator.writeError());
    e.communicator.stop(true);
    EXPECT_FALSE(e.communicator.isActive());
    EXPECT_EQ(1, failed.size());
}

} // namespace
