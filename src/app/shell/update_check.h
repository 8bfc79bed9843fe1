#pragma once
// Asks the program's web site for the latest released version and offers the download page when
// it is newer than the running program.

#include <QNetworkAccessManager>
#include <QString>
#include <QUrl>
#include <QWidget>
#include <QXmlStreamReader>

#include <functional>

class QNetworkReply;

/// The update check: on demand from the menu (every outcome reported) and once a week at
/// start-up (silent unless there is an update). The site's base address is a setting.
class UpdateCheck : public QWidget {
    Q_OBJECT

public:
    /// Setting: the web site's base address (ends with "/").
    static constexpr char k_site_key[] = "Settings/SiteAddress";
    static constexpr char k_default_site[] = "https://www.hdrzentor.example/";
    /// Setting: time of the last automatic check, or of the first start.
    static constexpr char k_last_check_key[] = "Settings/CheckForUpdate/LastCheck";

    explicit UpdateCheck(QWidget* parent = nullptr);
    ~UpdateCheck() override;

    /// The site's base address from the settings (the default when unset or not http(s)).
    static QUrl siteAddress();
    /// The update document: the base address + "version_info/zentor2.xml".
    static QUrl documentAddress();
    /// The download page: the base address + "redirect.php?go=update" + "HDRZentor2".
    static QUrl downloadAddress();
    /// Whether `remote` is newer than `local`: dotted parts compared pairwise as decimal numbers
    /// (a part that is not one counts as 0) over the shorter length; the first difference decides.
    static bool isNewer(const QString& local, const QString& remote);

    /// The automatic check: runs silently when the last one is more than 6 days back; the first
    /// start only records the time.
    void weeklyCheck();
    QString remoteVersion() const { return remoteVersion_; }

    /// Opens the download page; tests replace it.
    std::function<void(const QUrl&)> openUrl;

signals:
    /// False when a request starts, true once its reply has been handled.
    void isUpdateCheck(bool checked);

public slots:
    void check(bool showErrMsg);
    void check();
    void readData(QNetworkReply* reply);

private:
    void parseReply();
    void showDownloadPrompt();
    QWidget* boxParent() const;

    QNetworkReply* reply_ = nullptr;
    QNetworkAccessManager network_;
    QXmlStreamReader reader_;
    QString remoteVersion_;
    bool showErrMsg_ = true;
};
