#include "base/input_file.h"

#include "platform/input_file.h"
#include "runtime/charconv.h"

#include <QCoreApplication>

#include <cerrno>
#include <cstring>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The character that starts the escape of a byte that is no valid UTF-8 (qel::utils::file_name_to_wide).
constexpr char16_t k_escape = 0xFDD0;

QString tr(const char* text)
{
    return QCoreApplication::translate("OpenFailure", text);
}

QString refusal(const nvt::platform::input_file& opened)
{
    using nvt::platform::file_kind;
    if (opened.is_open())
        return QString();
    if (opened.error == ENOENT || opened.error == ENOTDIR)
        return tr("there is no such file");
    if (opened.error != 0)
        return systemErrorText(opened.error);
    switch (opened.kind) {
    case file_kind::folder:
        return tr("it is a folder");
    case file_kind::named_pipe:
        return tr("it is a named pipe, not a regular file");
    case file_kind::socket:
        return tr("it is a socket, not a regular file");
    case file_kind::device:
        return tr("it is a device, not a regular file");
    case file_kind::regular:
    case file_kind::other:
        break;
    }
    return tr("it is not a regular file");
}

} // namespace

QString systemErrorText(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

QString fileNameFromBytes(const QByteArray& bytes)
{
    const std::wstring name = qel::utils::file_name_to_wide(std::string_view(bytes.constData(), bytes.size()));
    // A name of valid UTF-8 is what Qt makes of it; only one that holds other bytes is escaped.
    if (name.find(k_escape) == std::wstring::npos)
        return QFile::decodeName(bytes);
    return QString::fromStdWString(name);
}

QByteArray fileNameBytes(const QString& path)
{
    // Text from Qt (a dialog, a folder listing, a drop, a document's path) is Qt's to encode, private-use
    // characters and all; only the escapes fileNameFromBytes() made stand for bytes of their own.
    if (!path.contains(QChar(k_escape)))
        return QFile::encodeName(path);
    return QByteArray::fromStdString(qel::utils::wide_to_file_name(path.toStdWString()));
}

QString localFileOf(const QUrl& url)
{
    // A host (a share's name) is Qt's to spell; so is a URL that names no file.
    if (!url.isLocalFile() || !url.host().isEmpty())
        return url.toLocalFile();
    const QByteArray bytes = QByteArray::fromPercentEncoding(url.path(QUrl::FullyEncoded).toLatin1());
    // A URL made here of a name that holds escapes carries them as UTF-8; they stay escapes.
    if (const QString text = QString::fromUtf8(bytes); text.toUtf8() == bytes)
        return text;
    return fileNameFromBytes(bytes);
}

QStringList argumentsFromBytes(int argc, char** argv)
{
    QStringList arguments;
    for (int i = 0; i < argc; ++i)
        arguments.append(fileNameFromBytes(QByteArray(argv[i])));
    return arguments;
}

bool fileNameTaken(const QString& path)
{
    struct stat status { };
    return ::stat(fileNameBytes(path).constData(), &status) == 0;
}

bool openInputFile(QFile& file, const QString& path, QString* reason)
{
    const nvt::platform::input_file opened = nvt::platform::open_input_file(fileNameBytes(path).constData());
    if (!opened.is_open()) {
        if (reason != nullptr)
            *reason = refusal(opened);
        return false;
    }
    if (!file.open(opened.fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        ::close(opened.fd);
        if (reason != nullptr)
            *reason = file.errorString();
        return false;
    }
    return true;
}

QString inputFileRefusal(const QString& path)
{
    const nvt::platform::input_file opened = nvt::platform::open_input_file(fileNameBytes(path).constData());
    if (opened.is_open())
        ::close(opened.fd);
    return refusal(opened);
}
