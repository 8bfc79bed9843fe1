#pragma once
// The About box.

#include "base/skinned_widget.h"

#include <QDialog>

class QLabel;
class QPushButton;

/// The modal About box: the product picture, the application's version line, the imaging
/// core's version, a link to the licence agreement and the maker's logo. Everything shown is
/// read at construction; OK and the close button reject the dialog.
class AboutDlg : public QDialog, public SkinnedWidget {
    Q_OBJECT
public:
    explicit AboutDlg(QWidget* parent = nullptr);
    ~AboutDlg() override;

    /// "<name> 64-bit version a.b.c, build d" for a four-part version; "<name> 64-bit version
    /// <version>" for any other number of parts (empty parts count).
    static QString versionLine(const QString& appName, const QString& version);
    /// The core-library line for a core version text.
    static QString libraryLine(const QString& coreVersion);
    /// Where the licence agreement lives: license_en.pdf in the program's folder.
    static QUrl licenseUrl();

    /// Creates the box over `parent`, frames it, runs it modally and deletes it.
    static void showAbout(QWidget* parent);

    QLabel* versionLabel() const { return labelVersion_; }
    QLabel* libraryLabel() const { return labelLibVersion_; }
    QLabel* licenseLabel() const { return labelLicense_; }
    QPushButton* okButton() const { return pushButtonOK_; }

private slots:
    void showLicense();

private:
    QLabel* labelVersion_;
    QLabel* labelLibVersion_;
    QLabel* labelLicense_;
    QPushButton* pushButtonOK_;
};
