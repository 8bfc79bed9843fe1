#pragma once
// The start screen shown in the tab area while no document is open: three big buttons (open,
// merge, slideshow), the recent files, links and the program's logo on a dark, shadowed panel.

#include <QFileInfo>
#include <QList>
#include <QStringList>
#include <QUrl>
#include <QWidget>

#include <functional>

class QLabel;
class QPushButton;
class QVBoxLayout;

/// The welcome screen. It does none of its actions itself: it emits signals that the application
/// connects to the file, merge and slideshow managers. A click with Alt held passes true, asking
/// the receiver for its alternative path.
class WelcomeWidget : public QWidget {
    Q_OBJECT

public:
    explicit WelcomeWidget(QWidget* parent = nullptr);
    ~WelcomeWidget() override;

    /// "Settings/ShowWelcome" as a boolean, default true.
    static bool isWelcomeEnabled();

    QPushButton* openButton() const { return pushButtonOpen_; }
    QPushButton* mergeButton() const { return pushButtonMergeHDR_; }
    QPushButton* slideShowButton() const { return pushButtonSlideShow_; }
    QList<QPushButton*> recentFileButtons() const { return recentFileButtons_; }
    QLabel* gettingStartedLabel() const { return labelGettingStarted_; }
    QLabel* tutorialLabel() const { return labelTutorials_; }
    QLabel* homepageLabel() const { return labelHomepage_; }

    /// Opens links and documents; tests replace it.
    std::function<void(const QUrl&)> openUrl;

signals:
    void signalFileOpen(bool isSpecialKeyPressed);
    void signalFileOpen(const QString& file);
    void signalFileMerge(bool isSpecialKeyPressed);
    void signalSlideShow(bool isSpecialKeyPressed);

public slots:
    /// Rebuilds the recent-file buttons: one per entry with a file name, in order.
    void slotNewRecentFilesList(const QStringList& list);

protected slots:
    void slotLink(const QString& link);
    void slotFileOpen();
    void slotFileOpenEx();
    void slotFileMerge();
    void slotSlideShow();
    void slotTutorial(const QString& link);

private:
    void addRecentFileButton(const QFileInfo& file);
    void clearRecentFileButtons();
    static bool isSpecialKeyPressed();

    QPushButton* pushButtonOpen_ = nullptr;
    QPushButton* pushButtonMergeHDR_ = nullptr;
    QPushButton* pushButtonSlideShow_ = nullptr;
    QLabel* labelGettingStarted_ = nullptr;
    QLabel* labelTutorials_ = nullptr;
    QLabel* labelHomepage_ = nullptr;
    QVBoxLayout* recentFilesLayout_ = nullptr;
    QList<QPushButton*> recentFileButtons_;
};
