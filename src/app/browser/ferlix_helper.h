#pragma once
// Asks for image files with a plain file dialog instead of the thumbnail browser: one file to open
// (with the white-balance choice for camera RAW files) or several to merge or show.

#include <QFileDialog>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>

#include <functional>

/// One request for files. The dialog keeps the folder the user last entered when the type filter
/// changes. Created on the stack, asked once, read and destroyed.
class FerlixHelper : public QObject {
    Q_OBJECT

public:
    explicit FerlixHelper(QWidget* parent = nullptr);
    ~FerlixHelper() override;

    void setStartFolder(const QString& folder) { startFolder_ = folder; }
    /// The white balance chosen for a RAW file: 0 default, 1 as shot, 2 manual.
    int getWbType() const { return wbType_; }

    /// One existing image file; records its detected type as the last file type and asks for
    /// the white balance of a RAW file. True when a file was chosen (and, for RAW, a white
    /// balance accepted).
    bool getOpenFileName(QString& file);
    /// One or more existing files of the openable types, or of the merge-source types.
    bool getOpenFileNames(QStringList& files, bool mergeSources);

    QFileDialog* dialog() const { return dialog_; }
    QString lastFolder() const { return lastFolder_; }
    QStringList selectedFiles() const { return selectedFiles_; }

    /// Runs the white-balance choice for a RAW file: accepted or not, and the type; tests
    /// replace it.
    std::function<bool(int& type)> askWhiteBalance;

public slots:
    void slotDirChanged(const QString& dir);
    void slotFilterChanged();

private:
    QFileDialog* makeDialog(int capabilityMask, QFileDialog::FileMode mode);

    QWidget* parent_;
    int wbType_ = 0;
    QString startFolder_;
    QString caption_;
    QPointer<QFileDialog> dialog_;
    QString lastFolder_;
    QStringList selectedFiles_;
};
