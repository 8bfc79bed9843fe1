#pragma once
// One private temporary file that blocks of bytes are written to and read from at explicit
// positions: the swap store of display bitmaps and of image-state headers.

#include <QTemporaryFile>

#include <memory>

/// Owns one temporary file in this user's private swap folder (mode 0600), removed when the
/// object goes. Not thread-safe: the owner serialises its use.
class FileSerializer {
public:
    /// Prepares the file; it is created by open() or the first read or write.
    FileSerializer();
    virtual ~FileSerializer();
    FileSerializer(const FileSerializer&) = delete;
    FileSerializer& operator=(const FileSerializer&) = delete;

    /// A serializer whose file exists at once. Throws std::runtime_error "Can't create a
    /// temporary file in <folder>: <reason>" when it cannot be created.
    static std::unique_ptr<FileSerializer> create();

    /// Creates and opens the file when that has not happened yet; false when it cannot.
    bool open();
    /// Writes `size` bytes at `position` and advances it by `size`. Throws std::runtime_error
    /// "Can't create a temporary file in <folder>: <reason>" when the file cannot be had, "Can't
    /// write to temporary file <path>: <reason>" when fewer bytes are written.
    void write(const void* data, qint64 size, qint64& position);
    /// Reads `size` bytes at `position` and advances it by `size`. Throws std::runtime_error
    /// "Can't read temporary file" when fewer bytes are there, "Can't create a temporary file in
    /// <folder>: <reason>" when the file cannot be had.
    void read(void* data, qint64 size, qint64& position);
    /// The file's size in bytes (0 until it exists).
    qint64 fileSize() const { return file_.size(); }
    /// The file's path (empty until it exists).
    QString fileName() const;

    /// Moves the owner's data to the file; nothing here.
    virtual void store() { }
    /// Brings the owner's data back; nothing here.
    virtual void restore() { }

private:
    void ensureOpen();

    QTemporaryFile file_;
};
