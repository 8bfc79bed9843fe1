#include "base/passed_over_file.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QStringList>

QString passedOverLines(const QList<PassedOverFile>& files)
{
    if (files.isEmpty())
        return QString();
    // Files of one folder are named by their names, which a user looks for, and the folder
    // follows once; files of several folders by their whole paths.
    const QString folder = QFileInfo(files.first().path).absolutePath();
    bool oneFolder = true;
    for (const PassedOverFile& file : files)
        oneFolder = oneFolder && QFileInfo(file.path).absolutePath() == folder;
    QStringList lines;
    for (const PassedOverFile& file : files) {
        const QString name = oneFolder ? QFileInfo(file.path).fileName() : QDir::toNativeSeparators(file.path);
        lines += file.notMerged
            ? QCoreApplication::translate("PassedOverFile", "%1 was not merged: %2.").arg(name, file.reason)
            : QCoreApplication::translate("PassedOverFile", "Cannot open %1: %2.").arg(name, file.reason);
    }
    if (oneFolder)
        lines += QCoreApplication::translate("PassedOverFile", "Folder: %1").arg(QDir::toNativeSeparators(folder));
    return lines.join(QLatin1Char('\n'));
}
