/*
 * Lists the folders that may hold the program's data and searches them in that order, so a file in
 * an earlier folder hides its namesake in a later one. The list is rebuilt on each call.
 */
#include "base/data_paths.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>

namespace {

constexpr char k_data_subfolder[] = "NVT/HDR Zentor 2";

} // namespace

QStringList programDataFolders()
{
    QStringList folders;
    for (const QString& base : QStandardPaths::standardLocations(QStandardPaths::GenericDataLocation))
        folders += QDir::cleanPath(base + QLatin1Char('/') + QLatin1String(k_data_subfolder));
    // Beside the program: found without any environment, installed or in the build tree.
    const QString programFolder = QCoreApplication::applicationDirPath();
    // From /usr/bin these give /usr/share and /share; cleanPath() removes the "..", so the text
    // comparison catches a folder already listed.
    for (const char* up : { "/../share/", "/../../share/" }) {
        const QString folder = QDir::cleanPath(programFolder + QLatin1String(up) + QLatin1String(k_data_subfolder));
        if (!folders.contains(folder))
            folders += folder;
    }
    return folders;
}

QString locateProgramData(const QString& relative)
{
    for (const QString& folder : programDataFolders()) {
        const QString candidate = folder + QLatin1Char('/') + relative;
        if (QFileInfo::exists(candidate))
            return candidate;
    }
    return QString();
}
