// The update check against a web site served from loopback: newer, same and malformed documents,
// failures, the silent weekly run, and the version comparison.

#include "shell/update_check.h"

#include "base/custom_message_box.h"
#include "support/app_test_support.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDateTime>
#include <QPushButton>
#include <QSettings>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>

namespace {

// Answers every request with one canned HTTP response and counts the requests.
class Site : public QObject {
public:
    // Goes up once a request's headers are complete, so 0 means that no full request arrived.
    int requests = 0;
    // Collected over several reads, because a request may arrive in pieces.
    QByteArray lastRequest;
    // Read when the answer is written, so a test may set it and the body after the site is already
    // listening. 200 is sent with the reason OK, any other value with Not Found.
    int status = 200;
    QByteArray body;

    Site()
    {
        // No port is given, so the system picks a free one, which address() then reports. The
        // server lives in the test's own thread and answers only while the test runs the event
        // loop, as in a spy's wait() or qWait().
        server_.listen(QHostAddress::LocalHost);
        connect(&server_, &QTcpServer::newConnection, this, [this] {
            QTcpSocket* socket = server_.nextPendingConnection();
            connect(socket, &QTcpSocket::readyRead, socket, [this, socket] {
                lastRequest += socket->readAll();
                // The empty line ends the headers. The answer waits for it, since a GET request
                // carries no body after it.
                if (!lastRequest.contains("\r\n\r\n"))
                    return;
                ++requests;
                const QByteArray reason = status == 200 ? "OK" : "Not Found";
                // The length is taken from the body itself, so the reader can tell a complete
                // answer: the body "gone" is announced as 4 bytes.
                socket->write("HTTP/1.1 " + QByteArray::number(status) + " " + reason + "\r\nContent-Type: text/xml\r\n"
                    + "Content-Length: " + QByteArray::number(body.size()) + "\r\nConnection: close\r\n\r\n" + body);
                // Closes only after the pending bytes are written, so the answer is not cut off.
                socket->disconnectFromHost();
            });
            // Frees each socket once its connection ends instead of keeping it until the server is
            // destroyed.
            connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
        });
    }

    QString address() const { return QStringLiteral("http://127.0.0.1:%1/zentor/").arg(server_.serverPort()); }

private:
    QTcpServer server_;
};

// Records the boxes the check shows and presses `press` (a button's object name) in them.
struct Boxes {
    QStringList texts;
    QList<QMessageBox::Icon> icons;
    QString press;
    CustomMessageBox::ExecHook previous;

    // The hook takes the place of running the box, so no test blocks on a modal dialog. It holds a
    // pointer to this object, which is why the destructor has to put the previous hook back.
    Boxes()
    {
        previous = CustomMessageBox::setExecHook([this](CustomMessageBox& box) {
            texts.append(box.text());
            icons.append(box.icon());
            if (!press.isEmpty()) {
                if (auto* button = box.findChild<QPushButton*>(press))
                    button->click();
            }
            // The result is 0 whether or not a button was pressed, so the user's choice reaches
            // the check through the click alone.
            return 0;
        });
    }
    ~Boxes() { CustomMessageBox::setExecHook(previous); }
};

// One update check with its own site, box recorder and list of opened addresses. Members are
// destroyed in reverse order, so the check goes before the hook is restored and before the server
// it talks to.
struct Fixture {
    Site site;
    Boxes boxes;
    UpdateCheck check;
    QList<QUrl> opened;

    Fixture()
    {
        nvt_app_test::clearSettings();
        // Points the check at the loopback server; this has to follow clearSettings(), which would
        // otherwise remove it.
        QSettings().setValue(QString::fromLatin1(UpdateCheck::k_site_key), site.address());
        // The local version every answer is measured against: 2.1.0.10029 counts as newer,
        // 2.1.0.10028 as the same.
        QCoreApplication::setApplicationVersion(QStringLiteral("2.1.0.10028"));
        // Records the address instead of starting a browser.
        check.openUrl = [this](const QUrl& url) { opened.append(url); };
    }

    // Runs one check and waits for its reply to be handled.
    void run(bool user)
    {
        QSignalSpy done(&check, &UpdateCheck::isUpdateCheck);
        check.check(user);
        // A run emits the signal twice, false at its start and true at its end. wait() sees only
        // signals emitted after it begins, so the count covers the case where both came before it.
        // A failed ASSERT leaves this helper only, not the calling test.
        ASSERT_TRUE(done.wait(5000) || done.count() >= 2);
        ASSERT_EQ(2, done.count());
        EXPECT_FALSE(done.at(0).at(0).toBool());
        EXPECT_TRUE(done.at(1).at(0).toBool());
    }
};

QByteArray document(const char* version)
{
    return QByteArray("<?xml version=\"1.0\"?>\n<versions><product><HDRZentor2 version=\"") + version
        + "\"/></product></versions>\n";
}

TEST(UpdateCheck, VersionsComparePartByPartOverTheShorterLength)
{
    const struct {
        const char* local;
        const char* remote;
        bool newer;
    } cases[] = {
        { "2.1.0.10028", "2.1.0.10029", true },
        { "2.1.0.10028", "2.1.0", false },
        { "2.16.0.", "2.2.0.5", false },
        { "2.1", "3.0", true },
        { "1.5", "1a.9", false }, // a part that is no number counts as 0
        { "0.5", "1a.9", true },
        { "2.1.0", "2.1.0", false },
        { "", "", false },
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.newer, UpdateCheck::isNewer(QString::fromLatin1(c.local), QString::fromLatin1(c.remote)))
            << c.local << " vs " << c.remote;
}

TEST(UpdateCheck, AddressesComeFromTheSiteSetting)
{
    nvt_app_test::clearSettings();
    EXPECT_EQ(QStringLiteral("https"), UpdateCheck::siteAddress().scheme());
    // The base has no slash at its end, yet the paths below must be appended to it and not replace
    // "base".
    QSettings().setValue(QString::fromLatin1(UpdateCheck::k_site_key), QStringLiteral("https://site.test/base"));
    EXPECT_EQ(QUrl(QStringLiteral("https://site.test/base/version_info/zentor2.xml")), UpdateCheck::documentAddress());
    EXPECT_EQ(QUrl(QStringLiteral("https://site.test/base/redirect.php?go=updateHDRZentor2")),
        UpdateCheck::downloadAddress());
    // A setting with another scheme is passed over and the address is https again, as with no
    // setting.
    QSettings().setValue(QString::fromLatin1(UpdateCheck::k_site_key), QStringLiteral("file:///etc/"));
    EXPECT_EQ(QStringLiteral("https"), UpdateCheck::siteAddress().scheme()) << "only web addresses are asked";
}

// A document without the product's entry, or one that cannot be parsed, is reported like the same
// version; only the failed request gives the critical box.
TEST(UpdateCheck, UserCheckReportsEveryOutcome)
{
    const struct {
        int status;
        QByteArray body;
        QMessageBox::Icon icon;
        QString text;
    } cases[] = {
        { 200, document("2.1.0.10028"), QMessageBox::Information,
            QStringLiteral("There are no updates at this time, you have the latest version.") },
        { 200, QByteArray("<versions><other version=\"9\"/></versions>"), QMessageBox::Information,
            QStringLiteral("There are no updates at this time, you have the latest version.") },
        { 200, QByteArray("<versions><broken"), QMessageBox::Information,
            QStringLiteral("There are no updates at this time, you have the latest version.") },
        { 404, QByteArray("gone"), QMessageBox::Critical,
            QStringLiteral("Check for updates has failed. Try again later.") },
    };
    for (const auto& c : cases) {
        // A new fixture for each row, so the boxes and the request seen belong to that row.
        Fixture f;
        f.site.status = c.status;
        f.site.body = c.body;
        f.run(true);
        EXPECT_TRUE(f.site.lastRequest.startsWith("GET /zentor/version_info/zentor2.xml "));
        ASSERT_EQ(1, f.boxes.texts.size()) << c.status;
        EXPECT_EQ(c.text, f.boxes.texts.at(0));
        EXPECT_EQ(c.icon, f.boxes.icons.at(0));
        EXPECT_TRUE(f.opened.isEmpty());
    }
}

TEST(UpdateCheck, NewerVersionOffersTheDownloadPageInBothModes)
{
    // A newer version is offered in the silent mode too; the flag matters only for the other
    // outcomes.
    for (const bool user : { true, false }) {
        Fixture f;
        f.site.body = document("2.1.0.10029");
        f.boxes.press = QStringLiteral("downloadButton");
        f.run(user);
        EXPECT_EQ(QStringLiteral("2.1.0.10029"), f.check.remoteVersion());
        ASSERT_EQ(1, f.boxes.texts.size());
        EXPECT_EQ(QMessageBox::Question, f.boxes.icons.at(0));
        ASSERT_EQ(1, f.opened.size());
        EXPECT_EQ(UpdateCheck::downloadAddress(), f.opened.at(0));
    }
    // With no button name set, the box closes without a click and nothing may be opened. Version
    // 3.0 is newer at its first part, 3 against 2.
    Fixture cancelled;
    cancelled.site.body = document("3.0");
    cancelled.run(true);
    EXPECT_EQ(1, cancelled.boxes.texts.size());
    EXPECT_TRUE(cancelled.opened.isEmpty());
}

TEST(UpdateCheck, SilentCheckShowsNoFailureAndNoSameVersion)
{
    for (const int status : { 200, 404 }) {
        Fixture f;
        f.site.status = status;
        // The body is the same for both statuses, so the 404 run is silent because failures are,
        // not because of the document.
        f.site.body = document("2.1.0.10028");
        f.run(false);
        EXPECT_TRUE(f.boxes.texts.isEmpty()) << status;
    }
}

TEST(UpdateCheck, WeeklyCheckWaitsSevenDaysFromTheFirstStart)
{
    Fixture f;
    f.site.body = document("2.1.0.10028");
    const QString key = QString::fromLatin1(UpdateCheck::k_last_check_key);

    f.check.weeklyCheck();
    // Runs the event loop long enough for an unwanted request to reach the site and be counted.
    QTest::qWait(200);
    EXPECT_EQ(0, f.site.requests) << "the first start only records the time";
    EXPECT_TRUE(QSettings().value(key).toDateTime().isValid());

    QSettings().setValue(key, QDateTime::currentDateTime().addDays(-6));
    f.check.weeklyCheck();
    QTest::qWait(200);
    EXPECT_EQ(0, f.site.requests);

    // Exactly seven days here is slightly more by the time weeklyCheck() reads the clock, so the
    // limit is reached.
    QSettings().setValue(key, QDateTime::currentDateTime().addDays(-7));
    QSignalSpy done(&f.check, &UpdateCheck::isUpdateCheck);
    f.check.weeklyCheck();
    ASSERT_TRUE(done.wait(5000));
    EXPECT_EQ(1, f.site.requests);
    EXPECT_TRUE(f.boxes.texts.isEmpty());
    // The stored time must have moved from seven days ago to now, or the next start would ask
    // again; the minute allows for a slow run.
    EXPECT_GE(QSettings().value(key).toDateTime(), QDateTime::currentDateTime().addSecs(-60));
}

} // namespace
