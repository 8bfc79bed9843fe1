#pragma once
// Replacing a file without ever leaving it half-written.

#include <QByteArray>
#include <QString>

/// Writes the bytes to a new file beside the target, "<name>.XXXXXX.tmp" under a name that did not
/// exist (files already there are left alone), checks every write, the flush to disk and the close,
/// then renames the temporary file over the target. When the target is a symbolic link, the file it
/// names is replaced and the link is kept. A failure removes the
/// temporary file, leaves the old target untouched and answers false with the reason in *error.
/// A new file gets read-write for its owner and read for others as the umask allows; an existing
/// file keeps its mode, except that neither group nor others may write it.
bool saveFileSafely(const QString& target, const QByteArray& bytes, QString* error = nullptr);
