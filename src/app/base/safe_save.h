#pragma once
// Replacing a file without ever leaving it half-written.

#include <QByteArray>
#include <QString>

/// Writes the bytes through nvt::platform::file_replacement: to a new file beside the target,
/// "<name>.XXXXXX.tmp" under a name that did not exist (files already there are left alone), checking
/// every write, the flush to disk and the close, then renaming it over the target. When the target is
/// a symbolic link, the file it names is replaced and the link is kept. A failure removes the new
/// file, leaves the old target untouched and answers false with the file and the system's reason in
/// *error ("Can't write file <file>: <reason>", "Can't replace existing file <file>: <reason>"; a
/// write-protected target is refused). A new file gets read-write for its owner and read for others
/// as the umask allows; an existing file keeps its mode and owner, except that neither group nor
/// others may write it.
bool saveFileSafely(const QString& target, const QByteArray& bytes, QString* error = nullptr);
