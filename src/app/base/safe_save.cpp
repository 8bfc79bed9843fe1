/*
 * Runs one replacement through begin, write_all and commit, then words a failure for the user. All
 * three steps fill the same failure record, from which failureText() takes the file, the system's
 * reason and the kind of step that failed.
 */
#include "base/safe_save.h"

#include "base/input_file.h"
#include "platform/file_replacement.h"

#include <QCoreApplication>
#include <QFile>

#include <filesystem>
#include <sys/stat.h>

namespace {

QString failureText(const nvt::platform::replace_failure& failure)
{
    const QString file = fileNameFromBytes(QByteArray(failure.file.c_str()));
    const QString reason = QString::fromLocal8Bit(failure.reason.message().c_str());
    return failure.what == nvt::platform::replace_failure::step::replace
        ? QCoreApplication::translate("SafeSave", "Can't replace existing file %1: %2").arg(file, reason)
        : QCoreApplication::translate("SafeSave", "Can't write file %1: %2").arg(file, reason);
}

} // namespace

bool saveFileSafely(const QString& target, const QByteArray& bytes, QString* error)
{
    nvt::platform::file_replacement replacement;
    nvt::platform::replace_failure failure;
    const std::filesystem::path path(fileNameBytes(target).toStdString());
    // The second value is the set of write bits taken from an existing file: 0664 ends as 0644.
    const nvt::platform::replace_modes modes { 0644, S_IWGRP | S_IWOTH };
    // The chain stops at the first step that fails, so the record describes that step; success
    // leaves *error unchanged.
    if (replacement.begin(path, failure, modes)
        && replacement.write_all(bytes.constData(), static_cast<std::size_t>(bytes.size()), failure)
        && replacement.commit(failure))
        return true;
    if (error != nullptr)
        *error = failureText(failure);
    return false;
}
