#pragma once
// Background rendering of a document's processed images: the full-size image in tiles plus one job
// for the whole screen-size image, re-rendered whenever the operation parameters change, the tiles
// the user sees first, on one worker thread per processor.

#include "runtime/config_params.h"

#include <QList>
#include <QMetaType>
#include <QObject>
#include <QRect>
#include <QString>
#include <QVector>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

class HistoricImage;
class ImageContext;

/// One render job: a tile of the full-size image, or the whole screen-size image.
struct Tile {
    /// The job's rectangle in pixels of its image, inclusive on all four sides.
    int left = 0, top = 0, right = -1, bottom = -1;
    /// True for the job of the whole screen-size image.
    bool screen = false;
    /// Parameter version the pixels were last rendered for.
    std::atomic<int> renderedVersion { -1 };
    /// Parameter version the pixels must reach.
    std::atomic<int> requiredVersion { -1 };
    /// Parameter version the display pixels were last converted and reported for.
    std::atomic<int> displayedVersion { -1 };
    /// Held by a worker for the whole render of the tile (and by a reader of the rendered pixels).
    mutable std::mutex lock;

    Tile() = default;
    Tile(int l, int t, int r, int b, bool screenJob);
    /// A copy has a fresh lock and copies the other fields.
    Tile(const Tile& other);
    Tile& operator=(const Tile& other);

    QRect rect() const { return QRect(QPoint(left, top), QPoint(right, bottom)); }
};
Q_DECLARE_METATYPE(Tile)

/// Where workers take their jobs from.
class TileQueue {
public:
    virtual ~TileQueue() = default;
    /// The next job, waiting for one while the queue is empty; false when the worker is to end.
    virtual bool pop(Tile*& tile) = 0;
};

class TileManager;

/// A worker: takes jobs from the queue until it is told to end, renders each through the document's
/// transformation, converts it for display and reports it to the manager on its own thread. Between
/// parameter changes it waits for jobs rather than ending: a fresh thread for every change would be
/// a fresh thread for the core's parallel loops too, set up and torn down each time.
/// Catches every failure of a job (the job stays below its required version and is rendered
/// again at the next change). A plain standard thread: its start and join are hand-overs every
/// thread checker sees.
class TileThread {
public:
    TileThread(ImageContext* document, TileManager* manager);
    /// Waits for the thread.
    ~TileThread();
    TileThread(const TileThread&) = delete;
    TileThread& operator=(const TileThread&) = delete;

    void start();
    /// Returns once the thread has ended (at once when it never started).
    void wait();
    /// Started and not yet at its end.
    bool isRunning() const { return running_.load(); }
    /// The worker whose thread calls this; null on any other thread.
    static TileThread* current();

private:
    void run();
    void renderOne(Tile& tile);

    ImageContext* document_;
    TileManager* manager_;
    std::atomic<bool> running_ { false };
    std::thread thread_;
};

/// The tile grid of one document, its parameter version, its queue and its workers (started at the
/// first change and kept until slotStopProcessing()).
class TileManager : public QObject, public TileQueue {
    Q_OBJECT

public:
    /// Converts a region (keys "left", "right", "top", "bottom", right and bottom exclusive) of a
    /// state's working image into its display bitmap.
    using DisplayConverter = std::function<void(HistoricImage& state, const qel::_config_params& region)>;

    /// The grid of the document's full-size source image with tiles of `tileEdge` pixels (at least 1),
    /// and the job of its screen-size source image.
    TileManager(ImageContext* document, int tileEdge);
    /// Stops the workers first.
    ~TileManager() override;

    /// The tiles of a width × height image with the given edge, row by row, left to right.
    static QVector<Tile> buildTiles(int width, int height, int tileEdge, int& columns, int& rows);
    /// For each tile of a columns × rows grid, its neighbours in the order above, below, left, right.
    static QVector<QVector<int>> buildNeighbours(int columns, int rows);
    /// Each tile's number of neighbour steps to the nearest tile marked visible; tiles that cannot
    /// reach one keep the number of tiles.
    static QVector<int> distances(const QVector<QVector<int>>& neighbours, const QVector<bool>& visible);

    /// Replaces the display conversion (the default converts through the state's own region update).
    /// Call while no worker runs.
    void setDisplayConverter(DisplayConverter converter);
    /// Number of workers (at least 1; the default is QThread::idealThreadCount()). Call while no
    /// worker runs.
    void setThreadCount(int count);

    int columns() const { return columns_; }
    int rows() const { return rows_; }
    int tileEdge() const { return tileEdge_; }
    /// The full-size tiles and the screen-size job (the workers change their versions).
    const QVector<Tile>& tiles() const { return tiles_; }
    const Tile& screenJob() const { return screenJob_; }
    const QVector<QVector<int>>& neighbours() const { return neighbours_; }
    /// The current parameter version; -1 until the first change.
    int version() const { return version_.load(); }
    /// The pending jobs (tile indices, -1 for the screen job), front first.
    QList<int> queueSnapshot() const;
    /// Jobs whose render or conversion failed since construction.
    int failedJobs() const { return failed_.load(); }
    /// Runs `read` on the calling thread while no worker renders or converts the screen-size image,
    /// and returns true. A worker busy with it is not waited for: `read` does not run, false comes
    /// back and signalScreensizeImageReadable() follows once the worker has let go of the image.
    bool tryReadScreenImage(const std::function<void()>& read);
    /// True when every job of the screen-size image (`screen`) or of the full-size image carries
    /// the current version: the processed image of that kind shows the latest parameters.
    bool isRendered(bool screen) const;
    /// Waits until every job of the screen-size (`screen`) or the full-size image carries the current
    /// version and answers true, or until `stop` answers true and answers false. `stop` is asked
    /// whenever a job is finished and at least every 50 ms. Takes no job's lock: the workers go on
    /// undisturbed. For a thread other than the GUI thread and the tile workers.
    bool waitRendered(bool screen, const std::function<bool()>& stop) const;
    /// Runs `read` while no worker renders into the screen-size (`screen`) or the full-size image,
    /// waiting for those at it, and returns true; false, without running it, when the image does
    /// not carry the current version (it is still being rendered). For a worker thread other than
    /// the tile workers: it holds the jobs of that image until `read` returns.
    bool readRendered(bool screen, const std::function<void()>& read) const;

signals:
    /// A full-size tile's display pixels are ready.
    void signalFullsizeTileFinished(QRect rect);
    /// The screen-size image is ready.
    void signalScreensizeImageFinished();
    /// Every full-size tile carries the current version.
    void signalFullsizeImageFinished();
    /// A read of the screen-size image that tryReadScreenImage() turned away can be made now
    /// (emitted on the worker).
    void signalScreensizeImageReadable();

public slots:
    /// Stores the part of the full-size image the view shows and rebuilds the queue (not forced).
    void slotSetVisibleArea(QRect area);
    /// Stores whether the view shows the screen-size image and rebuilds the queue (not forced).
    void slotSetViewMode(bool screenMode);
    /// Starts rendering for new parameters: every job is rendered and converted again.
    void slotParametersChanged();
    /// Converts every job for display again without rendering again.
    void slotRedisplayImage();
    /// The processed images were made again from the source (a swapped-out document came back):
    /// every job counts as never rendered, so the next redisplay renders it again rather than
    /// showing the unedited copy. Safe while workers run: they see it at their next job.
    void slotImagesReplaced();
    /// A worker's report (called on the worker).
    void slotTileFinishedInternal(Tile tile);
    /// True when every full-size tile's displayed version equals the current version.
    bool allFinished() const;
    /// Empties the queue, ends every worker and waits for them.
    void slotStopProcessing();

public:
    /// The next job, front of the queue first (workers call it); waits while the queue is empty and
    /// answers false once the workers are to end.
    bool pop(Tile*& tile) override;

private:
    friend class TileThread;
    void rebuild(bool force);
    void restartWorkers();
    DisplayConverter displayConverter() const;
    void jobFailed(const Tile& tile, const char* what);
    /// A worker is done with the screen-size job (rendered, skipped or failed) and holds its lock no more.
    void screenJobReleased();

    ImageContext* document_;
    QVector<Tile> tiles_;
    int columns_ = 0;
    int rows_ = 0;
    int tileEdge_ = 1;
    Tile screenJob_;
    QVector<QVector<int>> neighbours_;
    QRect visibleArea_ { QPoint(0, 0), QPoint(0, 0) };
    bool screenMode_ = true;
    QString pattern_;
    std::atomic<int> version_ { -1 };
    QList<int> queue_;
    mutable std::mutex lock_;
    std::condition_variable jobsQueued_; // signalled with lock_ for new jobs and for the end
    bool stopping_ = false;
    /// Screen-size jobs handed out and not yet released; full-size tiles wait for them.
    int screenJobsRunning_ = 0; // guarded by lock_
    /// Full-size tiles start no earlier than this: the window gets the cores to show the
    /// screen-size picture just finished.
    std::chrono::steady_clock::time_point fullTilesFrom_ {}; // guarded by lock_
    QVector<TileThread*> threads_;
    DisplayConverter converter_;
    std::atomic<int> failed_ { 0 };
    /// A reader was turned away from the screen-size image (or is about to try).
    std::atomic<bool> screenReadWanted_ { false };
    /// Signalled, with renderedMutex_ taken and let go first, whenever a job has been finished.
    mutable std::mutex renderedMutex_;
    mutable std::condition_variable renderedChanged_;
};
