#include "browser/find_images_task.h"

#include "base/input_file.h"

#include <QDir>

#include <algorithm>
#include <dirent.h>
#include <exception>
#include <memory>
#include <sys/stat.h>
#include <vector>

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
    // Listed as the system gives the names (bytes): Qt's own listing turns the bytes of a name that
    // are no valid UTF-8 into U+FFFD, and the file could not be found again. As Qt lists files: no
    // hidden entries, no symbolic links, only regular files (and, when recursive, folders), sorted
    // by name.
    const QString base = QDir(folder).absolutePath();
    const QByteArray baseBytes = fileNameBytes(base);
    const std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir(baseBytes.constData()), ::closedir);
    if (!dir)
        return {};
    struct Entry {
        QString name;
        bool folder;
    };
    std::vector<Entry> entries;
    while (const dirent* entry = ::readdir(dir.get())) {
        if (entry->d_name[0] == '.')
            continue;
        const QByteArray name(entry->d_name);
        struct stat status { };
        if (::lstat((baseBytes + '/' + name).constData(), &status) != 0)
            continue;
        const QString text = fileNameFromBytes(name);
        if (S_ISDIR(status.st_mode) && recursive_)
            entries.push_back({ text, true });
        else if (S_ISREG(status.st_mode) && QDir::match(nameFilters_, text))
            entries.push_back({ text, false });
    }
    std::sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) { return a.name < b.name; });

    QStringList found;
    for (const Entry& entry : entries) {
        if (is_cancelled())
            break;
        const QString path = base.endsWith(QLatin1Char('/')) ? base + entry.name : base + QLatin1Char('/') + entry.name;
        if (entry.folder)
            found += listFolder(path);
        else
            found += path;
    }
    return found;
}
