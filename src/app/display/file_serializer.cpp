/*
 * Moves raw byte blocks between memory and one temporary file that is created on first need. Both
 * write() and read() make sure the file is open, seek to the caller's position and advance it only
 * on success. Calls sharing one position variable therefore lay out a record, or read it back,
 * block by block.
 */
#include "display/file_serializer.h"

#include "platform/system.h"
#include "platform/temp_file.h"

#include <QDir>
#include <QFileInfo>

#include <stdexcept>

namespace {

QString swapTemplate()
{
    // The per-user folder closed to others; the plain temporary folder only when it cannot be had.
    const std::filesystem::path folder = nvt::platform::private_temp_folder();
    const QString base = folder.empty() ? QDir::tempPath() : QString::fromStdString(folder.string());
    // QTemporaryFile replaces the X's with a unique part, so many serializers can share the
    // folder.
    return base + QStringLiteral("/swap-XXXXXX");
}

} // namespace

FileSerializer::FileSerializer()
    : file_(swapTemplate())
{
}

FileSerializer::~FileSerializer() = default;

std::unique_ptr<FileSerializer> FileSerializer::create()
{
    auto serializer = std::make_unique<FileSerializer>();
    serializer->ensureOpen();
    return serializer;
}

bool FileSerializer::open()
{
    return file_.isOpen() || file_.open();
}

void FileSerializer::ensureOpen()
{
    if (!open())
        throw std::runtime_error(QStringLiteral("Can't create a temporary file in %1: %2")
                                     .arg(QFileInfo(file_.fileTemplate()).absolutePath(), file_.errorString())
                                     .toStdString());
}

void FileSerializer::write(const void* data, qint64 size, qint64& position)
{
    ensureOpen();
    bool written = false;
    {
        const nvt::platform::file_size_signal_hold hold;
        // The chain stops at the first failure, so a negative size writes nothing. Flushing here
        // makes a full disk show up now, not in a later call.
        written = size >= 0 && file_.seek(position) && file_.write(static_cast<const char*>(data), size) == size
            && file_.flush();
    }
    // The file and the system's reason: "File too large" at the file-size limit, "No space left on
    // device" on a full disk.
    if (!written)
        throw std::runtime_error(QStringLiteral("Can't write to temporary file %1: %2")
                                     .arg(file_.fileName(), file_.errorString())
                                     .toStdString());
    position += size;
}

void FileSerializer::read(void* data, qint64 size, qint64& position)
{
    ensureOpen();
    if (size < 0 || !file_.seek(position))
        throw std::runtime_error("Can't read temporary file");
    qint64 done = 0;
    while (done < size) {
        // One read may return less than asked: of 100 bytes, 60 may come first, then 40 are asked
        // for at offset 60. Zero means the file ended early.
        const qint64 got = file_.read(static_cast<char*>(data) + done, size - done);
        if (got <= 0)
            throw std::runtime_error("Can't read temporary file");
        done += got;
    }
    position += done;
}

QString FileSerializer::fileName() const
{
    return file_.fileName();
}
