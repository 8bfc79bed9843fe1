#pragma once
// A file that an open or a merge passed over, with the reason, and the lines that tell the user.

#include <QList>
#include <QString>

/// A file that was passed over and why, in a user's words ("the file is empty").
struct PassedOverFile {
    QString path;
    QString reason;
    /// A picture that can be read but not merged with the others (another kind or size).
    bool notMerged = false;
};

/// One line per file, in order: "Cannot open <name>: <reason>." (or, for a picture that was not
/// merged, "<name> was not merged: <reason>."), then "Folder: <folder>" when all lie
/// in one folder; otherwise each line names the file's whole path (in the system's separators).
/// Empty for no files.
QString passedOverLines(const QList<PassedOverFile>& files);
