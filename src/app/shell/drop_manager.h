#pragma once
// What a drop of files onto the main window means: one supported image is opened, several go to
// the merge workflow.

#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <QWidget>

/// Turns dropped URLs into an open or a merge request. GUI thread only; stateless between drops.
class DropManager : public QObject {
    Q_OBJECT

public:
    /// `parent` (the main window) is the parent of the error box.
    explicit DropManager(QWidget* parent);
    ~DropManager() override;

signals:
    void signalFileOpen(const QString& fileName);
    /// The usable files of a drop, in drop order.
    void signalMergeFiles(const QStringList& fileNames);

public slots:
    /// One URL: a local file of a readable image type is opened; anything else is ignored. Two or
    /// more: the local files whose content is a merge source go to the merge workflow; with none
    /// of them an error box tells so.
    void slotDropAction(const QList<QUrl>& urls);

private:
    QPointer<QWidget> parent_;
};
