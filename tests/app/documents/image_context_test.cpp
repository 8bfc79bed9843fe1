// The image document: its processed set, what it shows, the swap out and back in (also when the
// user switches back before the swap-out job ran), and where it dies.

#include "document_fixture.h"

#include "display/bitmap_image_rgb32.h"
#include "documents/image_context.h"
#include "documents/image_context_tasks.h"
#include "documents/tile_manager.h"

#include "transform/interactive/interactive_transformation.h"

#include <gtest/gtest.h>

#include <QThread>
#include <QThreadPool>

#include <atomic>
#include <new>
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
    QReadLocker render(&doc->imagesGate());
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
