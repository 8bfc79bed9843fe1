#include "base/safe_save.h"

#include "platform/temp_file.h"

#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

namespace {

bool fail(QString* error, const QString& what, int code)
{
    if (error != nullptr)
        *error = what + QStringLiteral(": ") + QString::fromLocal8Bit(std::strerror(code));
    return false;
}

} // namespace

bool saveFileSafely(const QString& target, const QByteArray& bytes, QString* error)
{
    // A link is written through: the file it names is replaced, the link stays a link.
    QString resolved = target;
    const QFileInfo info(target);
    if (info.isSymLink()) {
        resolved = info.exists() ? info.canonicalFilePath() : info.symLinkTarget();
        if (resolved.isEmpty())
            return fail(error, QStringLiteral("Cannot follow the link %1").arg(target), ENOENT);
    }
    const QByteArray finalPath = QFile::encodeName(resolved);

    struct stat old { };
    const bool exists = ::stat(finalPath.constData(), &old) == 0;

    // A name made for this save, created exclusively beside the file written (O_EXCL: no file of the
    // user's, nor a link planted there, is ever opened or removed), with the umask applied to its mode.
    const std::filesystem::path targetPath(finalPath.toStdString());
    std::filesystem::path created;
    std::error_code createError;
    const int fd = nvt::platform::create_unique_file(targetPath.parent_path().empty() ? "." : targetPath.parent_path(),
        targetPath.filename().string() + ".", ".tmp", 0644, created, createError);
    if (fd < 0)
        return fail(error, QStringLiteral("Cannot create a file beside %1").arg(resolved), createError.value());
    const QByteArray tempPath(created.c_str());

    auto abandon = [&](const QString& what, int code) {
        ::close(fd);
        ::unlink(tempPath.constData());
        return fail(error, what, code);
    };

    const char* data = bytes.constData();
    qsizetype left = bytes.size();
    while (left > 0) {
        const ssize_t written = ::write(fd, data, static_cast<size_t>(left));
        if (written < 0) {
            if (errno == EINTR)
                continue;
            return abandon(QStringLiteral("Cannot write %1").arg(resolved), errno);
        }
        data += written;
        left -= written;
    }
    if (exists) {
        const mode_t mode = (old.st_mode & 07777 & ~mode_t(S_IWGRP | S_IWOTH)) | S_IRUSR | S_IWUSR;
        if (::fchmod(fd, mode) != 0)
            return abandon(QStringLiteral("Cannot set the permissions of %1").arg(resolved), errno);
    }
    if (::fsync(fd) != 0)
        return abandon(QStringLiteral("Cannot write %1").arg(resolved), errno);
    if (::close(fd) != 0) {
        const int code = errno;
        ::unlink(tempPath.constData());
        return fail(error, QStringLiteral("Cannot write %1").arg(resolved), code);
    }
    if (::rename(tempPath.constData(), finalPath.constData()) != 0) {
        const int code = errno;
        ::unlink(tempPath.constData());
        return fail(error, QStringLiteral("Cannot replace %1").arg(resolved), code);
    }
    // The rename itself reaches the disk with the folder.
    const int folder
        = ::open(QFile::encodeName(QFileInfo(resolved).absolutePath()).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder >= 0) {
        ::fsync(folder);
        ::close(folder);
    }
    return true;
}
