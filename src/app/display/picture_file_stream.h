#pragma once
// A picture file the user named, opened for the core's readers.

#include "preferences/io_device_device.h"

#include <QFile>
#include <QString>

#include <istream>

/// Opens `path` through the open that never waits (openInputFile()) and reads it through a buffer
/// that tells the core's readers why a read failed. A file that cannot be opened, or is no regular
/// file, throws "Can't open file <path>" with the reason.
class PictureFileStream {
public:
    explicit PictureFileStream(const QString& path);
    PictureFileStream(const PictureFileStream&) = delete;
    PictureFileStream& operator=(const PictureFileStream&) = delete;

    std::istream& stream() { return stream_; }

private:
    QFile file_;
    IoDeviceInputBuffer buffer_ { &file_, 4100 };
    std::istream stream_ { &buffer_ };
};
