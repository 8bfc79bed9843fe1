#pragma once
// File names as the system gives them, and opening a file the user named for reading without ever
// waiting on it: a named pipe, a socket, a device or a folder is refused at once with the reason, and
// only a regular file is opened.

#include <QFile>
#include <QString>
#include <QStringList>

/// A file name's bytes as a QString that loses none of them. Qt's own decoding turns each byte that
/// is no valid UTF-8 into U+FFFD, after which the file cannot be found again; here such a byte
/// becomes a private-use character (qel::utils::file_name_to_wide) that fileNameBytes() turns back.
QString fileNameFromBytes(const QByteArray& bytes);
/// The bytes of a file name held as a QString: as QFile::encodeName() gives them, except that the
/// characters fileNameFromBytes() made of stray bytes become those bytes again.
QByteArray fileNameBytes(const QString& path);

/// The command line's arguments as the system gives them (the file names among them through
/// fileNameFromBytes()), the program's own path first.
QStringList argumentsFromBytes(int argc, char** argv);

/// Whether a file or a folder has the name `path` (read through fileNameBytes()), as
/// QFileInfo::exists() says it for a name Qt can carry.
bool fileNameTaken(const QString& path);

/// Opens `path` read-only into `file` through the one open that never waits (the descriptor is
/// the file's, closed with it). Answers false when it is not a regular file or cannot be opened,
/// with `reason` (when given) saying why: "there is no such file", "it is a named pipe, not a
/// regular file", "it is a folder", the system's "Permission denied".
bool openInputFile(QFile& file, const QString& path, QString* reason = nullptr);

/// Why `path` cannot be opened for reading, as openInputFile() says it; empty when it can be.
/// Opens the file (without waiting) and closes it again.
QString inputFileRefusal(const QString& path);
