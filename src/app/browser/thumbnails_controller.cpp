/*
 * Keeps the list of picture records filled by an extraction thread and turns it into the grouped
 * arrangement that views are told to show. Each extracted uuid arrives as a queued signal in
 * slotWatcherFinished(); updateGroups() then copies the record list, has the subclass build new
 * groups from it and emits the result. The record list is shared with the thread and guarded by a
 * mutex, while the groups hold plain pointers into the same records and are used without a lock. A
 * record must therefore outlive its place in the groups, and the thread must have ended before a
 * new file list is set or the object goes.
 */
#include "browser/thumbnails_controller.h"

#include "base/nvt_core_lib.h"
#include "browser/thumbnail_extractor_thread_task.h"
#include "browser/thumbnail_meta_data.h"
#include "preferences/file_type.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QMutexLocker>

#include <algorithm>
#include <limits>

namespace {

// Null (and invalid) capture times sort before every real one.
bool earlier(const QDateTime& a, const QDateTime& b)
{
    // Two invalid times compare as equal: with both invalid the result is false either way round,
    // which std::sort needs from its comparison. An invalid a against a valid b gives true.
    const bool aValid = a.isValid();
    const bool bValid = b.isValid();
    if (aValid != bValid)
        return !aValid;
    return aValid && a < b;
}

} // namespace

// ---- ThumbnailsController ------------------------------------------------------------------------

ThumbnailsController::ThumbnailsController(QObject* parent)
    : QObject(parent)
{
    // Records are built on the extraction thread; the core must be up before that thread asks
    // for it.
    NVTCoreLib::instance();
    // The task works on this object's own list and mutex through these pointers, so it must be
    // gone before they are.
    task_ = new ThumbnailExtractorThreadTask(&records_, &recordsMutex_, this, false);
    // The queued connection moves the call from the extraction thread to this object's thread, so
    // groups_ is not touched from two threads.
    connect(task_, &ThumbnailExtractorThreadTask::signalThumbnailExtracted, this,
        qOverload<QString>(&ThumbnailsController::slotWatcherFinished), Qt::QueuedConnection);
    connect(task_, &ThumbnailExtractorThreadTask::signalThumbnailExtractedStarted, this,
        &ThumbnailsController::signalThumbnailExtractedStarted, Qt::QueuedConnection);
    connect(task_, &ThumbnailExtractorThreadTask::signalThumbnailExtractedTick, this,
        &ThumbnailsController::signalThumbnailExtractedTick, Qt::QueuedConnection);
    connect(task_, &ThumbnailExtractorThreadTask::signalThumbnailExtractedFinished, this,
        &ThumbnailsController::signalThumbnailExtractedFinished, Qt::QueuedConnection);
}

ThumbnailsController::~ThumbnailsController()
{
    // The thread has to end first, because it holds pointers to the list freed below. After that
    // no lock is needed.
    stopExtraction();
    delete task_;
    task_ = nullptr;
    groups_.clear();
    qDeleteAll(records_);
    records_.clear();
    qDeleteAll(erased_);
    erased_.clear();
}

QList<ThumbnailMetaData*> ThumbnailsController::records() const
{
    QMutexLocker lock(&recordsMutex_);
    // Only the pointers are copied. The lock covers the copy, so callers can walk their list while
    // extraction goes on.
    return records_;
}

ThumbnailMetaData* ThumbnailsController::findItem(const QString& uuid) const
{
    for (ThumbnailMetaData* record : records())
        if (record->getUUID() == uuid)
            return record;
    return nullptr;
}

QSize ThumbnailsController::getImageSize(const QString& path) const
{
    QSize size(-1, -1);
    for (const ThumbnailMetaData* record : records())
        if (record->getFilePath().compare(path, Qt::CaseInsensitive) == 0)
            size = record->getImageSize();
    return size;
}

QString ThumbnailsController::getSuffix(const QString& path) const
{
    QString suffix;
    for (const ThumbnailMetaData* record : records())
        if (record->getFilePath().compare(path, Qt::CaseInsensitive) == 0)
            suffix = record->getSuffix();
    return suffix;
}

void ThumbnailsController::updateGroups(const QString& uuid)
{
    const QList<ThumbnailMetaData*> list = records();
    // The old arrangement is replaced as a whole, so stacks made by hand do not survive this call.
    groups_ = list.isEmpty() ? MetaDataGroup() : buildGroups(list);
    if (!uuid.isEmpty())
        emit signalAddItem(groups_, uuid);
    else
        emit signalUpdateView(groups_);
    // Queued signals can be delivered inside this call, including another extracted uuid that runs
    // this method again and replaces groups_. Keep no reference or iterator into groups_ across a
    // call to updateGroups().
    QCoreApplication::processEvents();
}

void ThumbnailsController::setTypeFilter(int typeId)
{
    typeFilter_ = typeId;
    // Sorting in place would not do here: records hidden by the old filter are absent from groups_
    // and come back only through a rebuild.
    updateGroups(QString());
}

void ThumbnailsController::setSortOrder(int column, int order)
{
    sortColumn_ = column;
    sortOrder_ = order;
    // The order does not change which group a record is in, so stacks made by hand are kept.
    sort();
    emit signalUpdateView(groups_);
}

void ThumbnailsController::clearItems()
{
    // The arrangement names the records: it goes first.
    groups_.clear();
    {
        // The lock must end before updateGroups(), which locks the same non-recursive mutex
        // through records() and would otherwise deadlock.
        QMutexLocker lock(&recordsMutex_);
        qDeleteAll(records_);
        records_.clear();
        qDeleteAll(erased_);
        erased_.clear();
    }
    updateGroups(QString());
}

void ThumbnailsController::stopExtraction()
{
    task_->stop();
    task_->wait();
}

bool ThumbnailsController::isExtracting() const
{
    return task_->isRunning();
}

void ThumbnailsController::pauseExtraction()
{
    task_->pause();
}

void ThumbnailsController::resumeExtraction()
{
    task_->resume();
}

void ThumbnailsController::slotSetFilesInThread(QStringList files, bool isHDR, bool clearThumbs)
{
    // The previous run must be over before its records are deleted and its file list replaced.
    // Starting a QThread that still runs would also have no effect.
    stopExtraction();
    if (clearThumbs) {
        // Announced before the records are deleted, so directly connected views can drop their
        // tiles while the pointers are still valid.
        emit signalClearView();
        clearItems();
    }
    task_->setFiles(files, isHDR);
    task_->start(QThread::InheritPriority);
}

void ThumbnailsController::slotSetFilesInThread(QStringList files, bool isHDR)
{
    slotSetFilesInThread(files, isHDR, true);
}

void ThumbnailsController::slotSetFilesInThread(QStringList files)
{
    slotSetFilesInThread(files, false, true);
}

void ThumbnailsController::slotWatcherFinished(QString uuid)
{
    // A uuid queued before the list was cleared can still arrive afterwards; with no records left
    // it is ignored. The lock is released before updateGroups() takes it again.
    bool empty = false;
    {
        QMutexLocker lock(&recordsMutex_);
        empty = records_.isEmpty();
    }
    if (!empty)
        updateGroups(uuid);
}

void ThumbnailsController::slotWatcherFinished()
{
    slotWatcherFinished(QString());
}

void ThumbnailsController::slotRemoveItem(QString uuid)
{
    removeItem(uuid);
}

void ThumbnailsController::slotRemoveItems(QStringList uuids)
{
    for (const QString& uuid : uuids) {
        // The call is virtual: the stacking controller also takes the record out of its stack,
        // while the base version leaves groups_ as it is.
        eraseItem(uuid);
        emit signalRemoveItem(uuid);
    }
}

void ThumbnailsController::slotClearItems()
{
    clearItems();
}

void ThumbnailsController::removeItem(const QString& uuid)
{
    eraseItem(uuid);
    emit signalRemoveItem(uuid);
}

void ThumbnailsController::eraseItem(const QString& uuid)
{
    QMutexLocker lock(&recordsMutex_);
    for (qsizetype i = 0; i < records_.size(); ++i)
        if (records_[i]->getUUID() == uuid) {
            // Moved rather than deleted, since groups_ may still point to the record. clearItems()
            // or the destructor frees it.
            erased_.append(records_.takeAt(i));
            return;
        }
}

QList<int> ThumbnailsController::typeIdsOf(const QList<ThumbnailMetaData*>& records)
{
    // Built once for the whole batch, so isShown() only has to compare numbers.
    const FileTypeList types(FileType::kOpen, 0);
    QList<int> ids;
    ids.reserve(records.size());
    for (const ThumbnailMetaData* record : records)
        ids.append(types.typeIdOf(record->getSuffix()));
    return ids;
}

bool ThumbnailsController::isShown(const ThumbnailMetaData& record, int nameTypeId) const
{
    // The record's type was read from the file's content when the record was built (no header is
    // read here): pictures of one kind show together whatever their names end in, as a hand-off
    // groups them. A file also shows under the type its name says, as it always has: one that
    // cannot be read is still a tile to choose, and a picture named like the others stays in the
    // list, where the merge's check names what it really is.
    return typeFilter_ == k_all_types || record.getTypeId() == typeFilter_ || nameTypeId == typeFilter_;
}

void ThumbnailsController::sortList(QList<ThumbnailMetaData*>& list) const
{
    const bool ascending = sortOrder_ == 0;
    auto by = [&list, ascending](auto less) {
        std::sort(list.begin(), list.end(), [&](const ThumbnailMetaData* a, const ThumbnailMetaData* b) {
            // Descending order swaps the arguments instead of negating the result. Two equal
            // exposure times then give false both ways, whereas a negated comparison would give
            // true both ways and break std::sort.
            return ascending ? less(a, b) : less(b, a);
        });
    };
    switch (sortColumn_) {
    case 0:
        by([](const ThumbnailMetaData* a, const ThumbnailMetaData* b) { return a->getFileName() < b->getFileName(); });
        break;
    case 1:
        by([](const ThumbnailMetaData* a, const ThumbnailMetaData* b) {
            return earlier(a->getCaptureStart(), b->getCaptureStart());
        });
        break;
    case 2:
        by([](const ThumbnailMetaData* a, const ThumbnailMetaData* b) {
            return a->getExposureTime() < b->getExposureTime();
        });
        break;
    // The list keeps the order it came in: file-name order for newly built stacks, record-list
    // order for the single group.
    default:
        break;
    }
}

// ---- ThumbnailsControllerNoGroup -----------------------------------------------------------------

ThumbnailsControllerNoGroup::ThumbnailsControllerNoGroup(QObject* parent)
    : ThumbnailsController(parent)
{
}

MetaDataGroup ThumbnailsControllerNoGroup::buildGroups(const QList<ThumbnailMetaData*>& records)
{
    MetaDataGroup map;
    const QList<int> ids = typeIdsOf(records);
    for (qsizetype i = 0; i < records.size(); ++i)
        if (isShown(*records[i], ids[i]))
            map[k_group_key].append(records[i]);
    // Looked up with find() because operator[] would insert an empty group when the filter hides
    // every record.
    auto found = map.find(k_group_key);
    if (found != map.end())
        sortList(*found);
    return map;
}

void ThumbnailsControllerNoGroup::sort()
{
    auto found = groups_.find(k_group_key);
    if (found != groups_.end() && !found->isEmpty())
        sortList(*found);
}

// ---- ThumbnailsControllerGroup -------------------------------------------------------------------

ThumbnailsControllerGroup::ThumbnailsControllerGroup(QObject* parent)
    : ThumbnailsController(parent)
{
}

quint32 ThumbnailsControllerGroup::toTimeT(const QDateTime& time)
{
    constexpr quint32 k_none = std::numeric_limits<quint32>::max();
    if (!time.isValid())
        return k_none;
    const qint64 seconds = time.toSecsSinceEpoch();
    // The marker value itself is excluded, so 4294967294 is the largest real result; -1 and
    // 4294967295 both give the marker.
    if (seconds < 0 || seconds >= qint64(k_none))
        return k_none;
    return static_cast<quint32>(seconds);
}

MetaDataGroup ThumbnailsControllerGroup::buildGroups(const QList<ThumbnailMetaData*>& records)
{
    QList<ThumbnailMetaData*> shown;
    const QList<int> ids = typeIdsOf(records);
    for (qsizetype i = 0; i < records.size(); ++i)
        if (isShown(*records[i], ids[i]))
            shown.append(records[i]);
    // Stacks are formed in file-name order, whatever the chosen sort.
    std::sort(shown.begin(), shown.end(),
        [](const ThumbnailMetaData* a, const ThumbnailMetaData* b) { return a->getFileName() < b->getFileName(); });

    MetaDataGroup map;
    int stack = -1;
    // Starting from the "no time" marker makes a first record with a real time open stack 0: a
    // start of 1000 gives a gap of 4294966295000 ms. A first record without a time has gap 0 and
    // goes into stack -1.
    qint64 previousEnd = qint64(toTimeT(QDateTime()));
    for (ThumbnailMetaData* record : shown) {
        const qint64 start = qint64(toTimeT(record->getCaptureStart()));
        // Both times are whole seconds, and 64 bits are needed for the product. With an end of 100
        // and the default 5000 ms, a start of 105 stays in the stack and 106 opens a new one.
        const qint64 gap = (previousEnd > start ? previousEnd - start : start - previousEnd) * 1000;
        if (gap > autoStackTime_)
            ++stack;
        previousEnd = qint64(toTimeT(record->getCaptureEnd()));
        // Under this filter each record gets a stack of its own. A wide gap raises the number
        // twice, so keys ascend but may skip values.
        if (typeFilter() == FileType::kQoz)
            ++stack;
        map[stack].append(record);
    }
    for (auto it = map.begin(); it != map.end(); ++it)
        sortList(*it);
    return map;
}

void ThumbnailsControllerGroup::sort()
{
    for (auto it = groups_.begin(); it != groups_.end(); ++it)
        sortList(*it);
}

void ThumbnailsControllerGroup::removeItem(const QString& uuid)
{
    eraseItem(uuid);
}

void ThumbnailsControllerGroup::eraseItem(const QString& uuid)
{
    // The base class keeps ownership of the erased record, so the pointer returned by takeRecord()
    // can be dropped.
    ThumbnailsController::eraseItem(uuid);
    takeRecord(uuid);
}

void ThumbnailsControllerGroup::slotRemoveItem(QString uuid)
{
    removeItem(uuid);
}

ThumbnailMetaData* ThumbnailsControllerGroup::takeRecord(const QString& uuid)
{
    for (auto it = groups_.begin(); it != groups_.end(); ++it) {
        QList<ThumbnailMetaData*>& stack = *it;
        for (qsizetype i = 0; i < stack.size(); ++i)
            if (stack[i]->getUUID() == uuid) {
                ThumbnailMetaData* record = stack.takeAt(i);
                // Removing the emptied stack invalidates both the iterator and the reference, so
                // the method returns straight away with the pointer it took beforehand.
                if (stack.isEmpty())
                    groups_.erase(it);
                return record;
            }
    }
    return nullptr;
}

void ThumbnailsControllerGroup::appendToStackOf(const QString& uuid, ThumbnailMetaData* record)
{
    for (auto it = groups_.begin(); it != groups_.end(); ++it)
        for (const ThumbnailMetaData* member : std::as_const(*it))
            if (member->getUUID() == uuid) {
                it->append(record);
                return;
            }
}

void ThumbnailsControllerGroup::slotSetAutoStackTime(qint64 value)
{
    autoStackTime_ = value;
    updateGroups(QString());
}

void ThumbnailsControllerGroup::slotCreateGroup(QStringList uuids)
{
    // Taking the records out first keeps them from being listed in two stacks, and stacks emptied
    // by it no longer count for the new key.
    for (const QString& uuid : uuids)
        takeRecord(uuid);
    const int largest = groups_.isEmpty() ? 0 : groups_.lastKey();
    // Keys -1 and 0 give 1, as does an empty arrangement; a last key of 3 gives 4.
    const int key = std::max(largest, 0) + 1;
    for (const QString& uuid : uuids)
        if (ThumbnailMetaData* record = findItem(uuid))
            groups_[key].append(record);
    sort();
    emit signalUpdateView(groups_);
}

void ThumbnailsControllerGroup::slotAddItemsToGroup(QStringList uuidsFrom, QString uuidTo)
{
    for (const QString& uuid : uuidsFrom)
        if (ThumbnailMetaData* record = takeRecord(uuid))
            appendToStackOf(uuidTo, record);
    // Moved records were added at the end of the stack, so the chosen order has to be restored.
    sort();
    emit signalUpdateView(groups_);
}
