// The image document: its processed set, what it shows, the swap out and back in (also when the
// user switches back before the swap-out job ran), and where it dies.

#include "document_fixture.h"

#include "display/bitmap_image_rgb32.h"
#include "documents/image_context.h"
#include "documents/image_context_tasks.h"
#include "documents/tile_manager.h"

#include "transform/interactive/interactive_transformation.h"

#include <gtest/gtest.h>

#include <QObject>
#include <QSignalSpy>
#include <QThread>
#include <QThreadPool>

#include <atomic>
#include <new>
#include <shared_mutex>
#include <stdexcept>
#include <thread>

namespace {

using namespace document_fixture;

class Document : public ::testing::Test {
protected:
    void SetUp() override { startDisplay(); }
    void TearDown() override { ImageContext::setFaultForTests({}); }
};

TEST_F(Document, ProcessedSetCopiesFullAndScreenImagesButNotTheNavigator)
{
    ImageContextPointer doc = ImageContext::create(sourceSet(120, 80), 256);
    ASSERT_TRUE(doc->getErrorMessage().isEmpty()) << doc->getErrorMessage().toStdString();
    const CurrentImageExPointer source = doc->getSourceImage();
    const CurrentImageExPointer processed = doc->getProcessedImage();
    ASSERT_TRUE(processed);
    for (int slot : { IMAGE_SCREEN_SIZE, IMAGE_FULL_SIZE }) {
        ASSERT_TRUE(processed->get_image(slot)) << slot;
        EXPECT_NE(processed->get_image(slot).data(), source->get_image(slot).data()) << slot;
        EXPECT_EQ(planes(processed->get_image(slot)), planes(source->get_image(slot))) << slot;
        EXPECT_EQ(pixels(processed->get_image(slot)), pixels(source->get_image(slot))) << slot;
    }
    EXPECT_FALSE(processed->get_image(IMAGE_NAVIGATOR));
    EXPECT_TRUE(doc->hasTransformation());
    EXPECT_FALSE(doc->isTransformationCreated());
    EXPECT_EQ(doc->getStoreState(), ImageContext::STORE_IN_MEMORY);
    EXPECT_EQ(doc->getViewPosition(), QPoint(-1, -1));
    EXPECT_EQ(doc->getSelectedPreset(), -1);
    EXPECT_TRUE(doc->isPreview());
}

TEST_F(Document, FailedCopyLeavesItsTextAndTheDocumentUsable)
{
    struct Case {
        std::function<void()> thrower;
        const char* expected; // start of the error text
    };
    const Case cases[] = {
        { [] { throw std::bad_alloc(); }, "Your computer is currently running a 32-bit operating system" },
        { [] { throw std::runtime_error("Can't write temporary file"); }, "Can't write temporary file" },
    };
    for (const Case& c : cases) {
        ImageContext::setFaultForTests([&c](const char* step) {
            if (std::strcmp(step, "copy-full") == 0)
                c.thrower();
        });
        ImageContextPointer doc = ImageContext::create(sourceSet(64, 48), 256);
        ImageContext::setFaultForTests({});
        EXPECT_TRUE(doc->getErrorMessage().startsWith(QString::fromUtf8(c.expected)))
            << doc->getErrorMessage().toStdString();
        EXPECT_FALSE(doc->getProcessedImage()->get_image(IMAGE_FULL_SIZE));
        EXPECT_TRUE(doc->hasTransformation());
    }
}

TEST_F(Document, DisplayedSetFollowsPreviewAndStoring)
{
    ImageContextPointer doc = ImageContext::create(sourceSet(64, 48), 256);
    EXPECT_EQ(doc->getDisplayedImage(), doc->getProcessedImage());
    doc->setPreview(false);
    EXPECT_EQ(doc->getDisplayedImage(), doc->getSourceImage());
    doc->setPreview(true);
    ASSERT_TRUE(doc->store(doc->requestStore()));
    EXPECT_EQ(doc->getStoreState(), ImageContext::STORE_STORED);
    EXPECT_FALSE(doc->getProcessedImage());
    EXPECT_EQ(doc->getDisplayedImage(), doc->getSourceImage());
    doc->restore();
}

TEST_F(Document, StoreThenRestoreEqualsAFreshBuildWithTheClippingFlags)
{
    ImageContextPointer doc = ImageContext::create(sourceSet(96, 64), 256);
    const auto freshScreen = pixels(doc->getProcessedImage()->get_image(IMAGE_SCREEN_SIZE));
    const auto freshFull = pixels(doc->getProcessedImage()->get_image(IMAGE_FULL_SIZE));
    const auto sourceFull = planes(doc->getSourceImage()->get_image(IMAGE_FULL_SIZE));

    ASSERT_TRUE(doc->store(doc->requestStore()));
    for (int slot : { IMAGE_SCREEN_SIZE, IMAGE_FULL_SIZE, IMAGE_NAVIGATOR })
        EXPECT_TRUE(doc->getSourceImage()->get_image(slot)->is_stored()) << slot;

    // Clipping set while stored reaches the source bitmaps now and the processed ones at restore.
    doc->setDarkClipping(true);
    doc->restore();
    EXPECT_EQ(doc->getStoreState(), ImageContext::STORE_IN_MEMORY);
    EXPECT_EQ(planes(doc->getSourceImage()->get_image(IMAGE_FULL_SIZE)), sourceFull);
    const CurrentImageExPointer processed = doc->getProcessedImage();
    ASSERT_TRUE(processed);
    EXPECT_EQ(pixels(processed->get_image(IMAGE_SCREEN_SIZE)), freshScreen);
    EXPECT_EQ(pixels(processed->get_image(IMAGE_FULL_SIZE)), freshFull);
    for (int slot : { IMAGE_SCREEN_SIZE, IMAGE_FULL_SIZE }) {
        const BitmapImageRgb32* bitmap = HistoricImage::get_rgb_image(processed->get_image(slot).data());
        EXPECT_TRUE(bitmap->darkClipping()) << slot;
        EXPECT_FALSE(bitmap->lightClipping()) << slot;
    }
}

TEST_F(Document, ClippingWhileStoredChangesOnlyTheSourceBitmaps)
{
    ImageContextPointer doc = ImageContext::create(sourceSet(64, 48), 256);
    const HistoricImagePointer oldProcessed = doc->getProcessedImage()->get_image(IMAGE_FULL_SIZE);
    ASSERT_TRUE(doc->store(doc->requestStore()));
    doc->setLightClipping(true);
    for (int slot : { IMAGE_SCREEN_SIZE, IMAGE_FULL_SIZE })
        EXPECT_TRUE(HistoricImage::get_rgb_image(doc->getSourceImage()->get_image(slot).data())->lightClipping());
    // The released processed image (kept alive here as a worker would) is not touched.
    EXPECT_FALSE(HistoricImage::get_rgb_image(oldProcessed.data())->lightClipping());
    doc->restore();
}

TEST_F(Document, StoreRequestMadeStaleByARestoreLeavesTheDocumentAlone)
{
    // The user switches away (a store job is queued) and back before the job runs: the job must not
    // swap out or drop the images of what is now the current document.
    ImageContextPointer doc = ImageContext::create(sourceSet(64, 48), 256);
    const CurrentImageExPointer processed = doc->getProcessedImage();
    auto* job = new ContextStoreThread;
    job->setAutoDelete(false);
    job->setImageContext(doc);
    doc->cancelStore();
    doc->restore();
    job->run();
    EXPECT_FALSE(job->stored());
    delete job;
    EXPECT_EQ(doc->getStoreState(), ImageContext::STORE_IN_MEMORY);
    EXPECT_EQ(doc->getProcessedImage(), processed);
    for (int slot : { IMAGE_SCREEN_SIZE, IMAGE_FULL_SIZE, IMAGE_NAVIGATOR })
        EXPECT_FALSE(doc->getSourceImage()->get_image(slot)->is_stored()) << slot;

    // A cancel that comes while the store waits for the renders: the store gives up, the restore
    // finds every image in memory.
    std::shared_lock render(doc->imagesGate());
    std::atomic<bool> result { true };
    const quint64 ticket = doc->requestStore();
    std::thread storer([&] { result = doc->store(ticket); });
    while (doc->getStoreState() != ImageContext::STORE_STORING)
        std::this_thread::yield();
    doc->cancelStore();
    storer.join();
    render.unlock();
    doc->restore();
    EXPECT_FALSE(result.load());
    EXPECT_EQ(doc->getStoreState(), ImageContext::STORE_IN_MEMORY);
    EXPECT_EQ(doc->getProcessedImage(), processed);
}

TEST_F(Document, FullSizePreparationOfASwappedOutDocumentIsOwedNotFailed)
{
    // The user opens a document and switches away before its preparation job ran: the job finds the
    // source parked. It must neither fail (the document list would close the document) nor read the
    // parked planes; the preparation runs once the document is back.
    ImageContextPointer doc = ImageContext::create(sourceSet(64, 48), 256);
    ASSERT_TRUE(doc->store(doc->requestStore()));
    auto* job = new ImageContextTask;
    job->setAutoDelete(false);
    job->setTaskType(ImageContextTask::PREPARE_FULLSIZE);
    job->setImageContext(doc);
    QSignalSpy prepared(job, &ImageContextTask::signalFullsizeTransformationCreated);
    QSignalSpy failed(job, &ImageContextTask::signalErrorMessage);
    job->run();
    EXPECT_EQ(prepared.count(), 0);
    EXPECT_EQ(failed.count(), 0);
    delete job;
    EXPECT_FALSE(doc->isTransformationCreated());

    doc->restore();
    EXPECT_TRUE(doc->takeDeferredPreparation());
    EXPECT_FALSE(doc->takeDeferredPreparation()); // owed once
    EXPECT_TRUE(doc->createFullTransformation());
    EXPECT_TRUE(doc->isTransformationCreated());
    EXPECT_FALSE(doc->takeDeferredPreparation());
}

TEST_F(Document, StoreAndRestoreAlternatingWhileTilesRenderEndInMemory)
{
    ImageContextPointer doc = ImageContext::create(sourceSet(300, 200), 64);
    doc->getTransformation()->prepareFullsize(qel::dummy_task_controller);
    TileManager* tiles = doc->getTileManager();
    tiles->slotSetViewMode(false);
    tiles->slotSetVisibleArea(QRect(0, 0, 300, 200));
    QThreadPool storePool;
    qel::_config_params params;
    for (int round = 0; round < 40; ++round) {
        params.set_float(qel::interactive::k_exposure, 0.05f * static_cast<float>(round % 7));
        doc->getTransformation()->setParameters(params);
        tiles->slotParametersChanged();
        if (round % 2 == 0) {
            // Sometimes the document list stops the tiles first, sometimes the job races them.
            if (round % 4 == 0)
                tiles->slotStopProcessing();
            auto* job = new ContextStoreThread;
            job->setImageContext(doc);
            storePool.start(job);
        }
        if (round % 3 == 0)
            QThread::usleep(300);
        doc->cancelStore();
        doc->restore();
        ASSERT_EQ(doc->getStoreState(), ImageContext::STORE_IN_MEMORY) << round;
        ASSERT_TRUE(doc->getProcessedImage()) << round;
    }
    storePool.waitForDone();
    tiles->slotStopProcessing();
    doc->restore();
    EXPECT_EQ(doc->getStoreState(), ImageContext::STORE_IN_MEMORY);
    for (int slot : { IMAGE_SCREEN_SIZE, IMAGE_FULL_SIZE, IMAGE_NAVIGATOR })
        EXPECT_FALSE(doc->getSourceImage()->get_image(slot)->is_stored()) << slot;
    EXPECT_EQ(tiles->failedJobs(), 0);
}

TEST_F(Document, SwitchingBetweenTwoDocumentsRacesStoresTilesAndJobsWithTheEventLoopTurning)
{
    // The user flips between two documents as fast as the event loop allows. The one left is
    // swapped out by a store job (sometimes after its tiles were stopped, sometimes racing them);
    // the one come back to is restored, redisplayed and re-rendered while its preparation and
    // source-refresh jobs, its tile workers and their queued reports are all in flight. In the end
    // both documents hold exactly what a document that was never swapped out renders.
    constexpr int W = 256;
    constexpr int H = 192;
    const auto exposure = [](int round) { return 0.1f * static_cast<float>(round % 5) - 0.2f; };
    ImageContextPointer docs[2]
        = { ImageContext::create(sourceSet(W, H), 64), ImageContext::create(sourceSet(W, H), 64) };
    QObject gui;
    int tileReports[2] = { 0, 0 };
    int imageReports[2] = { 0, 0 };
    int jobErrors = 0;
    for (int k = 0; k < 2; ++k) {
        TileManager* tiles = docs[k]->getTileManager();
        tiles->setThreadCount(3);
        tiles->slotSetViewMode(false);
        tiles->slotSetVisibleArea(QRect(0, 0, W / 2, H / 2));
        // Reported on the GUI thread as the document list receives them: the rectangle lies in the
        // image and the document can be asked for its processed set meanwhile.
        QObject::connect(
            tiles, &TileManager::signalFullsizeTileFinished, &gui,
            [&, k](QRect rect) {
                ++tileReports[k];
                EXPECT_TRUE(QRect(0, 0, W, H).contains(rect)) << rect.x() << "," << rect.y();
                (void)docs[k]->getProcessedImage();
            },
            Qt::QueuedConnection);
        QObject::connect(
            tiles, &TileManager::signalFullsizeImageFinished, &gui, [&, k] { ++imageReports[k]; },
            Qt::QueuedConnection);
    }
    const auto startJob = [&](const ImageContextPointer& doc, ImageContextTask::task_type type) {
        auto* task = new ImageContextTask;
        task->setTaskType(type);
        task->setImageContext(doc);
        QObject::connect(
            task, &ImageContextTask::signalErrorMessage, &gui, [&](ImageContextPointer, QString) { ++jobErrors; },
            Qt::QueuedConnection);
        doc->startTask(task);
    };
    startJob(docs[0], ImageContextTask::PREPARE_FULLSIZE);
    startJob(docs[1], ImageContextTask::PREPARE_FULLSIZE);

    QThreadPool storePool;
    storePool.setMaxThreadCount(2);
    qel::_config_params params;
    int current = 0;
    for (int round = 0; round < 60; ++round) {
        const ImageContextPointer& left = docs[current];
        const ImageContextPointer& shown = docs[1 - current];
        if (round % 3 == 0)
            left->getTileManager()->slotStopProcessing();
        auto* job = new ContextStoreThread;
        job->setImageContext(left);
        storePool.start(job);
        if (round % 4 == 1)
            waitFor([] { return false; }, 2); // sometimes the job gets ahead of the switch back

        // What the document list does on switching back.
        shown->cancelStore();
        shown->restore();
        ASSERT_EQ(shown->getStoreState(), ImageContext::STORE_IN_MEMORY) << round;
        ASSERT_TRUE(shown->getProcessedImage()) << round;
        shown->getTileManager()->slotRedisplayImage();
        if (shown->takeDeferredPreparation())
            startJob(shown, ImageContextTask::PREPARE_FULLSIZE);
        if (round % 5 == 2)
            startJob(shown, ImageContextTask::REFRESH_SOURCE);
        params.set_float(qel::interactive::k_exposure, exposure(round));
        shown->getTransformation()->setParameters(params);
        shown->getTileManager()->slotParametersChanged();
        waitFor([] { return false; }, round % 3);
        current = 1 - current;
    }
    storePool.waitForDone();

    // Both back in memory and rendered for one last parameter set; then swapped out once more and
    // switched back to, which only redisplays: the rebuilt processed set must be rendered again.
    params.set_float(qel::interactive::k_exposure, 0.15f);
    for (int k = 0; k < 2; ++k) {
        TileManager* tiles = docs[k]->getTileManager();
        docs[k]->cancelStore();
        docs[k]->restore();
        if (docs[k]->takeDeferredPreparation())
            startJob(docs[k], ImageContextTask::PREPARE_FULLSIZE);
        docs[k]->waitForTasks();
        ASSERT_TRUE(docs[k]->isTransformationCreated()) << k;
        const int before = imageReports[k];
        docs[k]->getTransformation()->setParameters(params);
        tiles->slotParametersChanged();
        ASSERT_TRUE(waitFor([&] { return imageReports[k] > before && tiles->allFinished(); })) << k;
        tiles->slotStopProcessing();
        ASSERT_TRUE(docs[k]->store(docs[k]->requestStore())) << k;
        docs[k]->restore();
        tiles->slotRedisplayImage();
        ASSERT_TRUE(waitFor([&] {
            return tiles->allFinished() && tiles->screenJob().displayedVersion.load() == tiles->version();
        })) << k;
        tiles->slotStopProcessing();
    }
    waitFor([] { return false; }, 20); // the last queued reports
    EXPECT_EQ(jobErrors, 0);
    EXPECT_GT(tileReports[0], 0);
    EXPECT_GT(tileReports[1], 0);

    // The reference: the same source, never swapped out, rendered once by one worker.
    ImageContextPointer reference = ImageContext::create(sourceSet(W, H), 64);
    reference->getTransformation()->prepareFullsize(qel::dummy_task_controller);
    reference->getTransformation()->setParameters(params);
    TileManager* referenceTiles = reference->getTileManager();
    referenceTiles->setThreadCount(1);
    referenceTiles->slotSetViewMode(false);
    referenceTiles->slotParametersChanged();
    ASSERT_TRUE(waitFor([&] {
        return referenceTiles->allFinished()
            && referenceTiles->screenJob().displayedVersion.load() == referenceTiles->version();
    }));
    referenceTiles->slotStopProcessing();
    for (int k = 0; k < 2; ++k) {
        for (int slot : { IMAGE_SCREEN_SIZE, IMAGE_FULL_SIZE, IMAGE_NAVIGATOR }) {
            ASSERT_FALSE(docs[k]->getSourceImage()->get_image(slot)->is_stored()) << k << " " << slot;
            EXPECT_EQ(planes(docs[k]->getSourceImage()->get_image(slot)),
                planes(reference->getSourceImage()->get_image(slot)))
                << k << " " << slot;
        }
        for (int slot : { IMAGE_SCREEN_SIZE, IMAGE_FULL_SIZE }) {
            EXPECT_EQ(planes(docs[k]->getProcessedImage()->get_image(slot)),
                planes(reference->getProcessedImage()->get_image(slot)))
                << k << " " << slot;
            EXPECT_EQ(pixels(docs[k]->getProcessedImage()->get_image(slot)),
                pixels(reference->getProcessedImage()->get_image(slot)))
                << k << " " << slot;
        }
        EXPECT_EQ(docs[k]->getTileManager()->failedJobs(), 0) << k;
    }
}

TEST_F(Document, LastReferenceDroppedOnAWorkerDiesOnTheGuiThread)
{
    std::atomic<QThread*> diedOn { nullptr };
    std::atomic<bool> died { false };
    {
        ImageContextPointer doc = ImageContext::create(sourceSet(64, 48), 256);
        QObject::connect(doc.data(), &QObject::destroyed, [&] {
            diedOn = QThread::currentThread();
            died = true;
        });
        // The store job holds the last reference.
        auto* job = new ContextStoreThread;
        job->setImageContext(doc);
        doc.reset();
        QThreadPool pool;
        pool.start(job);
        pool.waitForDone();
    }
    EXPECT_TRUE(waitFor([&] { return died.load(); }));
    EXPECT_EQ(diedOn.load(), QThread::currentThread());

    // A job on the document's own pool holding the last reference: the pool must not wait on itself.
    died = false;
    {
        ImageContextPointer doc = ImageContext::create(sourceSet(64, 48), 256);
        QObject::connect(doc.data(), &QObject::destroyed, [&] { died = true; });
        auto* task = new ImageContextTask;
        task->setImageContext(doc);
        task->setTaskType(ImageContextTask::REFRESH_SOURCE);
        ImageContext* raw = doc.data();
        doc.reset();
        raw->startTask(task);
    }
    EXPECT_TRUE(waitFor([&] { return died.load(); }));
}

} // namespace
