// Tile rendering: the grid, the order the tiles come in, the versions, and the workers as a
// document uses them (results through queued connections, failures survived).

#include "document_fixture.h"

#include "display/bitmap_image_rgb32.h"
#include "documents/image_context.h"
#include "documents/tile_manager.h"

#include "transform/interactive/interactive_transformation.h"

#include <gtest/gtest.h>

#include <QObject>
#include <QThread>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>

namespace {

using namespace document_fixture;

TEST(TileGrid, ColumnsRowsAndPartialTiles)
{
    struct Case {
        int width, height, edge;
        int columns, rows;
        QRect last; // the bottom-right tile
    };
    const Case cases[] = {
        { 6000, 4000, 512, 12, 8, QRect(QPoint(5632, 3584), QPoint(5999, 3999)) }, // exiv2-bug922a.jpg under Mesa
        { 6000, 4000, 256, 24, 16, QRect(QPoint(5888, 3840), QPoint(5999, 3999)) }, // the same without a context
        { 1024, 768, 256, 4, 3, QRect(QPoint(768, 512), QPoint(1023, 767)) }, // exact multiples: no partial tile
        { 700, 450, 256, 3, 2, QRect(QPoint(512, 256), QPoint(699, 449)) },
        { 512, 512, 512, 1, 1, QRect(QPoint(0, 0), QPoint(511, 511)) },
        { 1, 1, 256, 1, 1, QRect(QPoint(0, 0), QPoint(0, 0)) },
        { 257, 1, 256, 2, 1, QRect(QPoint(256, 0), QPoint(256, 0)) },
    };
    for (const Case& c : cases) {
        int columns = 0, rows = 0;
        const QVector<Tile> tiles = TileManager::buildTiles(c.width, c.height, c.edge, columns, rows);
        EXPECT_EQ(columns, c.columns) << c.width << "x" << c.height << "/" << c.edge;
        EXPECT_EQ(rows, c.rows) << c.width << "x" << c.height << "/" << c.edge;
        ASSERT_EQ(tiles.size(), c.columns * c.rows);
        EXPECT_EQ(tiles.back().rect(), c.last) << c.width << "x" << c.height << "/" << c.edge;
        // Row by row, left to right; together they cover the image once.
        long long area = 0;
        for (int i = 0; i < rows; ++i) {
            for (int j = 0; j < columns; ++j) {
                const Tile& t = tiles[i * columns + j];
                EXPECT_EQ(t.left, j * c.edge);
                EXPECT_EQ(t.top, i * c.edge);
                EXPECT_FALSE(t.screen);
                EXPECT_EQ(t.renderedVersion.load(), -1);
                EXPECT_EQ(t.requiredVersion.load(), -1);
                EXPECT_EQ(t.displayedVersion.load(), -1);
                area += static_cast<long long>(t.rect().width()) * t.rect().height();
            }
        }
        EXPECT_EQ(area, static_cast<long long>(c.width) * c.height);
    }
}

TEST(TileGrid, NeighboursAndDistances)
{
    // 3 columns × 2 rows: above, below, left, right, only those that exist.
    const auto n = TileManager::buildNeighbours(3, 2);
    const QVector<QVector<int>> expected = { { 3, 1 }, { 4, 0, 2 }, { 5, 1 }, { 0, 4 }, { 1, 3, 5 }, { 2, 4 } };
    EXPECT_EQ(n, expected);

    // A 1 × 1 grid: no neighbours; 0 when visible, the tile count (1) otherwise.
    const auto single = TileManager::buildNeighbours(1, 1);
    EXPECT_TRUE(single[0].isEmpty());
    EXPECT_EQ(TileManager::distances(single, { true }), QVector<int>({ 0 }));
    EXPECT_EQ(TileManager::distances(single, { false }), QVector<int>({ 1 }));

    // 4 × 3 with tile 5 (row 1, column 1) visible: Manhattan steps.
    const auto grid = TileManager::buildNeighbours(4, 3);
    QVector<bool> visible(12, false);
    visible[5] = true;
    EXPECT_EQ(TileManager::distances(grid, visible), QVector<int>({ 2, 1, 2, 3, 1, 0, 1, 2, 2, 1, 2, 3 }));
    // Nothing visible: every tile keeps the tile count.
    EXPECT_EQ(TileManager::distances(grid, QVector<bool>(12, false)), QVector<int>(12, 12));
}

class Tiles : public ::testing::Test {
protected:
    void SetUp() override
    {
        startDisplay();
        // 700 × 450 with 256-pixel tiles: 3 × 2 tiles, the last column and row partial.
        doc_ = ImageContext::create(sourceSet(700, 450), 256);
        tiles_ = doc_->getTileManager();
        QObject::connect(
            tiles_, &TileManager::signalFullsizeTileFinished, &receiver_,
            [this](QRect rect) { tileRects_.push_back(rect); }, Qt::QueuedConnection);
        QObject::connect(
            tiles_, &TileManager::signalScreensizeImageFinished, &receiver_, [this] { ++screenFinished_; },
            Qt::QueuedConnection);
        QObject::connect(
            tiles_, &TileManager::signalFullsizeImageFinished, &receiver_, [this] { ++fullFinished_; },
            Qt::QueuedConnection);
    }
    void TearDown() override
    {
        tiles_->slotStopProcessing();
        doc_.reset();
    }

    void prepare() { doc_->getTransformation()->prepareFullsize(qel::dummy_task_controller); }
    void change(float exposure)
    {
        qel::_config_params params;
        params.set_float(qel::interactive::k_exposure, exposure);
        doc_->getTransformation()->setParameters(params);
        tiles_->slotParametersChanged();
    }
    /// Full-size mode over the whole image, and a display conversion whose first full-size tile
    /// waits until `go` is ready, `holding` set meanwhile; the other jobs convert as usual.
    void holdFirstFullTile(std::shared_future<void> go, std::atomic<bool>& holding)
    {
        prepare();
        tiles_->slotSetViewMode(false);
        tiles_->slotSetVisibleArea(QRect(0, 0, 700, 450));
        const HistoricImage* screen = doc_->getProcessedImage()->get_image(IMAGE_SCREEN_SIZE).data();
        auto first = std::make_shared<std::atomic<bool>>(true);
        tiles_->setDisplayConverter(
            [screen, first, go, &holding](HistoricImage& state, const qel::_config_params& region) {
                if (&state != screen && first->exchange(false)) {
                    holding = true;
                    go.wait();
                }
                state.update_rgb_region(region, qel::dummy_task_controller);
            });
    }
    bool settled()
    {
        return waitFor([this] { return tiles_->queueSnapshot().isEmpty(); }) && (tiles_->slotStopProcessing(), true)
            && (QCoreApplication::processEvents(), true);
    }

    QObject receiver_;
    ImageContextPointer doc_;
    TileManager* tiles_ = nullptr;
    std::vector<QRect> tileRects_;
    int screenFinished_ = 0;
    int fullFinished_ = 0;
};

TEST_F(Tiles, QueueOrderInScreenAndFullMode)
{
    EXPECT_EQ(tiles_->columns(), 3);
    EXPECT_EQ(tiles_->rows(), 2);
    EXPECT_EQ(tiles_->screenJob().rect(), QRect(0, 0, 350, 225));

    struct Case {
        bool screenMode;
        QRect visible;
        QList<int> order;
    };
    const Case cases[] = {
        // Tile 4 (x 256–511, y 256–449) seen: then its ring 1, 3, 5, then 0, 2.
        { false, QRect(300, 300, 10, 10), { 4, -1, 1, 3, 5, 0, 2 } },
        { true, QRect(300, 300, 10, 10), { -1, 4, 1, 3, 5, 0, 2 } },
        // Two tiles seen: both first, in index order.
        { false, QRect(500, 100, 20, 100), { 1, 2, -1, 0, 4, 5, 3 } },
        // Nothing seen: every tile at the tile count, after the screen job in index order.
        { false, QRect(5000, 5000, 10, 10), { -1, 0, 1, 2, 3, 4, 5 } },
        { true, QRect(5000, 5000, 10, 10), { -1, 0, 1, 2, 3, 4, 5 } },
    };
    for (const Case& c : cases) {
        tiles_->slotStopProcessing(); // empties the queue
        tiles_->slotSetViewMode(c.screenMode);
        tiles_->slotSetVisibleArea(c.visible);
        // Without a parameter change no worker runs, so the queue stays for inspection; a mode
        // switch alone may have queued an order of its own in front, so look at the front.
        EXPECT_EQ(tiles_->queueSnapshot().mid(0, 7), c.order) << c.screenMode << " " << c.visible.x();
    }
}

TEST_F(Tiles, UnchangedVisibleTilesLeaveTheQueueAlone)
{
    tiles_->slotSetViewMode(false);
    tiles_->slotSetVisibleArea(QRect(300, 300, 10, 10));
    const QList<int> before = tiles_->queueSnapshot();
    tiles_->slotSetVisibleArea(QRect(260, 270, 200, 100)); // still only tile 4
    EXPECT_EQ(tiles_->queueSnapshot(), before);
    tiles_->slotSetViewMode(false);
    EXPECT_EQ(tiles_->queueSnapshot(), before);
    tiles_->slotSetVisibleArea(QRect(10, 10, 10, 10)); // tile 0 now: the new order goes in front
    const QList<int> after = tiles_->queueSnapshot();
    EXPECT_EQ(after.mid(0, 7), QList<int>({ 0, -1, 1, 3, 2, 4, 5 }));
    EXPECT_EQ(after.mid(7), before);
    tiles_->slotStopProcessing();
    EXPECT_TRUE(tiles_->queueSnapshot().isEmpty());
}

TEST_F(Tiles, VersionsStartAtMinusOneAndEveryChangeIsRenderedAndReported)
{
    EXPECT_EQ(tiles_->version(), -1);
    EXPECT_TRUE(tiles_->allFinished());
    prepare();
    tiles_->slotSetViewMode(false);
    tiles_->slotSetVisibleArea(QRect(0, 0, 700, 450));
    change(0.5f);
    ASSERT_TRUE(waitFor([this] { return fullFinished_ >= 1 && screenFinished_ >= 1; }));
    EXPECT_TRUE(settled());
    EXPECT_EQ(tiles_->version(), 0);
    EXPECT_TRUE(tiles_->allFinished());
    for (const Tile& t : tiles_->tiles()) {
        EXPECT_EQ(t.renderedVersion.load(), 0);
        EXPECT_EQ(t.displayedVersion.load(), 0);
    }
    EXPECT_EQ(tiles_->screenJob().displayedVersion.load(), 0);
    const std::set<std::pair<int, int>> corners = [this] {
        std::set<std::pair<int, int>> s;
        for (const QRect& r : tileRects_)
            s.insert({ r.left(), r.top() });
        return s;
    }();
    EXPECT_EQ(corners.size(), 6u);
    EXPECT_EQ(tiles_->failedJobs(), 0);
}

TEST_F(Tiles, RedisplayConvertsAgainWithoutRendering)
{
    prepare();
    std::atomic<int> conversions { 0 };
    tiles_->setDisplayConverter([&](HistoricImage& state, const qel::_config_params& region) {
        ++conversions;
        state.update_rgb_region(region, qel::dummy_task_controller);
    });
    change(0.f);
    ASSERT_TRUE(waitFor([this] { return fullFinished_ >= 1 && screenFinished_ >= 1; }));
    ASSERT_TRUE(settled());
    EXPECT_EQ(conversions.load(), 7);
    const auto rendered = planes(doc_->getProcessedImage()->get_image(IMAGE_FULL_SIZE));
    tiles_->slotRedisplayImage();
    ASSERT_TRUE(waitFor([this] { return fullFinished_ >= 2 && screenFinished_ >= 2; }));
    ASSERT_TRUE(settled());
    EXPECT_EQ(conversions.load(), 14);
    EXPECT_EQ(tiles_->version(), 0);
    for (const Tile& t : tiles_->tiles())
        EXPECT_EQ(t.renderedVersion.load(), 0);
    EXPECT_EQ(planes(doc_->getProcessedImage()->get_image(IMAGE_FULL_SIZE)), rendered);
}

TEST_F(Tiles, FullSizeTilesWaitForThePreparation)
{
    change(0.f);
    ASSERT_TRUE(waitFor([this] { return screenFinished_ >= 1; }));
    ASSERT_TRUE(settled());
    EXPECT_TRUE(tileRects_.empty());
    EXPECT_FALSE(tiles_->allFinished());
    prepare();
    tiles_->slotRedisplayImage();
    ASSERT_TRUE(waitFor([this] { return fullFinished_ >= 1; }));
    EXPECT_TRUE(tiles_->allFinished());
}

// The screen-size picture is what the user waits for: while it is made, the idle workers leave
// the full-size tiles queued behind it.
TEST_F(Tiles, FullSizeTilesWaitWhileTheScreenPictureIsMade)
{
    prepare();
    const HistoricImage* screen = doc_->getProcessedImage()->get_image(IMAGE_SCREEN_SIZE).data();
    std::mutex mutex;
    std::string order;
    std::atomic<bool> screenBusy { false };
    std::atomic<int> fullDuringScreen { 0 };
    tiles_->setDisplayConverter([&](HistoricImage& state, const qel::_config_params& region) {
        const bool isScreen = &state == screen;
        if (isScreen) {
            screenBusy = true;
            // Long enough for idle workers to take every full-size tile if they were let.
            std::this_thread::sleep_for(std::chrono::milliseconds(150));
            screenBusy = false;
        } else if (screenBusy) {
            ++fullDuringScreen;
        }
        {
            std::lock_guard lock(mutex);
            order += isScreen ? 's' : 'f';
        }
        state.update_rgb_region(region, qel::dummy_task_controller);
    });
    change(0.f);
    ASSERT_TRUE(waitFor([this] { return fullFinished_ >= 1 && screenFinished_ >= 1; }));
    ASSERT_TRUE(settled());
    EXPECT_EQ(fullDuringScreen.load(), 0);
    EXPECT_EQ(order, "sffffff");
}

// A slider step comes while the workers are in the middle of the full-size tiles of the previous
// one: whatever they had done of it, in the end every tile and the screen picture hold the newest
// parameters, exactly as one render of the whole image with them gives.
TEST_F(Tiles, AChangeWhileTilesRenderEndsWithThePictureOfTheNewestParameters)
{
    // The first full-size tile waits until the next step has been set: the other workers are
    // rendering theirs meanwhile.
    std::promise<void> changed;
    std::atomic<bool> holding { false };
    holdFirstFullTile(changed.get_future().share(), holding);
    change(0.3f);
    ASSERT_TRUE(waitFor([&] { return holding.load(); }));
    qel::_config_params newest;
    newest.set_float(qel::interactive::k_exposure, -1.2f);
    newest.set_int(qel::interactive::k_contrast, 40);
    doc_->getTransformation()->setParameters(newest);
    tiles_->slotParametersChanged();
    changed.set_value();
    ASSERT_TRUE(waitFor(
        [this] { return tiles_->allFinished() && tiles_->screenJob().displayedVersion.load() == tiles_->version(); }));
    ASSERT_TRUE(settled());
    EXPECT_EQ(tiles_->version(), 1);
    EXPECT_EQ(tiles_->failedJobs(), 0);

    for (const int kind : { IMAGE_FULL_SIZE, IMAGE_SCREEN_SIZE }) {
        const HistoricImagePointer processed = doc_->getProcessedImage()->get_image(kind);
        auto whole = HistoricImage::get_image(doc_->getSourceImage()->get_image(kind).data())->clone();
        doc_->getTransformation()->apply(*whole, qel::_config_params(), qel::dummy_task_controller);
        const auto reference = BitmapImageRgb32::fromImage(
            *whole, HistoricImage::get_rgb_image(processed.data())->getPixelOrder(), qel::dummy_task_controller);
        const std::size_t n = static_cast<std::size_t>(reference->width()) * reference->height();
        const unsigned char* expected = BitmapImageRgb32::getData(reference.get());
        EXPECT_EQ(pixels(processed), std::vector<unsigned char>(expected, expected + n * 4)) << kind;
        const auto wholePlanes = [&] {
            std::vector<float> out(whole->chnb().data(), whole->chnb().data() + n);
            out.insert(out.end(), whole->chne().data(), whole->chne().data() + n);
            out.insert(out.end(), whole->chnf().data(), whole->chnf().data() + n);
            return out;
        }();
        EXPECT_EQ(planes(processed), wholePlanes) << kind;
    }
}

// A reader of the rendered pixels (the clipboard's copy) never reads while a worker writes them, and
// reads only an image that carries the current parameters.
TEST_F(Tiles, RenderedPixelsAreReadOnlyWhenCurrentAndNeverWhileAWorkerWrites)
{
    std::promise<void> release;
    std::atomic<bool> holding { false };
    holdFirstFullTile(release.get_future().share(), holding);
    change(0.3f);
    ASSERT_TRUE(waitFor([&] { return holding.load(); }));
    EXPECT_FALSE(tiles_->isRendered(false));

    std::atomic<bool> read { false };
    std::atomic<bool> current { true };
    const auto reader = [&] {
        read = true;
        for (const Tile& tile : tiles_->tiles())
            current = current && tile.displayedVersion.load() == tiles_->version();
    };
    std::future<bool> answer = std::async(std::launch::async, [&] { return tiles_->readRendered(false, reader); });
    EXPECT_EQ(answer.wait_for(std::chrono::milliseconds(300)), std::future_status::timeout);
    EXPECT_FALSE(read.load());
    release.set_value();
    // Let go, the reader either found tiles still to render (and read nothing) or read them all
    // rendered.
    const bool answered = answer.get();
    EXPECT_EQ(answered, read.load());
    EXPECT_TRUE(current.load());

    ASSERT_TRUE(waitFor([this] { return tiles_->isRendered(false) && tiles_->isRendered(true); }));
    ASSERT_TRUE(settled());
    read = false;
    EXPECT_TRUE(tiles_->readRendered(false, reader));
    EXPECT_TRUE(read.load());
    EXPECT_TRUE(current.load());
    read = false;
    EXPECT_TRUE(tiles_->readRendered(true, [&] { read = true; }));
    EXPECT_TRUE(read.load());
}

// A wait for the rendered picture (the clipboard's copy) is told as the workers finish, holds none
// of their jobs, and ends when its caller gives up (a cancel).
TEST_F(Tiles, AWaitForTheRenderedPictureEndsWhenItIsRenderedOrGivenUp)
{
    std::promise<void> release;
    std::atomic<bool> holding { false };
    holdFirstFullTile(release.get_future().share(), holding);
    change(0.3f);
    ASSERT_TRUE(waitFor([&] { return holding.load(); }));

    // Given up: the wait ends without the picture.
    std::atomic<bool> giveUp { false };
    std::future<bool> stopped
        = std::async(std::launch::async, [&] { return tiles_->waitRendered(false, [&] { return giveUp.load(); }); });
    EXPECT_EQ(stopped.wait_for(std::chrono::milliseconds(200)), std::future_status::timeout);
    giveUp = true;
    ASSERT_EQ(stopped.wait_for(std::chrono::seconds(5)), std::future_status::ready);
    EXPECT_FALSE(stopped.get());

    // Waited for: the wait ends when the last job is finished, and the picture is current then.
    std::atomic<int> asked { 0 };
    std::future<bool> waited = std::async(std::launch::async, [&] {
        return tiles_->waitRendered(false, [&] {
            ++asked;
            return false;
        });
    });
    EXPECT_EQ(waited.wait_for(std::chrono::milliseconds(200)), std::future_status::timeout);
    release.set_value();
    ASSERT_EQ(waited.wait_for(std::chrono::seconds(30)), std::future_status::ready);
    EXPECT_TRUE(waited.get());
    EXPECT_TRUE(tiles_->isRendered(false));
    EXPECT_GT(asked.load(), 0);
    ASSERT_TRUE(settled());
    // Rendered already: no wait at all.
    EXPECT_TRUE(tiles_->waitRendered(false, [] { return true; }));
}

TEST_F(Tiles, AFailingJobLeavesTheWorkersAndTheQueueUsable)
{
    prepare();
    std::atomic<bool> failing { true };
    tiles_->setDisplayConverter([&](HistoricImage& state, const qel::_config_params& region) {
        if (failing && region.get_int("left") == 512 && region.get_int("top") == 0)
            throw std::runtime_error("display conversion failed");
        if (failing && region.get_int("left") == 0 && region.get_int("top") == 256)
            throw std::bad_alloc();
        state.update_rgb_region(region, qel::dummy_task_controller);
    });
    change(0.f);
    ASSERT_TRUE(waitFor([this] { return screenFinished_ >= 1 && tileRects_.size() >= 4; }));
    ASSERT_TRUE(settled());
    EXPECT_EQ(tiles_->failedJobs(), 2);
    EXPECT_EQ(fullFinished_, 0);
    EXPECT_FALSE(tiles_->allFinished());
    failing = false;
    change(0.1f);
    ASSERT_TRUE(waitFor([this] { return fullFinished_ >= 1; }));
    EXPECT_TRUE(tiles_->allFinished());
}

TEST_F(Tiles, StopEmptiesTheQueueAndTheNextChangeStartsFreshWorkers)
{
    prepare();
    tiles_->setThreadCount(1);
    std::atomic<int> conversions { 0 };
    tiles_->setDisplayConverter([&](HistoricImage& state, const qel::_config_params& region) {
        ++conversions;
        QThread::msleep(20);
        state.update_rgb_region(region, qel::dummy_task_controller);
    });
    change(0.f);
    tiles_->slotStopProcessing();
    EXPECT_TRUE(tiles_->queueSnapshot().isEmpty());
    const int afterStop = conversions.load();
    EXPECT_LT(afterStop, 7);
    QThread::msleep(60);
    EXPECT_EQ(conversions.load(), afterStop); // no worker left running
    change(0.2f);
    ASSERT_TRUE(waitFor([this] { return fullFinished_ >= 1 && tiles_->screenJob().displayedVersion.load() == 1; }));
    EXPECT_TRUE(tiles_->allFinished());
}

} // namespace
