/*
 * Renders an image in the background as one screen-size job and a grid of full-size tiles. Slots
 * raise the required version or reset the displayed one, rebuild orders the queue by distance from
 * the visible area, and worker threads take jobs with pop and carry them out in renderOne. A job
 * compares its rendered and displayed versions with the required one, so an entry queued twice
 * finds nothing left to do. lock_ guards the queue and the worker list, while each job's own lock
 * guards its pixels.
 */
#include "documents/tile_manager.h"

#include "base/traxelon_trace.h"
#include "display/current_image_ex.h"
#include "display/historic_image.h"
#include "documents/image_context.h"

#include "image/internal_image.h"
#include "runtime/task_controller.h"
#include "transform/interactive/interactive_transformation.h"

#include <QElapsedTimer>
#include <QThread>

#include <algorithm>
#include <exception>
#include <shared_mutex>
#include <vector>

Tile::Tile(int l, int t, int r, int b, bool screenJob)
    : left(l)
    , top(t)
    , right(r)
    , bottom(b)
    , screen(screenJob)
{
}

// The lock is not copied, so the copy has a free one of its own. Atomics cannot be copied, hence
// the separate loads.
Tile::Tile(const Tile& other)
    : left(other.left)
    , top(other.top)
    , right(other.right)
    , bottom(other.bottom)
    , screen(other.screen)
    , renderedVersion(other.renderedVersion.load())
    , requiredVersion(other.requiredVersion.load())
    , displayedVersion(other.displayedVersion.load())
{
}

Tile& Tile::operator=(const Tile& other)
{
    left = other.left;
    top = other.top;
    right = other.right;
    bottom = other.bottom;
    screen = other.screen;
    renderedVersion = other.renderedVersion.load();
    requiredVersion = other.requiredVersion.load();
    displayedVersion = other.displayedVersion.load();
    return *this;
}

// ---------------------------------------------------------------------------------------------

namespace {

thread_local TileThread* t_worker = nullptr;

// How long after a screen-size picture the full-size tiles wait: about what the window takes to
// put the picture on screen, and during a slider drag the next step usually comes within it.
constexpr std::chrono::milliseconds k_screen_picture_time { 40 };

// How often a wait for the rendered picture asks whether to go on waiting, with no job finished.
constexpr std::chrono::milliseconds k_render_wait_step { 50 };

// About a millisecond of rendering on one core: how late a full-size tile notices a parameter change.
constexpr int k_band_pixels = 32 * 1024;

} // namespace

TileThread::TileThread(ImageContext* document, TileManager* manager)
    : document_(document)
    , manager_(manager)
{
}

TileThread::~TileThread()
{
    wait();
}

void TileThread::start()
{
    // Assigning to a std::thread that is still joinable ends the process, so an earlier run is
    // joined first.
    wait();
    running_ = true;
    thread_ = std::thread([this] {
        t_worker = this;
        run();
        t_worker = nullptr;
        running_ = false;
    });
}

// Returns once run has ended, which needs pop to answer false. A worker must not call it on
// itself. Repeated calls do nothing, as a joined thread is no longer joinable.
void TileThread::wait()
{
    if (thread_.joinable())
        thread_.join();
}

TileThread* TileThread::current()
{
    return t_worker;
}

void TileThread::run()
{
    Tile* tile = nullptr;
    while (manager_->pop(tile)) {
        // An exception leaving a thread function would end the process, so a failed job is
        // reported and the worker takes the next one.
        try {
            renderOne(*tile);
        } catch (const std::exception& e) {
            manager_->jobFailed(*tile, e.what());
        } catch (...) {
            manager_->jobFailed(*tile, "unknown error");
        }
        // renderOne has returned, so the job's lock is free for a reader. This must follow a
        // failed job too: pop counted it, and full-size tiles wait until the count is back at 0.
        if (tile->screen)
            manager_->screenJobReleased();
    }
}

void TileThread::renderOne(Tile& tile)
{
    // The queue can hold a job twice, so two workers may meet here; the second waits and then
    // finds the versions up to date.
    std::lock_guard tileLock(tile.lock);
    const int required = tile.requiredVersion.load();
    qel::_config_params region;
    // Tile edges are inclusive and region ends exclusive: a tile with columns 768 to 999 gives
    // left 768 and right 1000.
    region.set_int(qel::interactive::k_left, tile.left);
    region.set_int(qel::interactive::k_right, tile.right + 1);
    region.set_int(qel::interactive::k_top, tile.top);
    region.set_int(qel::interactive::k_bottom, tile.bottom + 1);

    const auto transformation = document_->transformationRef();
    if (!transformation)
        return;
    if (!tile.screen && !transformation->isFullsizePrepared())
        return; // queued again by the next parameter change or redisplay

    // Shared: a store parks the images only between renders.
    std::shared_lock images(document_->imagesGate());
    const CurrentImageExPointer processed = document_->getProcessedImage();
    if (!processed)
        return;
    const HistoricImagePointer state = processed->get_image(tile.screen ? IMAGE_SCREEN_SIZE : IMAGE_FULL_SIZE);
    qel::image::_internal_image* target = HistoricImage::get_image(state.data());
    if (target == nullptr)
        return;
    // A full-size tile is rendered in bands of rows. When the parameters change meanwhile it stops
    // at the next band: the change queued it again, and the cores go to the new screen picture
    // instead of to a tile of parameters nobody will see.
    const auto outdated = [&tile, required] { return !tile.screen && tile.requiredVersion.load() != required; };
    if (tile.renderedVersion.load() < required) {
        document_->markProcessedRendered();
        // A tile 256 pixels wide gets bands of 32768 / 256 = 128 rows. The screen job is a single
        // band and is not cut short, so a steady run of changes cannot keep every screen picture
        // from being finished.
        const int bandRows = tile.screen ? tile.bottom - tile.top + 1
                                         : std::max(1, k_band_pixels / std::max(1, tile.right - tile.left + 1));
        for (int top = tile.top; top <= tile.bottom; top += bandRows) {
            if (outdated())
                return;
            qel::_config_params band = region;
            band.set_int(qel::interactive::k_top, top);
            band.set_int(qel::interactive::k_bottom, std::min(top + bandRows, tile.bottom + 1));
            transformation->apply(*target, band, qel::dummy_task_controller);
        }
        // This is the version read at the start, not the newest one: after a change during
        // rendering the tile still counts as behind, and its new queue entry renders it again.
        tile.renderedVersion = required;
    }
    if (outdated())
        return;
    // Checked apart from the rendered version, because slotRedisplayImage resets the displayed
    // version alone: the pixels are then converted again without being rendered again.
    if (tile.displayedVersion.load() < required) {
        manager_->displayConverter()(*state, region);
        tile.displayedVersion = required;
        // Signals go out on this worker thread with the tile's lock still held, so a directly
        // connected receiver must not call readRendered for the same picture.
        manager_->slotTileFinishedInternal(tile);
    }
}

// ---------------------------------------------------------------------------------------------

TileManager::TileManager(ImageContext* document, int tileEdge)
    : document_(document)
    , tileEdge_(std::max(1, tileEdge))
{
    int W = 0, H = 0, sw = 0, sh = 0;
    if (document != nullptr) {
        const CurrentImageExPointer source = document->getSourceImage();
        if (const HistoricImagePointer full = source->get_image(IMAGE_FULL_SIZE))
            full->get_size(W, H);
        if (const HistoricImagePointer screen = source->get_image(IMAGE_SCREEN_SIZE))
            screen->get_size(sw, sh);
    }
    // Fills columns_ and rows_, which the next line needs.
    tiles_ = buildTiles(W, H, tileEdge_, columns_, rows_);
    neighbours_ = buildNeighbours(columns_, rows_);
    // Without a screen-size state the corners are (0, 0, -1, -1), an empty job with no rows to
    // render.
    screenJob_ = Tile(0, 0, sw - 1, sh - 1, true);
    // The slots are null for now; restartWorkers creates the threads when there is first something
    // to render.
    threads_.resize(std::max(1, QThread::idealThreadCount()));
    converter_ = [](HistoricImage& state, const qel::_config_params& region) {
        state.update_rgb_region(region, qel::dummy_task_controller);
    };
}

TileManager::~TileManager()
{
    slotStopProcessing();
}

// Rounds the counts up and cuts the last column and row to the image. Width 1000 with edge 256
// gives 1255 / 256 = 4 columns, the last from 768 to 999. An empty image gives no tiles.
QVector<Tile> TileManager::buildTiles(int width, int height, int tileEdge, int& columns, int& rows)
{
    const int T = std::max(1, tileEdge);
    columns = width > 0 ? (width + T - 1) / T : 0;
    rows = height > 0 ? (height + T - 1) / T : 0;
    QVector<Tile> tiles;
    tiles.reserve(columns * rows);
    for (int i = 0; i < rows; ++i) {
        const int y = i * T;
        const int h = std::min(T, height - y);
        for (int j = 0; j < columns; ++j) {
            const int x = j * T;
            const int w = std::min(T, width - x);
            tiles.append(Tile(x, y, x + w - 1, y + h - 1, false));
        }
    }
    return tiles;
}

// Tiles are numbered row by row, and only those sharing an edge are neighbours. In a grid of 3
// columns and 2 rows, tile 4 has the neighbours 1, 3 and 5.
QVector<QVector<int>> TileManager::buildNeighbours(int columns, int rows)
{
    QVector<QVector<int>> neighbours(columns * rows);
    for (int i = 0; i < rows; ++i) {
        for (int j = 0; j < columns; ++j) {
            QVector<int>& list = neighbours[i * columns + j];
            if (i > 0)
                list.append((i - 1) * columns + j);
            if (i < rows - 1)
                list.append((i + 1) * columns + j);
            if (j > 0)
                list.append(i * columns + j - 1);
            if (j < columns - 1)
                list.append(i * columns + j + 1);
        }
    }
    return neighbours;
}

// Steps from each tile to the nearest visible one, relaxed until a pass changes nothing. Three
// tiles in a row with only the last visible start as 3, 3, 0, become 3, 1, 0 and then 2, 1, 0.
// With none visible all stay at n.
QVector<int> TileManager::distances(const QVector<QVector<int>>& neighbours, const QVector<bool>& visible)
{
    const int n = static_cast<int>(neighbours.size());
    QVector<int> distance(n, n);
    for (int k = 0; k < n; ++k) {
        if (visible.value(k))
            distance[k] = 0;
    }
    bool changed = true;
    while (changed) {
        changed = false;
        for (int k = 0; k < n; ++k) {
            int nearest = n;
            for (int m : neighbours[k])
                nearest = std::min(nearest, distance[m]);
            if (nearest + 1 < distance[k]) {
                distance[k] = nearest + 1;
                changed = true;
            }
        }
    }
    return distance;
}

void TileManager::setDisplayConverter(DisplayConverter converter)
{
    std::lock_guard locker(lock_);
    // An empty function is ignored, so converter_ can be called at any time.
    if (converter)
        converter_ = std::move(converter);
}

// Stops the workers and drops the queue. The new slots stay null until restartWorkers runs, and a
// count below 1 becomes 1.
void TileManager::setThreadCount(int count)
{
    slotStopProcessing();
    std::lock_guard locker(lock_);
    threads_.fill(nullptr, std::max(1, count));
}

// Returns a copy, so that the conversion itself runs without lock_ and does not hold up the queue.
TileManager::DisplayConverter TileManager::displayConverter() const
{
    std::lock_guard locker(lock_);
    return converter_;
}

QList<int> TileManager::queueSnapshot() const
{
    std::lock_guard locker(lock_);
    return queue_;
}

// The displayed version stays behind, so the job is tried again the next time it is queued.
void TileManager::jobFailed(const Tile& tile, const char* what)
{
    ++failed_;
    traxelonTrace(
        "TileManager: the job (%d, %d, %d, %d) failed: %s", tile.left, tile.top, tile.right, tile.bottom, what);
}

// Does not wait: while a worker holds the screen job this returns false, and
// signalScreensizeImageReadable tells when to try again.
bool TileManager::tryReadScreenImage(const std::function<void()>& read)
{
    // Wished for before trying: a worker that lets go in between still sees the wish and answers it.
    screenReadWanted_ = true;
    std::unique_lock job(screenJob_.lock, std::try_to_lock);
    if (!job.owns_lock())
        return false;
    screenReadWanted_ = false;
    read();
    return true;
}

// Compares with version_, which rises before any job's required version, so a picture counts as
// outdated as soon as the parameters change. An image without tiles counts as rendered at full
// size.
bool TileManager::isRendered(bool screen) const
{
    const int version = version_.load();
    const auto current = [version](const Tile& tile) { return tile.displayedVersion.load() == version; };
    return screen ? current(screenJob_) : std::all_of(tiles_.cbegin(), tiles_.cend(), current);
}

// A failed job never brings its tile up to date by itself, so stop may be the only way out. It is
// called with renderedMutex_ held, where finishing workers queue up, and should therefore be
// quick.
bool TileManager::waitRendered(bool screen, const std::function<bool()>& stop) const
{
    std::unique_lock locker(renderedMutex_);
    while (!isRendered(screen)) {
        if (stop())
            return false;
        renderedChanged_.wait_for(locker, k_render_wait_step);
    }
    return true;
}

bool TileManager::readRendered(bool screen, const std::function<void()>& read) const
{
    // Every job of the image, in one order; a worker holds one job at a time, so no wait closes a
    // circle.
    std::vector<std::unique_lock<std::mutex>> held;
    if (screen) {
        held.emplace_back(screenJob_.lock);
    } else {
        held.reserve(static_cast<std::size_t>(tiles_.size()));
        for (const Tile& tile : tiles_)
            held.emplace_back(tile.lock);
    }
    // Asked only with the locks held: from here on no worker can write these pixels, whereas an
    // answer obtained earlier could be out of date by the time of the read.
    if (!isRendered(screen))
        return false;
    read();
    return true;
}

// Undoes the count made in pop and starts the pause for full-size tiles. All workers are woken,
// since several may be waiting for the count to reach 0. The exchange answers one wish with one
// signal.
void TileManager::screenJobReleased()
{
    {
        std::lock_guard locker(lock_);
        --screenJobsRunning_;
        fullTilesFrom_ = std::chrono::steady_clock::now() + k_screen_picture_time;
    }
    jobsQueued_.notify_all();
    if (screenReadWanted_.exchange(false))
        emit signalScreensizeImageReadable();
}

void TileManager::slotSetVisibleArea(QRect area)
{
    // In full-size image coordinates, as the tiles are. Scrolling that leaves the same tiles
    // visible does not touch the queue.
    visibleArea_ = area;
    rebuild(false);
}

void TileManager::slotSetViewMode(bool screenMode)
{
    screenMode_ = screenMode;
    rebuild(false);
}

void TileManager::rebuild(bool force)
{
    const int n = static_cast<int>(tiles_.size());
    // The mode and one digit per tile: with the first and third of three tiles visible in screen
    // mode it is "screen101". An equal pattern means an equal order.
    QString pattern = screenMode_ ? QStringLiteral("screen") : QStringLiteral("full");
    QVector<bool> visible(n, false);
    for (int k = 0; k < n; ++k) {
        visible[k] = tiles_[k].rect().intersects(visibleArea_);
        pattern.append(visible[k] ? QLatin1Char('1') : QLatin1Char('0'));
    }
    const QVector<int> distance = distances(neighbours_, visible);
    {
        std::lock_guard locker(lock_);
        if (pattern == pattern_ && !force)
            return;
        pattern_ = pattern;
    }
    QList<int> order;
    order.reserve(n + 1);
    auto appendDistance = [&](int d) {
        for (int k = 0; k < n; ++k) {
            if (distance[k] == d)
                order.append(k);
        }
    };
    // With three tiles in a row and only tile 0 visible, screen mode queues -1, 0, 1, 2 and
    // full-size mode 0, -1, 1, 2, where -1 is the screen job. Distances run up to n, so tiles are
    // queued even when none is visible.
    if (screenMode_) {
        order.append(-1);
        for (int d = 0; d <= n; ++d)
            appendDistance(d);
    } else {
        appendDistance(0);
        order.append(-1);
        for (int d = 1; d <= n; ++d)
            appendDistance(d);
    }
    std::lock_guard locker(lock_);
    // Older entries stay behind the new ones; when their turn comes, renderOne finds those jobs
    // done.
    order.append(queue_);
    queue_ = std::move(order);
}

void TileManager::slotParametersChanged()
{
    QElapsedTimer timer;
    timer.start();
    if (const auto transformation = document_ != nullptr ? document_->transformationRef() : nullptr) {
        if (const CurrentImageExPointer processed = document_->getProcessedImage()) {
            transformation->prepareImage(HistoricImage::get_image(processed->get_image(IMAGE_SCREEN_SIZE).data()));
            transformation->prepareImage(HistoricImage::get_image(processed->get_image(IMAGE_FULL_SIZE).data()));
        }
    }
    int version = 0;
    {
        std::lock_guard locker(lock_);
        version = ++version_;
    }
    // Raised before the jobs are queued, so a worker that takes a new entry sees the new version.
    // It also makes full-size tiles now rendering stop at their next band.
    for (Tile& tile : tiles_)
        tile.requiredVersion = version;
    screenJob_.requiredVersion = version;
    // Forced, because the visible tiles are usually the same as before and the pattern check would
    // queue nothing.
    rebuild(true);
    restartWorkers();
    traxelonTrace(
        "TileManager::slotParametersChanged() at time %0.2f sec", static_cast<double>(timer.elapsed()) / 1000.0);
}

void TileManager::slotRedisplayImage()
{
    for (Tile& tile : tiles_)
        tile.displayedVersion = -1;
    screenJob_.displayedVersion = -1;
    rebuild(true);
    restartWorkers();
}

// Marks all pixels as missing but queues nothing: slotParametersChanged or slotRedisplayImage has
// to follow.
void TileManager::slotImagesReplaced()
{
    for (Tile& tile : tiles_) {
        tile.renderedVersion = -1;
        tile.displayedVersion = -1;
    }
    screenJob_.renderedVersion = -1;
    screenJob_.displayedVersion = -1;
}

void TileManager::restartWorkers()
{
    {
        std::lock_guard locker(lock_);
        // Only empty slots get a thread; workers already there sleep in pop and are woken below.
        for (TileThread*& worker : threads_) {
            if (worker == nullptr) {
                worker = new TileThread(document_, this);
                worker->start();
            }
        }
    }
    jobsQueued_.notify_all();
}

void TileManager::slotTileFinishedInternal(Tile tile)
{
    // A waiter that has just found the picture not yet rendered is waiting by the time it is told.
    {
        std::lock_guard locker(renderedMutex_);
    }
    renderedChanged_.notify_all();
    if (tile.screen) {
        emit signalScreensizeImageFinished();
        return;
    }
    emit signalFullsizeTileFinished(tile.rect());
    if (allFinished())
        emit signalFullsizeImageFinished();
}

bool TileManager::allFinished() const
{
    const int version = version_.load();
    return std::all_of(
        tiles_.begin(), tiles_.end(), [version](const Tile& tile) { return tile.displayedVersion.load() == version; });
}

void TileManager::slotStopProcessing()
{
    QVector<TileThread*> stopping;
    {
        std::lock_guard locker(lock_);
        queue_.clear();
        // The list is emptied under the lock but joined outside it, because a worker needs lock_
        // to leave pop. The resize puts null slots back for a later restart.
        stopping.swap(threads_);
        threads_.resize(stopping.size());
        stopping_ = true;
    }
    jobsQueued_.notify_all();
    for (TileThread* worker : std::as_const(stopping)) {
        if (worker != nullptr) {
            // A job already begun is finished first, so this can take as long as a render.
            worker->wait();
            delete worker;
        }
    }
    std::lock_guard locker(lock_);
    // Without this, workers started later would leave at once.
    stopping_ = false;
}

// Sleeps until a job may start and returns false only when stopping. The pointer handed out leads
// into tiles_, which must not be reallocated while workers run.
bool TileManager::pop(Tile*& tile)
{
    std::unique_lock locker(lock_);
    // The picture on screen comes first: while the screen-size job renders, and for a moment after
    // while the window shows it, the full-size tiles behind it leave it the cores.
    for (;;) {
        jobsQueued_.wait(locker,
            [this] { return stopping_ || (!queue_.isEmpty() && (queue_.first() < 0 || screenJobsRunning_ == 0)); });
        if (stopping_)
            return false;
        if (queue_.first() < 0 || std::chrono::steady_clock::now() >= fullTilesFrom_)
            break;
        // Loops back after waking, as the queue may have changed: if the pause ends at 140 ms and
        // a screen job is queued at 120 ms, that job is taken at once.
        jobsQueued_.wait_until(locker, fullTilesFrom_);
    }
    const int index = queue_.takeFirst();
    // Counted under the same lock that took the entry, so no other worker can slip in a full-size
    // tile between the two.
    if (index < 0)
        ++screenJobsRunning_;
    tile = index < 0 ? &screenJob_ : &tiles_[index];
    return true;
}
