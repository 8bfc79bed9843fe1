/*
 * Sorts dropped URLs into an open request or a merge request, both sent as signals. A single URL
 * is judged by its path alone, while several are also checked by content.
 */
#include "shell/drop_manager.h"

#include "base/custom_message_box.h"
#include "base/input_file.h"
#include "base/nvt_core_lib.h"
#include "preferences/file_type.h"

#include <QWidget>

#include <exception>

DropManager::DropManager(QWidget* parent)
    : QObject(parent)
    , parent_(parent)
{
}

DropManager::~DropManager() = default;

void DropManager::slotDropAction(const QList<QUrl>& urls)
{
    if (urls.isEmpty())
        return;
    if (urls.size() == 1) {
        const QUrl& url = urls.first();
        const QString path = localFileOf(url);
        // A URL without a scheme counts as local too; other schemes are ignored without a message.
        const bool local = url.isRelative() || url.scheme() == QLatin1String("file");
        if (local && !path.isEmpty() && NVTCoreLib::isSupportedInputFile(path))
            emit signalFileOpen(path);
        return;
    }

    QStringList files;
    try {
        const FileTypeList sources(FileType::kMergeSource, 0);
        for (const QUrl& url : urls) {
            const QString path = localFileOf(url);
            if (path.isEmpty() || !NVTCoreLib::isSupportedInputFile(path))
                continue;
            // Zero means the content is no merge source. Of three files with one such, two go on;
            // even one left over still goes to the merge.
            if (sources.typeIdByContent(path) != 0)
                files << path;
        }
    } catch (const std::exception& error) {
        CustomMessageBox::critical(parent_, tr("Error"), QString::fromUtf8(error.what()), QMessageBox::Ok);
        return;
    }
    if (files.isEmpty()) {
        CustomMessageBox::critical(
            parent_, tr("Error"), tr("Unsupported file types for merge to HDR"), QMessageBox::Ok);
        return;
    }
    emit signalMergeFiles(files);
}
