#include "documents/open_failure.h"

#include "base/input_file.h"
#include "preferences/io_device_device.h"

#include "io/front_end.h"
#include "io/read_failure.h"
#include "qoz/qoz_cut_short.h"
#include "runtime/config_params.h"
#include "runtime/logger.h"
#include "runtime/nvterror.h"

#include <QCoreApplication>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <exception>
#include <istream>
#include <optional>
#include <string>
#include <system_error>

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

// Running out of memory says nothing about the file.
bool saysOutOfMemory(const QString& message)
{
    return message.contains(QLatin1String("bad_alloc"))
        || message.contains(QLatin1String("memory"), Qt::CaseInsensitive);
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

// The parameters a file is opened with: its name takes part in choosing the reader (a TIFF named
// ".qoz" is read as Qoz only).
qel::_config_params paramsFor(const QString& path)
{
    qel::_config_params params;
    params.set_wstring("file", path.toStdWString());
    return params;
}

// Runs `look` on the file's content; `otherwise` when it cannot be read.
template <class T, class F> T withContent(const QString& path, F&& look, T otherwise)
{
    try {
        QFile file;
        if (!openInputFile(file, path))
            return otherwise;
        IoDeviceInputBuffer buffer(&file);
        std::istream in(&buffer);
        return look(in);
    } catch (const std::exception&) {
        return otherwise;
    }
}

// Whether the file is the Qoz reader's: its content says Qoz, or it is a TIFF named ".qoz".
bool readAsQoz(const QString& path)
{
    return withContent(
        path, [&](std::istream& in) { return qel::io::input_driver_for(paramsFor(path), in) == "qoz"; }, false);
}

// Why a Qoz file cannot be opened, in a photographer's words. The reader's own words (TIFF tags,
// offsets, checksums) say where the damage is, not what it means; they go to the log.
QString qozFailureReason(const QString& path, const QString& message)
{
    const QString line = QStringLiteral("Cannot open %1: %2").arg(path, message);
    qel::utils::logger::log(line.toStdString());
    qWarning().noquote() << line;
    // Shorter than its own directories say, and whole up to where it ends: another copy helps.
    const std::optional<qel::io::qoz_input::_cut_short> cut
        = withContent(path, qel::io::qoz_input::find_cut_short, std::optional<qel::io::qoz_input::_cut_short>());
    if (cut)
        return tr("the file is cut short (only %1 of at least %2 bytes are there), perhaps by an interrupted copy: "
                  "copy it again from where it came")
            .arg(cut->present)
            .arg(cut->described);
    // A TIFF without the Qoz part: a Qoz file that lost it, or a TIFF picture given a Qoz name, or a
    // camera RAW file (most are TIFF inside) given one.
    if (message.contains(QLatin1String("IFDOffset tag not found"))) {
        const std::string content = withContent(
            path, [](std::istream& in) { return qel::io::input_driver_for(qel::_config_params(), in); }, std::string());
        if (content == "raw")
            return tr("it is a camera RAW file whose name ends in .qoz: give it back the extension its camera gave "
                      "it (such as .dng or .nef) to open it");
        return tr("the file is damaged: it holds no HDR picture (a TIFF picture whose name was changed to .qoz "
                  "looks the same)");
    }
    if (message.contains(QLatin1String("Unsupported Qoz file format version")))
        return tr("the file is damaged, or it was written by a newer version of the program");
    return tr("the file is damaged");
}

// What the readers make of the content: the error of the one that fails, or the name of the
// format of the one that opens it.
struct Probe {
    QString error;
    QString format;
    std::error_code readFailure; ///< the system's reason when a read of the file failed
};

Probe probeContent(const QString& path)
{
    try {
        QFile file;
        QString reason;
        if (!openInputFile(file, path, &reason))
            return { reason, QString(), {} };
        IoDeviceInputBuffer buffer(&file);
        std::istream in(&buffer);
        return { QString(), QString::fromStdString(qel::io::open_input(paramsFor(path), in)->format_name()), {} };
    } catch (const std::exception& error) {
        return { readerMessage(error), QString(), qel::io::read_failure_of(error) };
    }
}

} // namespace

QString unreadableReason(const QString& path)
{
    // Opened as the readers open it (the name's bytes as the system gave them, never waiting): a
    // folder, a named pipe or a device is named as such, and the system's reason when it cannot be
    // read.
    QFile file;
    QString reason;
    if (!openInputFile(file, path, &reason))
        return reason;
    if (file.size() == 0)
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
        if (found.readFailure)
            return systemErrorText(found.readFailure.value());
        if (!found.error.isEmpty())
            message = found.error;
        else if (found.format == QLatin1String("exr") || found.format == QLatin1String("pic"))
            return tr("OpenEXR and Radiance HDR files are opened only while the extended formats are on");
    }
    if (saysUnknownContent(message))
        return tr("it is not an image, or of a type this program does not read");
    if (!message.isEmpty() && !saysOutOfMemory(message) && readAsQoz(path))
        return qozFailureReason(path, message);
    if (saysTruncated(message))
        return tr("the file is truncated (%1)").arg(message);
    return message.isEmpty() ? tr("the file cannot be read") : message;
}

QString openFailureReason(const QString& path, const std::exception& error)
{
    // A read the system failed is told with the system's reason (the disk, or the way to it,
    // failed; the file may well be whole), unless the file cannot be opened at all.
    if (const std::error_code failed = qel::io::read_failure_of(error)) {
        if (const QString reason = unreadableReason(path); !reason.isEmpty())
            return reason;
        return systemErrorText(failed.value());
    }
    return openFailureReason(path, readerMessage(error));
}

QString openFailureReason(const QString& path, const std::exception_ptr& error)
{
    if (!error)
        return openFailureReason(path);
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& failure) {
        return openFailureReason(path, failure);
    } catch (...) {
        return openFailureReason(path);
    }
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
    return openFailureTextFor(path, openFailureReason(path, readerMessage));
}

QString openFailureTextFor(const QString& path, const QString& reason)
{
    const QFileInfo info(path);
    return tr("Cannot open %1: %2.\nFolder: %3")
        .arg(info.fileName(), reason, QDir::toNativeSeparators(info.absolutePath()));
}
