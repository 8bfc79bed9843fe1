/*
 * Sorts pictures for a merge before their pixels are read. readMergeSource() turns a path into
 * either a size and kind or a reason why it cannot be read; selectMergeSources() splits such
 * records into the set to merge and the rest. mergeMismatchReason() then words how a left-out
 * picture differs from the merged ones. Nothing is kept between calls.
 */
#include "mergeflow/merge_sources.h"

#include "base/nvt_core_lib.h"
#include "documents/open_failure.h"
#include "preferences/file_type.h"

#include <QCoreApplication>
#include <QFileInfo>

#include <exception>

namespace {

QString tr(const char* text)
{
    return QCoreApplication::translate("MergeSource", text);
}

QString sizeText(const QSize& size)
{
    return QStringLiteral("%1 × %2").arg(size.width()).arg(size.height());
}

bool sameSet(const MergeSource& a, const MergeSource& b)
{
    return a.typeId == b.typeId && a.size == b.size;
}

} // namespace

MergeSource readMergeSource(const QString& path)
{
    MergeSource source;
    source.path = path;
    int width = 0;
    int height = 0;
    try {
        NVTCoreLib::instance()->imageSize(path, width, height);
    } catch (const std::exception& error) {
        source.unreadable = openFailureReason(path, error);
        return source;
    }
    // A read that throws nothing but gives a zero or negative side counts as unreadable too; size
    // then stays invalid and typeId 0.
    if (width <= 0 || height <= 0) {
        source.unreadable = openFailureReason(path);
        return source;
    }
    source.size = QSize(width, height);
    source.typeId = FileTypeList(FileType::kMergeSource, 0).typeIdByContent(path);
    return source;
}

MergeSelection selectMergeSources(const QList<MergeSource>& sources)
{
    qsizetype best = -1;
    qsizetype bestCount = 0;
    for (qsizetype i = 0; i < sources.size(); ++i) {
        // A picture no merge reader takes (a Qoz picture) is merged with none.
        if (sources[i].typeId == 0)
            continue;
        qsizetype count = 0;
        for (const MergeSource& other : sources)
            count += sameSet(sources[i], other) ? 1 : 0;
        // Strictly greater, so the earliest set wins a tie: for JPEG, TIFF, TIFF, JPEG of one size
        // both sets count 2 and the first JPEG stays best.
        if (count > bestCount) {
            best = i;
            bestCount = count;
        }
    }
    MergeSelection selection;
    for (const MergeSource& source : sources) {
        // best is still -1 for an empty list or when no picture has a kind; every picture is then
        // left out.
        if (best >= 0 && sameSet(source, sources[best]))
            selection.merged.append(source);
        else
            selection.leftOut.append(source);
    }
    return selection;
}

QString mergeKindName(int typeId)
{
    switch (typeId) {
    case FileType::kJpeg:
        return QStringLiteral("JPEG");
    case FileType::kTiff:
        return QStringLiteral("TIFF");
    case FileType::kRaw:
        return QStringLiteral("RAW");
    default:
        return QString();
    }
}

QString mergeMismatchReason(const MergeSource& picture, const QList<MergeSource>& others)
{
    if (others.isEmpty())
        return QString();
    const MergeSource& reference = others.first();
    const bool one = others.size() == 1;
    const QString them = one ? QFileInfo(reference.path).fileName() : tr("the others");
    if (picture.typeId == 0)
        return tr("pictures of its kind are not merged");
    // Kind is compared before size, so a picture that differs in both is told only its kind.
    if (picture.typeId != reference.typeId) {
        // The texts go into one arg() call, so a "%1" inside a file name is not taken for a place
        // marker.
        return (one ? tr("it is a %1 picture and %2 is a %3 picture") : tr("it is a %1 picture and %2 are %3 pictures"))
            .arg(mergeKindName(picture.typeId), them, mergeKindName(reference.typeId));
    }
    if (picture.size != reference.size) {
        return (one ? tr("it is %1 pixels and %2 is %3") : tr("it is %1 pixels and %2 are %3"))
            .arg(sizeText(picture.size), them, sizeText(reference.size));
    }
    return QString();
}
