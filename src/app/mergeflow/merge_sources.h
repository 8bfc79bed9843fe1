#pragma once
// What a merge needs to know of its source pictures before reading them whole: their kind by
// content and their size, and the words that tell a user why two pictures cannot be merged.

#include <QList>
#include <QSize>
#include <QString>
#include <QStringList>

/// One source picture as its reader sees it from the file's header.
struct MergeSource {
    QString path;
    int typeId = 0; ///< the FileType id of the reader that reads it as a merge source; 0 for none
    QSize size; ///< invalid when the header could not be read
    QString unreadable; ///< why the header could not be read, in a user's words; empty when it could
};

/// Reads the header of the picture at `path` (not its pixels).
MergeSource readMergeSource(const QString& path);

/// The pictures of one kind and size that a merge takes from `sources`, and those it leaves out.
struct MergeSelection {
    QList<MergeSource> merged; ///< in the order given; the largest set of one kind and size
    QList<MergeSource> leftOut; ///< of another kind or size, in the order given
};
/// Splits readable `sources` (those with a size) into the largest set of one kind and size (on a
/// tie, the set of the earliest picture; pictures no merge reader takes are in none) and the rest.
MergeSelection selectMergeSources(const QList<MergeSource>& sources);

/// Why `picture` cannot be merged with `others` (pictures of one kind and size), named by what
/// differs: "it is a TIFF picture and the others are JPEG pictures", "it is 3000 × 2000 pixels and
/// the others 1500 × 1000". With one other picture it is named instead of "the others". Empty when
/// kind and size agree.
QString mergeMismatchReason(const MergeSource& picture, const QList<MergeSource>& others);

/// The kind of picture a FileType id stands for, as a user names it ("JPEG", "TIFF", "RAW").
QString mergeKindName(int typeId);
