#pragma once
// The model behind every thumbnail view: owns the records of the browsed images, hands file
// lists to the extraction thread, filters, sorts and groups the records and announces each
// change with the whole arrangement.

#include <QList>
#include <QMap>
#include <QMutex>
#include <QObject>
#include <QSize>
#include <QString>
#include <QStringList>

class ThumbnailMetaData;
class ThumbnailExtractorThreadTask;

/// Records by group key, keys ascending. Receivers of the controller's signals read it during
/// the emission only.
using MetaDataGroup = QMap<int, QList<ThumbnailMetaData*>>;

/// The common part of both controllers. Every member runs on the GUI thread; only the record
/// list is shared with the extraction thread, under the record-list mutex.
class ThumbnailsController : public QObject {
    Q_OBJECT

public:
    /// Type filter that shows every record.
    static constexpr int k_all_types = 10;

    explicit ThumbnailsController(QObject* parent = nullptr);
    /// Stops the extraction, waits for it and deletes every record.
    ~ThumbnailsController() override;

    /// The first record with that uuid (case-sensitive), or null.
    ThumbnailMetaData* findItem(const QString& uuid) const;
    /// The image size of the record whose path equals `path` ignoring case (the last such);
    /// (-1, -1) when none.
    QSize getImageSize(const QString& path) const;
    /// The suffix of the record whose path equals `path` ignoring case (the last such); empty
    /// when none.
    QString getSuffix(const QString& path) const;

    /// Rebuilds the arrangement from the record list and announces it: signalAddItem for a
    /// non-empty uuid, else signalUpdateView. Then lets queued events run once.
    void updateGroups(const QString& uuid);
    /// Shows only records of a file-type id (10: all), then rebuilds: those whose content is of
    /// that type and those whose name says so.
    void setTypeFilter(int typeId);
    int typeFilter() const { return typeFilter_; }
    /// Sorts the current arrangement by column (0 name, 1 capture start, 2 exposure time; any
    /// other leaves the order) ascending for order 0, else descending; announces it.
    void setSortOrder(int column, int order);
    /// Deletes every record, then rebuilds.
    void clearItems();
    /// Asks the extraction to stop and waits until its thread has ended.
    void stopExtraction();
    bool isExtracting() const;
    void pauseExtraction();
    void resumeExtraction();

    /// The current arrangement.
    const MetaDataGroup& groups() const { return groups_; }
    /// A copy of the record list, taken under the record-list mutex.
    QList<ThumbnailMetaData*> records() const;

signals:
    void signalUpdateView(MetaDataGroup& thumbnailsMap);
    void signalAddItem(MetaDataGroup& thumbnailsMap, QString pUuid);
    void signalRemoveItem(QString pUuid);
    void signalClearView();
    void signalThumbnailExtractedStarted(int size);
    void signalThumbnailExtractedTick();
    void signalThumbnailExtractedFinished();

public slots:
    /// Stops the running extraction, with `clearThumbs` drops every record (and the view's
    /// tiles), then extracts the files not yet known. `isHDR` is carried along.
    void slotSetFilesInThread(QStringList files, bool isHDR, bool clearThumbs);
    void slotSetFilesInThread(QStringList files, bool isHDR);
    void slotSetFilesInThread(QStringList files);
    /// A record was extracted: rebuilds and announces it.
    void slotWatcherFinished(QString uuid);
    void slotWatcherFinished();
    /// Removes a record (removeItem()).
    void slotRemoveItem(QString uuid);
    /// Erases each record and announces each removal, without rebuilding.
    void slotRemoveItems(QStringList uuids);
    void slotClearItems();

protected:
    /// Erases the record and announces the removal.
    virtual void removeItem(const QString& uuid);
    /// Takes the first record with that uuid out of the record list. The record stays alive
    /// (the arrangement may still list it) until the records are cleared.
    virtual void eraseItem(const QString& uuid);
    /// A new arrangement of `records`.
    virtual MetaDataGroup buildGroups(const QList<ThumbnailMetaData*>& records) = 0;
    /// Sorts the current arrangement in place.
    virtual void sort() = 0;

    /// Whether the type filter shows the record: its type read from its content or the type of its
    /// name (`nameTypeId`, from typeIdsOf()) is the filter's.
    bool isShown(const ThumbnailMetaData& record, int nameTypeId) const;
    /// The file-type id of each record's suffix, in record order (0 for a suffix of no type).
    static QList<int> typeIdsOf(const QList<ThumbnailMetaData*>& records);
    /// Sorts one group's list by the sort column and order.
    void sortList(QList<ThumbnailMetaData*>& list) const;

    MetaDataGroup groups_;
    int sortColumn_ = 0;
    int sortOrder_ = 1;

private:
    QList<ThumbnailMetaData*> records_;
    QList<ThumbnailMetaData*> erased_;
    mutable QMutex recordsMutex_;
    int typeFilter_ = k_all_types;
    ThumbnailExtractorThreadTask* task_ = nullptr;
};

/// Every shown record in the one group 32767: the open and slideshow browsers.
class ThumbnailsControllerNoGroup : public ThumbnailsController {
    Q_OBJECT

public:
    static constexpr int k_group_key = 32767;
    explicit ThumbnailsControllerNoGroup(QObject* parent = nullptr);

protected:
    MetaDataGroup buildGroups(const QList<ThumbnailMetaData*>& records) override;
    void sort() override;
};

/// Records stacked by capture time in file-name order: a new stack starts where the gap
/// between one exposure's end and the next one's start exceeds the auto-stack interval. The
/// user may also build stacks by hand until the next rebuild.
class ThumbnailsControllerGroup : public ThumbnailsController {
    Q_OBJECT

public:
    explicit ThumbnailsControllerGroup(QObject* parent = nullptr);

    /// The auto-stack interval in milliseconds (default 5000).
    qint64 autoStackTime() const { return autoStackTime_; }
    /// Seconds since 1970 UTC as an unsigned 32-bit number; 4294967295 for a null or invalid
    /// time or one outside that range.
    static quint32 toTimeT(const class QDateTime& time);

public slots:
    void slotSetAutoStackTime(qint64 value);
    /// Takes the records out of their stacks and puts them into a new stack.
    void slotCreateGroup(QStringList uuids);
    /// Moves the records into the stack that holds `uuidTo`.
    void slotAddItemsToGroup(QStringList uuidsFrom, QString uuidTo);
    void slotRemoveItem(QString uuid);

protected:
    void removeItem(const QString& uuid) override;
    void eraseItem(const QString& uuid) override;
    MetaDataGroup buildGroups(const QList<ThumbnailMetaData*>& records) override;
    void sort() override;

private:
    ThumbnailMetaData* takeRecord(const QString& uuid);
    void appendToStackOf(const QString& uuid, ThumbnailMetaData* record);

    qint64 autoStackTime_ = 5000;
};
