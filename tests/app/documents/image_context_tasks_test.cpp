// The document's background jobs: what each type does and reports, and that every failure but a
// cancellation is told with its document.

#include "document_fixture.h"

#include "display/bitmap_image_rgb32.h"
#include "documents/image_context.h"
#include "documents/image_context_tasks.h"

#include "transform/interactive/interactive_transformation.h"

#include <gtest/gtest.h>

#include <QObject>

#include <cstring>
#include <new>
#include <stdexcept>
#include <vector>

namespace {

using namespace document_fixture;

// Runs the document's background jobs one at a time and compares the signals they send with the
// state they leave in the document. The fixture's run() builds a task, gathers its four signals
// into a Reports value and returns once they have been delivered, so a test creates a document,
// runs a job type and checks counts and flags. Failures are provoked through a static fault hook
// on ImageContext, which has to be emptied again after use. The last test drives updateImagesTask
// directly and changes a setting on the process-wide image converter, which it puts back.
struct Reports {
    int screenCreated = 0;
    int fullCreated = 0;
    std::vector<std::pair<ImageContextPointer, int>> finished;
    std::vector<std::pair<ImageContextPointer, QString>> errors;
};

class Jobs : public ::testing::Test {
protected:
    void SetUp() override { startDisplay(); }
    // The hook is static and outlives a test, so a lambda that captured a test's locals has to be
    // gone before the next test starts.
    void TearDown() override { ImageContext::setFaultForTests({}); }

    /// Runs a task of `type` on the document's pool (or directly without a document) and collects
    /// its queued reports.
    Reports run(const ImageContextPointer& doc, ImageContextTask::task_type type)
    {
        Reports r;
        auto* task = new ImageContextTask;
        task->setImageContext(doc);
        task->setTaskType(type);
        // Queued delivery makes the lambdas run on this thread inside processEvents(), not on the
        // pool thread, so they can write to the local r without a lock.
        QObject::connect(
            task, &ImageContextTask::signalScreensizeTransformationCreated, &receiver_, [&r] { ++r.screenCreated; },
            Qt::QueuedConnection);
        QObject::connect(
            task, &ImageContextTask::signalFullsizeTransformationCreated, &receiver_, [&r] { ++r.fullCreated; },
            Qt::QueuedConnection);
        QObject::connect(
            task, &ImageContextTask::signalImageContextTaskFinished, &receiver_,
            [&r](ImageContextPointer d, int kind, bool ok) {
                // A report with ok set to false fails whichever test is running; the tests
                // themselves compare only the document and the kind.
                EXPECT_TRUE(ok);
                r.finished.emplace_back(d, kind);
            },
            Qt::QueuedConnection);
        QObject::connect(
            task, &ImageContextTask::signalErrorMessage, &receiver_,
            [&r](ImageContextPointer d, QString text) { r.errors.emplace_back(d, text); }, Qt::QueuedConnection);
        if (doc) {
            doc->startTask(task);
            doc->waitForTasks();
        } else {
            // No pool takes the task on this path, so it runs on the calling thread and is deleted
            // here.
            task->run();
            delete task;
        }
        // The job has ended, so its reports are already queued. They must be delivered before r is
        // returned, because the lambdas hold a reference to it.
        QCoreApplication::processEvents();
        return r;
    }

    // Lives on the test's thread, which is what brings the queued reports back to it.
    QObject receiver_;
};

TEST_F(Jobs, WithoutADocumentNothingHappens)
{
    const Reports r = run({}, ImageContextTask::PREPARE_FULLSIZE);
    EXPECT_EQ(r.fullCreated, 0);
    EXPECT_TRUE(r.errors.empty());
    EXPECT_TRUE(r.finished.empty());
}

TEST_F(Jobs, PreparingTheFullSizeImageMakesTheDocumentReady)
{
    ImageContextPointer doc = ImageContext::create(sourceSet(96, 64), 256);
    // Creating a document does not make it ready, so the true value below comes from the job.
    ASSERT_FALSE(doc->isTransformationCreated());
    const Reports r = run(doc, ImageContextTask::PREPARE_FULLSIZE);
    EXPECT_EQ(r.fullCreated, 1);
    EXPECT_TRUE(r.errors.empty());
    EXPECT_TRUE(doc->isTransformationCreated());
    EXPECT_TRUE(doc->getTransformation()->isFullsizePrepared());

    // Type 0 builds a new transformation, which has no full-size preparation yet.
    const Reports again = run(doc, ImageContextTask::CREATE_TRANSFORMATION);
    EXPECT_EQ(again.screenCreated, 1);
    EXPECT_FALSE(doc->isTransformationCreated());
}

TEST_F(Jobs, RefreshReportsEachSourceImageItHas)
{
    ImageContextPointer doc = ImageContext::create(sourceSet(96, 64), 256);
    // Spoil the source bitmaps, so a refresh must convert them again.
    const auto before = pixels(doc->getSourceImage()->get_image(IMAGE_FULL_SIZE));
    BitmapImageRgb32* bitmap = HistoricImage::get_rgb_image(doc->getSourceImage()->get_image(IMAGE_FULL_SIZE).data());
    // Writes into the document's own bitmap; the comparison with `before` at the end holds only if
    // the job rebuilt these pixels.
    std::memset(BitmapImageRgb32::getData(bitmap), 7, before.size());
    const Reports r = run(doc, ImageContextTask::REFRESH_SOURCE);
    // One report per image, in the order sent: kind 0, then kind 1.
    ASSERT_EQ(r.finished.size(), 2u);
    EXPECT_EQ(r.finished[0].first, doc);
    EXPECT_EQ(r.finished[0].second, 0);
    EXPECT_EQ(r.finished[1].second, 1);
    EXPECT_EQ(pixels(doc->getSourceImage()->get_image(IMAGE_FULL_SIZE)), before);

    ImageContextPointer screenOnly = ImageContext::create(sourceSet(96, 64, false), 256);
    const Reports one = run(screenOnly, ImageContextTask::REFRESH_SOURCE);
    // Without a full-size image only kind 0 is reported, and its absence is not an error.
    ASSERT_EQ(one.finished.size(), 1u);
    EXPECT_EQ(one.finished[0].second, 0);
}

TEST_F(Jobs, EveryFailureButACancelIsToldWithItsDocument)
{
    struct Case {
        ImageContextTask::task_type type;
        const char* step;
        std::function<void()> thrower;
        const char* text; // start of the expected message; null: no message
    };
    // Running out of memory gets a fixed text, a runtime error passes on its own text, and a
    // cancel gives no message.
    const Case cases[] = {
        { ImageContextTask::PREPARE_FULLSIZE, "prepare-full", [] { throw std::bad_alloc(); },
            "Your computer is currently running a 32-bit operating system" },
        { ImageContextTask::REFRESH_SOURCE, "refresh-source", [] { throw std::bad_alloc(); },
            "Your computer is currently running a 32-bit operating system" },
        { ImageContextTask::PREPARE_FULLSIZE, "prepare-full",
            [] { throw std::runtime_error("Can't read temporary file"); }, "Can't read temporary file" },
        { ImageContextTask::PREPARE_FULLSIZE, "prepare-full",
            [] { throw qel::_nvterror_cancelled("Operation cancelled", "", "", 0); }, nullptr },
    };
    for (const Case& c : cases) {
        ImageContextPointer doc = ImageContext::create(sourceSet(96, 64), 256);
        // The hook is called with the name of a step and throws only at the one this case names.
        // It refers to c, so it must not outlive this round of the loop.
        ImageContext::setFaultForTests([&c](const char* step) {
            if (std::strcmp(step, c.step) == 0)
                c.thrower();
        });
        const Reports r = run(doc, c.type);
        // Emptied before the checks, since a failing ASSERT leaves the test at once.
        ImageContext::setFaultForTests({});
        EXPECT_EQ(r.fullCreated, 0) << c.step;
        EXPECT_FALSE(doc->isTransformationCreated()) << c.step;
        if (c.text == nullptr) {
            EXPECT_TRUE(r.errors.empty()) << c.step;
            continue;
        }
        ASSERT_EQ(r.errors.size(), 1u) << c.step;
        EXPECT_EQ(r.errors[0].first, doc);
        EXPECT_TRUE(r.errors[0].second.startsWith(QString::fromUtf8(c.text))) << r.errors[0].second.toStdString();
    }
}

TEST_F(Jobs, AFullSizePreparationThatCannotRunIsAnErrorNotReady)
{
    // No full-size image: the preparation fails, and the document must not claim to be ready.
    ImageContextPointer doc = ImageContext::create(sourceSet(96, 64, false), 256);
    const Reports r = run(doc, ImageContextTask::PREPARE_FULLSIZE);
    EXPECT_EQ(r.fullCreated, 0);
    ASSERT_EQ(r.errors.size(), 1u);
    EXPECT_EQ(r.errors[0].first, doc);
    EXPECT_FALSE(doc->isTransformationCreated());
}

TEST_F(Jobs, CancellingTheDocumentsReporterStopsThePreparationSilently)
{
    ImageContextPointer doc = ImageContext::create(sourceSet(400, 300), 256);
    // Cancelled before the job starts, so the result does not depend on timing: the job has to
    // notice a cancel that is already set.
    doc->getProgressReporter()->cancel();
    const Reports r = run(doc, ImageContextTask::PREPARE_FULLSIZE);
    EXPECT_TRUE(r.errors.empty());
    EXPECT_EQ(r.fullCreated, 0);
    EXPECT_FALSE(doc->isTransformationCreated());
}

TEST_F(Jobs, UpdateImagesRebuildsTheBitmapThroughTheCurrentConversion)
{
    HistoricImagePointer state(document_fixture::state(80, 60));
    const auto before = pixels(state);
    NVTCoreLib::instance()->imageConverter()->setHighlight(2.f);
    updateImagesTask task;
    task.setImage(state);
    task.run();
    // The converter is shared, so the highlight goes back to 0 before anything else converts an
    // image.
    NVTCoreLib::instance()->imageConverter()->setHighlight(0.f);
    EXPECT_FALSE(task.hasError());
    // The bitmap carries the highlight it was built with, so 2 shows that the task converted under
    // the changed setting.
    EXPECT_FLOAT_EQ(HistoricImage::get_rgb_image(state.data())->getDisplayValue(), 2.f);
    EXPECT_NE(pixels(state), before);

    // A stored state is left alone rather than read from parked planes.
    state->store();
    updateImagesTask stored;
    stored.setImage(state);
    stored.run();
    // Skipping a stored image counts as success, not as an error.
    EXPECT_FALSE(stored.hasError());
    state->restore();
}

} // namespace
