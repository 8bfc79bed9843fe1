#pragma once
// A seekable stream device over a Qt I/O device, so that a QFile (or any QIODevice) can feed
// the core library's standard streams through a boost::iostreams::stream_buffer.

#include "io/read_failure.h"

#include <boost/iostreams/categories.hpp>
#include <boost/iostreams/positioning.hpp>
#include <boost/iostreams/stream_buffer.hpp>

#include <QIODevice>

#include <cerrno>
#include <ios>
#include <system_error>

/// Reads, writes and seeks the wrapped device; does not own it.
class IoDeviceDevice {
public:
    using char_type = char;
    using category = boost::iostreams::seekable_device_tag;

    /// Wraps `device`, which must stay open for the device's lifetime.
    explicit IoDeviceDevice(QIODevice* device)
        : device_(device)
    {
    }

    /// Up to n bytes; -1 at the end of the data or on a read error. A read error is kept (the
    /// system's reason, as errno has it when the device gives up) and every later read fails.
    std::streamsize read(char* s, std::streamsize n)
    {
        if (readError_)
            return -1;
        errno = 0;
        const qint64 got = device_->read(s, n);
        if (got < 0)
            readError_ = std::error_code(errno != 0 ? errno : EIO, std::generic_category());
        return got > 0 ? static_cast<std::streamsize>(got) : -1;
    }

    /// Why a read failed; empty while none did.
    const std::error_code& readError() const { return readError_; }

    /// Writes n bytes; the count written, -1 on failure.
    std::streamsize write(const char* s, std::streamsize n)
    {
        return static_cast<std::streamsize>(device_->write(s, n));
    }

    /// Moves to `offset` from the start, the current position or the end; answers the new
    /// position, or -1 when the device cannot seek there. Any other direction throws
    /// std::ios_base::failure "bad seek direction".
    std::streampos seek(boost::iostreams::stream_offset offset, std::ios_base::seekdir way)
    {
        qint64 target = 0;
        if (way == std::ios_base::beg)
            target = offset;
        else if (way == std::ios_base::cur)
            target = device_->pos() + offset;
        else if (way == std::ios_base::end)
            target = device_->size() + offset;
        else
            throw std::ios_base::failure("bad seek direction");
        if (target < 0 || !device_->seek(target))
            return std::streampos(-1);
        return std::streampos(device_->pos());
    }

    QIODevice* device() const { return device_; }

private:
    QIODevice* device_;
    std::error_code readError_;
};

/// A stream buffer that reads a Qt I/O device and tells the core's readers why a read failed,
/// so that a failing disk is named as such rather than taken for a truncated file.
class IoDeviceInputBuffer : public boost::iostreams::stream_buffer<IoDeviceDevice>,
                            public qel::io::_read_failure_source {
public:
    /// Reads `device`, which must stay open for the buffer's lifetime, through `bufferSize` bytes.
    explicit IoDeviceInputBuffer(QIODevice* device, std::streamsize bufferSize = 4096)
        : boost::iostreams::stream_buffer<IoDeviceDevice>(IoDeviceDevice(device), bufferSize)
    {
    }

    std::error_code read_failure() const override
    {
        return const_cast<IoDeviceInputBuffer*>(this)->component()->readError();
    }
};
