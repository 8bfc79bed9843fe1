#pragma once
// Why an image file cannot be opened, said in a user's words and naming the file.

#include <QString>

#include <exception>

/// The reason the file at `path` cannot be opened as an image, as a short phrase: "there is no
/// such file", the system's reason when it cannot be read ("Permission denied", ...), "the file is
/// empty", "it is not an image, or of a type this program does not read", that OpenEXR and
/// Radiance HDR files open only with the extended formats on, "the file is damaged" for a file the
/// Qoz reader refuses (a reason of its own when it was cut short, when it holds no Qoz picture, when
/// it is a camera RAW file named ".qoz" or when its version is not read; the reader's words go to
/// the log), "the file is truncated (<reader's message>)", or else
/// the reader's own message. `readerMessage` is what the reader
/// answered when it failed (may be empty); the file itself is looked at first, and a reader that
/// only said the content is of no known type is asked again what it found.
QString openFailureReason(const QString& path, const QString& readerMessage = QString());

/// openFailureReason for a reader's failure: a read the system failed (the core's read failure)
/// is told with the system's reason, taken from its error code ("Input/output error"); any other
/// failure as openFailureReason(path, readerMessage(error)).
QString openFailureReason(const QString& path, const std::exception& error);
/// The same for a failure held as an exception pointer; null: openFailureReason(path).
QString openFailureReason(const QString& path, const std::exception_ptr& error);

/// "Cannot open <file name>: <reason>." with the reason above; the folder follows on a line of its
/// own, so that a long path does not hide the name.
QString openFailureText(const QString& path, const QString& readerMessage = QString());

/// openFailureText with the reason already known (as openFailureReason gave it).
QString openFailureTextFor(const QString& path, const QString& reason);

/// What a reader's failure says: its message, followed in parentheses by the core's detail when
/// there is one ("Corrupted or unsupported Qoz file (Qoz input: Corrupted Qoz file (checksum
/// mismatch))"), so that the user learns what is wrong with the file and not only that it is.
QString readerMessage(const std::exception& error);

/// Empty when the file exists, can be opened for reading and is not empty; otherwise the reason,
/// as openFailureReason gives it. Reads nothing of the content.
QString unreadableReason(const QString& path);
