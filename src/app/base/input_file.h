#pragma once
// File names as the system gives them, and opening a file the user named for reading without ever
// waiting on it: a named pipe, a socket, a device or a folder is refused at once with the reason, and
// only a regular file is opened.

#include <QFile>
#include <QString>
#include <QStringList>
#include <QUrl>

/// A file name's bytes as a QString that loses none of them. Qt's own decoding turns each byte that
/// is no valid UTF-8 into U+FFFD, after which the file cannot be found again; here a name of valid
/// UTF-8 is decoded as Qt decodes it, and in any other each stray byte is escaped as two characters
/// (qel::utils::file_name_to_wide) that fileNameBytes() turns back.
QString fileNameFromBytes(const QByteArray& bytes);
/// The bytes of a file name held as a QString: as QFile::encodeName() gives them (every character,
/// private-use ones included, as UTF-8), except that the escapes fileNameFromBytes() made of stray
/// bytes become those bytes again.
QByteArray fileNameBytes(const QString& path);

/// The local file a URL names (as a drop gives it), with the bytes its name has: a file manager
/// writes a name that is no valid UTF-8 as its percent-encoded bytes, which QUrl::toLocalFile()
/// turns into U+FFFD. Empty for a URL that names no local file.
QString localFileOf(const QUrl& url);

/// The system's words for the error code `error` (errno), as a reason that follows "Cannot open
/// <file>: " ("Permission denied", "Input/output error").
QString systemErrorText(int error);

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
