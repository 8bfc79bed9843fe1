/*
 * Fetches a small XML document, takes the version from its first HDRZentor2 element and compares
 * it with the running program's version. A check starts in check(), directly or from
 * weeklyCheck(), and continues in readData() once the network manager reports the reply as
 * finished. It ends there with a message, the download prompt or silence. The caller's choice
 * travels from request to reply in showErrMsg_.
 */
#include "shell/update_check.h"

#include "base/custom_message_box.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDesktopServices>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPushButton>
#include <QSettings>
#include <QStringList>
#include <QtDebug>

#include <algorithm>

UpdateCheck::UpdateCheck(QWidget* parent)
    : QWidget(parent)
    , openUrl([](const QUrl& url) { QDesktopServices::openUrl(url); })
{
    connect(&network_, &QNetworkAccessManager::finished, this, &UpdateCheck::readData);
    // A child widget would otherwise appear together with its parent, and this one has nothing to
    // display.
    hide();
}

UpdateCheck::~UpdateCheck() = default;

QUrl UpdateCheck::siteAddress()
{
    QString text = QSettings().value(QString::fromLatin1(k_site_key)).toString();
    // Strict parsing makes malformed text invalid instead of repairing it. That case, like a
    // scheme other than http or https, leads to the default site.
    QUrl url(text, QUrl::StrictMode);
    if (text.isEmpty() || !url.isValid()
        || (url.scheme() != QLatin1String("https") && url.scheme() != QLatin1String("http")))
        text = QString::fromLatin1(k_default_site);
    // The callers append their paths as plain text, so the separating slash has to be supplied
    // here.
    if (!text.endsWith(QLatin1Char('/')))
        text += QLatin1Char('/');
    return QUrl(text);
}

QUrl UpdateCheck::documentAddress()
{
    return QUrl(siteAddress().toString() + QStringLiteral("version_info/zentor2.xml"));
}

QUrl UpdateCheck::downloadAddress()
{
    return QUrl(siteAddress().toString() + QStringLiteral("redirect.php?go=update") + QStringLiteral("HDRZentor2"));
}

bool UpdateCheck::isNewer(const QString& local, const QString& remote)
{
    // Empty parts are kept so that the positions stay aligned. An empty remote version becomes one
    // empty part, which counts as 0, so 2.1 against it compares 2 with 0 and gives false.
    const QStringList mine = local.split(QLatin1Char('.'), Qt::KeepEmptyParts);
    const QStringList theirs = remote.split(QLatin1Char('.'), Qt::KeepEmptyParts);
    const int n = static_cast<int>(std::min(mine.size(), theirs.size()));
    // Parts compare as numbers, not text: 1.9 against 1.10 gives true, because 10 is greater than
    // 9.
    for (int i = 0; i < n; ++i) {
        bool ok = false;
        long long a = mine.at(i).toLongLong(&ok, 10);
        if (!ok)
            a = 0;
        long long b = theirs.at(i).toLongLong(&ok, 10);
        if (!ok)
            b = 0;
        if (a != b)
            return b > a;
    }
    return false;
}

void UpdateCheck::check()
{
    check(true);
}

void UpdateCheck::check(bool showErrMsg)
{
    showErrMsg_ = showErrMsg;
    emit isUpdateCheck(false);
    // parseReply() may have stopped in the middle of the previous document, so the reader is
    // emptied before it gets new data.
    reader_.clear();
    QNetworkRequest request(documentAddress());
    // Certificates are checked as for any https request; a redirect may not leave https.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::NoLessSafeRedirectPolicy);
    reply_ = network_.get(request);
}

void UpdateCheck::readData(QNetworkReply* reply)
{
    if (reply->error() == QNetworkReply::NoError) {
        reader_.addData(reply->readAll());
        parseReply();
        if (isNewer(QCoreApplication::applicationVersion(), remoteVersion_)) {
            showDownloadPrompt();
        } else if (showErrMsg_) {
            CustomMessageBox::information(boxParent(), QCoreApplication::applicationName(),
                tr("There are no updates at this time, you have the latest version."), QMessageBox::Ok);
        }
    } else if (showErrMsg_) {
        CustomMessageBox::critical(boxParent(), QCoreApplication::applicationName(),
            tr("Check for updates has failed. Try again later."), QMessageBox::Ok);
    }
    emit isUpdateCheck(true);
    // A later check() may already have stored its own reply here, which must not be forgotten.
    if (reply == reply_)
        reply_ = nullptr;
    // The reply is still being reported by the network manager, so its deletion waits for the
    // event loop.
    reply->deleteLater();
}

void UpdateCheck::parseReply()
{
    while (!reader_.atEnd()) {
        reader_.readNext();
        if (reader_.isStartElement() && reader_.name() == QLatin1String("HDRZentor2")) {
            remoteVersion_ = reader_.attributes().value(QLatin1String("version")).toString();
            break;
        }
    }
    // A document that merely ends too early is not logged. Other XML errors go to the log only and
    // do not change the outcome.
    if (reader_.hasError() && reader_.error() != QXmlStreamReader::PrematureEndOfDocumentError)
        qWarning().noquote() << "XML ERROR:" << reader_.lineNumber() << ": " << reader_.errorString();
}

QWidget* UpdateCheck::boxParent() const
{
    // The boxes stand over the window the check belongs to.
    return parentWidget();
}

void UpdateCheck::showDownloadPrompt()
{
    CustomMessageBox box(QMessageBox::Question, QCoreApplication::applicationName(),
        tr("An updated version of %1 is available for download.").arg(QCoreApplication::applicationName()),
        QMessageBox::NoButton, boxParent(), Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint);
    auto* download = new QPushButton(tr("&Download"));
    download->setObjectName(QStringLiteral("downloadButton"));
    box.addButton(download, QMessageBox::AcceptRole);
    box.addButton(tr("&Cancel"), QMessageBox::RejectRole);
    box.execCentered(true);
    if (box.clickedButton() == download)
        openUrl(downloadAddress());
}

void UpdateCheck::weeklyCheck()
{
    const QDateTime now = QDateTime::currentDateTime();
    QSettings settings;
    const QVariant last = settings.value(QString::fromLatin1(k_last_check_key));
    if (last.isValid() && last.canConvert<QDateTime>()) {
        // daysTo() counts calendar days: after a check late on the 1st, the next is due at any
        // time on the 8th, since 7 > 6.
        if (last.toDateTime().daysTo(now) > 6) {
            check(false);
            // The time is stored once the request is sent, whatever its result, so a failed
            // attempt also waits for the next week.
            settings.setValue(QString::fromLatin1(k_last_check_key), now);
        }
        return;
    }
    settings.setValue(QString::fromLatin1(k_last_check_key), now);
}
