#include "browser/find_images_task.h"

#include <QDir>
#include <QFileInfo>

#include <exception>

FindImagesTask::FindImagesTask(const QString& folder, const QStringList& nameFilters, bool recursive)
    : folder_(folder)
    , nameFilters_(nameFilters)
    , recursive_(recursive)
{
}

bool FindImagesTask::hasError() const
{
    return files_.isEmpty();
}

void FindImagesTask::run()
{
    setErrorMessage(QString());
    try {
        files_ = listFolder(folder_);
        emit signalTaskComplete();
    } catch (const std::exception& error) {
        setErrorMessage(QString::fromUtf8(error.what()));
    }
}

QStringList FindImagesTask::listFolder(const QString& folder) const
{
    QDir dir(folder);
    dir.setNameFilters(nameFilters_);
    QDir::Filters filters = QDir::Files | QDir::NoSymLinks | QDir::NoDotAndDotDot;
    if (recursive_)
        filters |= QDir::AllDirs;
    dir.setFilter(filters);
    dir.setSorting(QDir::Name);
    QStringList found;
    for (const QFileInfo& entry : dir.entryInfoList()) {
        if (is_cancelled())
            break;
        if (entry.isDir()) {
            if (recursive_)
                found += listFolder(entry.absoluteFilePath());
        } else {
            found += entry.absoluteFilePath();
        }
    }
    return found;
}
