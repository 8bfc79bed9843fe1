#pragma once
// The background listing of a folder's image files.

#include "base/progress_task.h"

#include <QString>
#include <QStringList>

/// Lists the files of a folder (and, when recursive, of its sub-folders) that match the name
/// filters, sorted by name, as absolute paths. An empty result counts as an error.
class FindImagesTask : public ProgressTask {
    Q_OBJECT

public:
    /// `nameFilters`: wildcard patterns ("*.jpg"), matched ignoring case.
    FindImagesTask(const QString& folder, const QStringList& nameFilters, bool recursive);

    void run() override;
    /// True when no file was found.
    bool hasError() const override;
    QStringList getFiles() const { return files_; }

private:
    QStringList listFolder(const QString& folder) const;

    QString folder_;
    QStringList nameFilters_;
    QStringList files_;
    bool recursive_;
};
