#include "documents/open_failure.h"

#include "preferences/io_device_device.h"

#include "io/front_end.h"
#include "runtime/config_params.h"
#include "runtime/nvterror.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <boost/iostreams/stream_buffer.hpp>

#include <cerrno>
#include <cstring>
#include <exception>
#include <fcntl.h>
#include <istream>
#include <unistd.h>

namespace {

QString tr(const char* text)
{
    return QCoreApplication::translate("OpenFailure", text);
}

// The readers' own words for "no reader knows this content".
bool saysUnknownContent(const QString& message)
{
    return message.contains(QLatin1String("Input file is of unknown format"))
        || message.contains(QLatin1String("Unsupported image format"));
}

// The readers' words for data that stop before the file says they should.
bool saysTruncated(const QString& message)
{
    static const char* const phrases[] = {
        "Empty input file", // the JPEG reader when the data run out
        "Premature end",
        "truncated",
        "shorter than",
        "too short",
        "past the end",
        "past end",
        "beyond the end",
        "outside the file",
        "end of file",
        "unexpected end",
        "can't read data",
    };
    for (const char* phrase : phrases)
        if (message.contains(QLatin1String(phrase), Qt::CaseInsensitive))
            return true;
    return false;
}

// What the readers make of the content: the error of the one that fails, or the name of the
// format of the one that opens it.
struct Probe {
    QString error;
    QString format;
};

Probe probeContent(const QString& path)
{
    try {
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly))
            return { file.errorString(), QString() };
        boost::iostreams::stream_buffer<IoDeviceDevice> buffer { IoDeviceDevice(&file) };
        std::istream in(&buffer);
        return { QString(), QString::fromStdString(qel::io::open_input(qel::_config_params(), in)->format_name()) };
    } catch (const std::exception& error) {
        return { QString::fromUtf8(error.what()), QString() };
    }
}

} // namespace

QString unreadableReason(const QString& path)
{
    const QFileInfo info(path);
    if (!info.exists())
        return tr("there is no such file");
    if (info.isDir())
        return tr("it is a folder");
    const QByteArray name = QFile::encodeName(path);
    const int fd = ::open(name.constData(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0)
        return QString::fromLocal8Bit(std::strerror(errno));
    ::close(fd);
    if (!info.isFile())
        return tr("it is not a regular file");
    if (info.size() == 0)
        return tr("the file is empty");
    return QString();
}

QString openFailureReason(const QString& path, const QString& readerMessage)
{
    if (const QString reason = unreadableReason(path); !reason.isEmpty())
        return reason;
    QString message = readerMessage;
    if (message.isEmpty() || saysUnknownContent(message)) {
        const Probe found = probeContent(path);
        if (!found.error.isEmpty())
            message = found.error;
        else if (found.format == QLatin1String("exr") || found.format == QLatin1String("pic"))
            return tr("OpenEXR and Radiance HDR files are opened only while the extended formats are on");
    }
    if (saysUnknownContent(message))
        return tr("it is not an image, or of a type this program does not read");
    if (saysTruncated(message))
        return tr("the file is truncated (%1)").arg(message);
    return message.isEmpty() ? tr("the file cannot be read") : message;
}

QString readerMessage(const std::exception& error)
{
    QString message = QString::fromUtf8(error.what());
    if (const auto* failure = dynamic_cast<const qel::_nvterror_runtime*>(&error)) {
        const QString detail = QString::fromUtf8(failure->detail());
        if (!detail.isEmpty() && !message.contains(detail))
            message += QStringLiteral(" (%1)").arg(detail);
    }
    return message;
}

QString openFailureText(const QString& path, const QString& readerMessage)
{
    const QFileInfo info(path);
    return tr("Cannot open %1: %2.\nFolder: %3")
        .arg(info.fileName(), openFailureReason(path, readerMessage), QDir::toNativeSeparators(info.absolutePath()));
}
