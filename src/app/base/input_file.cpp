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
        return QString::fromLocal8Bit(std::strerror(opened.error));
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

QString fileNameFromBytes(const QByteArray& bytes)
{
    return QString::fromStdWString(qel::utils::file_name_to_wide(std::string_view(bytes.constData(), bytes.size())));
}

QByteArray fileNameBytes(const QString& path)
{
    return QByteArray::fromStdString(qel::utils::wide_to_file_name(path.toStdWString()));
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
