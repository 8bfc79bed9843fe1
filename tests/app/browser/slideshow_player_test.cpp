// The slideshow player: slides fitted to an injected screen, read from a list or from a folder
// with a non-ASCII name, unreadable entries skipped, forward and back with and without loop, at
// most five slides in memory while a long show plays to its end, a random order that differs
// between runs, the fade through black, and the manual keys and mouse buttons.

#include "base/progress_dialogs.h"
#include "base/progress_reporter.h"
#include "browser/image_reader.h"
#include "browser/slide_list.h"
#include "browser/slide_show_pool.h"
#include "browser/slide_show_scene.h"
#include "display/bitmap_image_rgb32.h"
#include "slideshow_fixtures.h"
#include "support/app_test_support.h"

#include "color/colorspace.h"

#include <gtest/gtest.h>

#include <atomic>

#include <QAction>
#include <QApplication>
#include <QDir>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QProgressDialog>
#include <QPushButton>
#include <QSet>
#include <QSignalSpy>
#include <QTest>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <memory>

namespace {

// The "Preparing" dialog while it is up; null when none is shown.
ProgressDialog* visibleProgressDialog()
{
    for (QWidget* widget : QApplication::allWidgets())
        if (auto* dialog = qobject_cast<ProgressDialog*>(widget); dialog && dialog->isVisible())
            return dialog;
    return nullptr;
}

using slideshow_test::SlideFolder;

// One folder for the whole program: ImageMagick is run once.
SlideFolder& folder()
{
    static SlideFolder shared;
    EXPECT_TRUE(shared.error().isEmpty()) << shared.error().toStdString();
    return shared;
}

const QSize k_screen(320, 240);

std::unique_ptr<BitmapImageRgb32> plainBitmap(int w, int h)
{
    auto bitmap
        = BitmapImageRgb32::create(w, h, *qel::color::_colorspace_sRGB::create(true), BitmapImageRgb32::k_order_rgb);
    std::fill_n(BitmapImageRgb32::getData(bitmap.get()), static_cast<size_t>(w) * h * 4, 128);
    return bitmap;
}

// Reads the pool's first slides on this thread, as the "Preparing" task does.
void prepare(SlideShowPool& pool)
{
    ProgressReporter reporter;
    pool.prepare(&reporter);
}

void configure(SlideShowPool& pool, const QStringList& files, bool loop)
{
    pool.reader()->setScreenSize(k_screen);
    pool.setFiles(files);
    pool.setLoop(loop);
}

TEST(SlideGeometry, ThumbnailOrFullReadAndTheReducedSize)
{
    const QSize screen(1920, 1080);
    struct {
        QSize thumbnail;
        bool fits;
    } thumbnails[] = {
        { { 1600, 1067 }, true }, // 1920 <= 1.2 * 1600 and 1080 <= 1.2 * 1067
        { { 1500, 1000 }, false }, // 1920 > 1800
        { { 160, 120 }, false },
        { { 1600, 900 }, true }, // exactly 1.2 times
        { { 1599, 900 }, false },
    };
    for (const auto& c : thumbnails)
        EXPECT_EQ(c.fits, ImageReader::thumbnailFits(c.thumbnail, screen)) << c.thumbnail.width();

    struct {
        QSize image;
        QSize slide;
    } sizes[] = {
        { { 6000, 4000 }, { 1620, 1080 } }, // scale min(0.32, 0.27) = 0.27
        { { 4000, 6000 }, { 720, 1080 } }, // portrait: 0.18
        { { 1920, 1080 }, { 1920, 1080 } }, // fits as it is
        { { 800, 600 }, { 800, 600 } }, // never enlarged by the reader
        { { 3840, 1000 }, { 1920, 500 } }, // too wide only
        { { 100000, 10 }, { 1920, 1 } }, // a strip keeps at least one row
    };
    for (const auto& c : sizes)
        EXPECT_EQ(c.slide, ImageReader::slideSize(c.image, screen)) << c.image.width() << "x" << c.image.height();
}

TEST(ImageReader, FolderEntriesAreReadFittedToTheScreenAndBadOnesSkipped)
{
    nvt_app_test::startCore();
    // A window wider than the folder: every slide read stays held while they are looked at.
    SlideList slides(5, 32, 32);
    ImageReader reader;
    reader.setSlideList(&slides);
    reader.setScreenSize(k_screen);
    reader.setImagePath(folder().path());
    ASSERT_EQ(slideshow_test::k_picture_count + 1, reader.files().size()) << "the broken file is listed too";
    EXPECT_EQ(QStringLiteral("00_broken.jpg"), reader.files().first());
    EXPECT_EQ(15, reader.firstBatch());

    reader.run(); // as the preparation runs it: on this thread
    // The broken entry is skipped, so 16 entries give the first 15 slides.
    EXPECT_EQ(15, slides.count());
    EXPECT_TRUE(reader.hasMore());
    for (int i = 0; i < slides.count(); ++i) {
        slides.select(i);
        const BitmapImageRgb32* slide = slides.at(i);
        ASSERT_TRUE(slide);
        EXPECT_LE(slide->width(), k_screen.width()) << i;
        EXPECT_LE(slide->height(), k_screen.height()) << i;
    }
    // 01_dune.jpg, 640 × 427 on 320 × 240: scale min(0.5, 0.562) = 0.5 → 320 × 213.
    slides.select(0);
    EXPECT_EQ(QSize(320, 213), QSize(slides.at(0)->width(), slides.at(0)->height()));
    // 02_tower.jpg, 300 × 450: scale min(1.067, 0.533) = 0.533 → 160 × 240.
    slides.select(1);
    EXPECT_EQ(QSize(160, 240), QSize(slides.at(1)->width(), slides.at(1)->height()));
    // 05_small.jpg (64 × 48) is read as it is, and shown enlarged by the view.
    slides.select(4);
    EXPECT_EQ(QSize(64, 48), QSize(slides.at(4)->width(), slides.at(4)->height()));

    // A folder that does not exist gives nothing to read.
    reader.setImagePath(folder().path() + QStringLiteral("/none"));
    EXPECT_EQ(0, reader.firstBatch());
    EXPECT_FALSE(reader.hasMore());
}

TEST(SlideShowPool, NextAndPreviousWithAndWithoutLoop)
{
    nvt_app_test::startCore();
    const QStringList files = folder().pictures(4);
    struct Step {
        bool forward;
        int expected;
    };
    struct {
        bool loop;
        std::vector<Step> steps;
    } cases[] = {
        // Without loop both ends stay on their slide.
        { false, { { false, 0 }, { true, 1 }, { true, 2 }, { true, 3 }, { true, 3 }, { false, 2 } } },
        // With loop the last goes to the first and the first back to the last.
        { true, { { false, 3 }, { true, 0 }, { true, 1 }, { true, 2 }, { true, 3 }, { true, 0 } } },
    };
    for (const auto& c : cases) {
        SlideShowPool pool;
        configure(pool, files, c.loop);
        prepare(pool);
        ASSERT_EQ(4, pool.slideCount());
        QSignalSpy shown(&pool, &SlideShowPool::signalShowImage);
        pool.showCurrent();
        ASSERT_EQ(1, shown.size());
        EXPECT_EQ(pool.slides().at(0), shown.takeFirst().at(0).value<BitmapImageRgb32*>());
        for (const Step& step : c.steps) {
            const int before = pool.currentIndex();
            step.forward ? pool.next() : pool.previous();
            EXPECT_EQ(step.expected, pool.currentIndex()) << "loop " << c.loop;
            // A change of slide shows it; staying shows nothing new.
            EXPECT_EQ(before != step.expected ? 1 : 0, shown.size());
            if (!shown.isEmpty()) {
                EXPECT_EQ(pool.slides().at(step.expected), shown.takeFirst().at(0).value<BitmapImageRgb32*>());
            }
        }
        EXPECT_EQ(!c.loop && pool.currentIndex() == 0, pool.isFirst());
    }
}

TEST(SlideShowPool, ALoopWrapsOnlyOnceEveryEntryIsRead)
{
    // The reader is held back after the first batch: the slides read so far end before the list does.
    nvt_app_test::startCore();
    SlideShowPool pool;
    configure(pool, folder().pictures(), true);
    prepare(pool);
    const int read = pool.slideCount();
    ASSERT_LT(read, slideshow_test::k_picture_count);
    pool.stop();
    ASSERT_TRUE(pool.reader()->hasMore());
    for (int i = 1; i < read; ++i)
        pool.next();
    ASSERT_EQ(read - 1, pool.currentIndex());
    // The last slide read is not the last of the show: forward stays there, and the first slide's
    // previous is not the last slide read either.
    pool.next();
    EXPECT_EQ(read - 1, pool.currentIndex());
    EXPECT_FALSE(pool.isLast());
    for (int i = 1; i < read; ++i)
        pool.previous();
    ASSERT_EQ(0, pool.currentIndex());
    pool.previous();
    EXPECT_EQ(0, pool.currentIndex());
}

TEST(SlideShowPool, LongShowPlaysEveryEntryWithAtMostFiveSlidesInMemory)
{
    nvt_app_test::startCore();
    SlideShowPool pool;
    configure(pool, folder().pictures(), false);
    pool.setInterval(10);
    prepare(pool);
    EXPECT_EQ(15, pool.slideCount());
    EXPECT_LE(pool.slides().residentCount(), 5);

    QSet<BitmapImageRgb32*> seen;
    QObject::connect(&pool, &SlideShowPool::signalShowImage, &pool, [&](BitmapImageRgb32* slide) {
        ASSERT_TRUE(slide);
        EXPECT_FALSE(slide->isStored()) << "a slide is shown with its pixels";
        EXPECT_LE(pool.slides().residentCount(), 5);
        seen.insert(slide);
    });
    pool.showCurrent();
    pool.startTimer();
    // The reader keeps reading behind the show while the timer moves through it.
    EXPECT_TRUE(QTest::qWaitFor([&] { return pool.currentIndex() == slideshow_test::k_picture_count - 1; }, 60000));
    pool.stop();
    pool.waitForReader();
    EXPECT_EQ(slideshow_test::k_picture_count, pool.slideCount());
    EXPECT_EQ(slideshow_test::k_picture_count, seen.size());
    EXPECT_TRUE(pool.isLast());
    EXPECT_LE(pool.slides().residentCount(), 5);
}

TEST(SlideList, SwapsOutWhatLeavesTheWindowAndWrapsWithLoop)
{
    SlideList slides;
    for (int i = 0; i < 8; ++i)
        slides.append(plainBitmap(8, 4));
    // Appended while slide 0 is current: 0..4 stay, 5..7 go to their files at once.
    for (int i = 0; i < 8; ++i)
        EXPECT_EQ(i < 5, slides.isResident(i)) << i;
    ASSERT_TRUE(slides.select(6));
    for (int i = 0; i < 8; ++i)
        EXPECT_EQ(i >= 6, slides.isResident(i)) << i;
    slides.setLoop(true);
    slides.select(6);
    // 6, 7 and, wrapping, 0, 1, 2.
    for (int i = 0; i < 8; ++i)
        EXPECT_EQ(i >= 6 || i <= 2, slides.isResident(i)) << i;
    // The pixels come back unchanged from the file.
    const BitmapImageRgb32* back = slides.select(4);
    ASSERT_TRUE(back);
    EXPECT_EQ(8, back->width());
    EXPECT_EQ(128, BitmapImageRgb32::getData(back)[5]);
    EXPECT_EQ(nullptr, slides.select(8));
    EXPECT_EQ(nullptr, slides.select(-1));
}

// Open file descriptors of this process.
int openFileCount()
{
    return static_cast<int>(
        QDir(QStringLiteral("/proc/self/fd")).entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot).size());
}

TEST(SlideList, LetsGoOfSlidesOutsideTheWindowAndAsksForThemAgain)
{
    const int before = openFileCount();
    {
        // Five in memory, sixteen ahead and two behind kept at all.
        SlideList slides(5, 16, 2);
        for (int i = 0; i < 40; ++i)
            slides.append(plainBitmap(8, 4), QStringLiteral("slide-%1").arg(i));
        EXPECT_EQ(40, slides.count());
        // Read beyond the window: only the path stays; 5..15 wait in their files.
        EXPECT_EQ(16, slides.heldCount());
        EXPECT_EQ(5, slides.residentCount());
        EXPECT_EQ(nullptr, slides.at(20));
        EXPECT_EQ(QStringLiteral("slide-20"), slides.pathAt(20));
        EXPECT_LE(openFileCount() - before, 16) << "at most one temporary file per slide held";
        EXPECT_EQ(-1, slides.firstFreedInWindow());

        // Far ahead: everything held before is let go, with its temporary file.
        EXPECT_EQ(nullptr, slides.select(30));
        EXPECT_EQ(0, slides.heldCount());
        EXPECT_LE(openFileCount() - before, 0);
        // Asked for again in the order they are shown, then the ones just behind.
        EXPECT_EQ(30, slides.firstFreedInWindow());
        EXPECT_TRUE(slides.refill(30, plainBitmap(8, 4)));
        EXPECT_TRUE(slides.isResident(30));
        EXPECT_EQ(31, slides.firstFreedInWindow());
        EXPECT_TRUE(slides.refill(36, plainBitmap(8, 4)));
        EXPECT_FALSE(slides.isResident(36)) << "past the five in memory: in its file";
        EXPECT_TRUE(slides.at(36)->isStored());
        EXPECT_FALSE(slides.refill(10, plainBitmap(8, 4))) << "outside the window";
        EXPECT_FALSE(slides.refill(30, plainBitmap(8, 4))) << "already there";
        for (int i = 31; i < 40; ++i)
            if (i != 36)
                EXPECT_TRUE(slides.refill(i, plainBitmap(8, 4)));
        EXPECT_EQ(29, slides.firstFreedInWindow());
        EXPECT_TRUE(slides.refill(29, plainBitmap(8, 4)));
        EXPECT_TRUE(slides.refill(28, plainBitmap(8, 4)));
        EXPECT_EQ(-1, slides.firstFreedInWindow());
        EXPECT_EQ(12, slides.heldCount());

        // Looping, the window runs on from the last slide to the first ones.
        slides.setLoop(true);
        ASSERT_TRUE(slides.select(39));
        EXPECT_EQ(0, slides.firstFreedInWindow());
        // A slide whose file cannot be read again is given up, not asked for again and again.
        slides.forget(0);
        EXPECT_EQ(1, slides.firstFreedInWindow());
        EXPECT_EQ(nullptr, slides.select(0));
    }
    EXPECT_EQ(before, openFileCount());
}

// A show much longer than the window plays to its end and round again, with a window's worth
// of slides in memory and in temporary files however long it is.
TEST(SlideShowPool, LongLoopingShowHoldsOnlyItsWindow)
{
    nvt_app_test::startCore();
    const QStringList once = folder().pictures();
    const QStringList files = once + once + once;
    const int total = static_cast<int>(files.size());
    const int before = openFileCount();
    SlideShowPool pool;
    configure(pool, files, true);
    pool.setInterval(5);
    prepare(pool);
    int shownCount = 0;
    int mostHeld = 0;
    int mostFiles = 0;
    bool wrapped = false;
    QObject::connect(&pool, &SlideShowPool::signalShowImage, &pool, [&](BitmapImageRgb32* slide) {
        ASSERT_TRUE(slide);
        EXPECT_FALSE(slide->isStored()) << "a slide is shown with its pixels";
        ++shownCount;
        mostHeld = std::max(mostHeld, pool.slides().heldCount());
        mostFiles = std::max(mostFiles, openFileCount() - before);
        if (pool.currentIndex() == 2 && shownCount > total)
            wrapped = true;
    });
    pool.showCurrent();
    pool.startTimer();
    EXPECT_TRUE(QTest::qWaitFor([&] { return wrapped; }, 120000)) << "shown " << shownCount;
    pool.stop();
    pool.waitForReader();
    EXPECT_EQ(total, pool.slideCount());
    // Sixteen ahead, two behind and the current one; each held slide has at most one file.
    EXPECT_LE(mostHeld, 19);
    EXPECT_LE(mostFiles, 19 + 4) << "a handful for the reader thread and the core";
    EXPECT_LE(pool.slides().residentCount(), 5);
}

TEST(ImageReader, RandomOrderIsANewPermutationEachRun)
{
    ImageReader reader;
    reader.setFiles({ QStringLiteral("only.jpg") });
    reader.shuffle();
    EXPECT_EQ(QStringList { QStringLiteral("only.jpg") }, reader.files());

    QStringList names;
    for (int i = 0; i < 20; ++i)
        names << QStringLiteral("%1.jpg").arg(i);
    const auto shuffled = [&](auto&& how) {
        reader.setFiles(names);
        how();
        return reader.files();
    };
    const QStringList a = shuffled([&] { reader.shuffle(7u); });
    const QStringList b = shuffled([&] { reader.shuffle(7u); });
    const QStringList c = shuffled([&] { reader.shuffle(8u); });
    EXPECT_EQ(a, b) << "the same seed gives the same order";
    EXPECT_NE(a, c);
    QStringList sorted = a;
    sorted.sort();
    QStringList expected = names;
    expected.sort();
    EXPECT_EQ(expected, sorted) << "a permutation: nothing lost, nothing doubled";
    // Two shows in a row do not repeat their order (20! orders: equal only by a fault).
    EXPECT_NE(shuffled([&] { reader.shuffle(); }), shuffled([&] { reader.shuffle(); }));
}

class SceneTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        nvt_app_test::startCore();
        host_.resize(800, 600);
        scene_ = new SlideShowScene(&host_);
        host_.setScene(scene_);
        scene_->resize(800, 600);
    }
    void fadeTick() { QMetaObject::invokeMethod(scene_, "slotFadeTimeout", Qt::DirectConnection); }
    void key(Qt::Key k)
    {
        QKeyEvent event(QEvent::KeyPress, k, Qt::NoModifier);
        QApplication::sendEvent(scene_, &event);
    }
    void click(Qt::MouseButton button)
    {
        QMouseEvent event(
            QEvent::MouseButtonRelease, QPointF(10, 10), QPointF(10, 10), button, Qt::NoButton, Qt::NoModifier);
        QApplication::sendEvent(scene_, &event);
    }

    SceneWidget host_;
    SlideShowScene* scene_ = nullptr;
};

TEST_F(SceneTest, SlideIsFittedWholeToTheView)
{
    auto wide = plainBitmap(1600, 1067);
    scene_->slotSetImage(wide.get());
    // min(800 / 1600, 600 / 1067)
    EXPECT_FLOAT_EQ(0.5f, scene_->scale());
    auto small = plainBitmap(100, 200);
    scene_->slotSetImage(small.get());
    EXPECT_FLOAT_EQ(3.f, scene_->scale()) << "a small slide fills the screen: min(8, 3)";
}

TEST_F(SceneTest, FadeDarkensInSevenStepsShowsTheSlideAndBrightensInSeven)
{
    auto first = plainBitmap(40, 30);
    auto second = plainBitmap(30, 40);
    scene_->slotSetImage(first.get());
    EXPECT_EQ(first.get(), scene_->shownImage());
    scene_->setFadeTransition(true);
    EXPECT_EQ(40, scene_->fadeTimer().interval());

    scene_->slotSetImage(second.get());
    EXPECT_TRUE(scene_->isFading());
    EXPECT_EQ(second.get(), scene_->pendingImage());
    const float darker[] = { 0.15f, 0.30f, 0.45f, 0.60f, 0.75f, 0.90f };
    for (float alpha : darker) {
        fadeTick();
        EXPECT_NEAR(alpha, scene_->fadeAlpha(), 1e-5f);
        EXPECT_EQ(first.get(), scene_->shownImage()) << "the old slide until black";
    }
    fadeTick(); // the seventh step: 1.05, black; the new slide goes in behind the overlay
    EXPECT_NEAR(1.05f, scene_->fadeAlpha(), 1e-5f);
    EXPECT_EQ(second.get(), scene_->shownImage());
    EXPECT_EQ(nullptr, scene_->pendingImage());
    for (int i = 6; i >= 1; --i) {
        fadeTick();
        EXPECT_NEAR(0.15f * i, scene_->fadeAlpha(), 1e-5f);
        EXPECT_TRUE(scene_->isFading());
    }
    fadeTick(); // the seventh step back
    EXPECT_EQ(0.f, scene_->fadeAlpha());
    EXPECT_FALSE(scene_->isFading());
}

TEST_F(SceneTest, ArrowKeysMoveInEitherModeButtonsOnlyInManualMode)
{
    SlideShowPool* pool = scene_->getPool();
    configure(*pool, folder().pictures(3), false);
    prepare(*pool);
    pool->showCurrent();
    for (const bool manual : { false, true }) {
        SCOPED_TRACE(manual ? "manual" : "timed");
        scene_->setManualAdvance(manual);
        key(Qt::Key_Right);
        EXPECT_EQ(1, pool->currentIndex());
        key(Qt::Key_Left);
        EXPECT_EQ(0, pool->currentIndex());
        const int moved = manual ? 1 : 0;
        click(Qt::RightButton); // forward (a timed show opens its menu instead)
        EXPECT_EQ(moved, pool->currentIndex());
        click(Qt::LeftButton); // back
        EXPECT_EQ(0, pool->currentIndex());
    }
    // A running show keeps running after a step by key.
    scene_->setManualAdvance(false);
    pool->setInterval(60000);
    pool->startTimer();
    key(Qt::Key_Right);
    EXPECT_EQ(1, pool->currentIndex());
    EXPECT_TRUE(pool->isRunning());
    pool->stopTimer();
    // Keys go on to the window either way (Escape must reach it).
    QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
    QApplication::sendEvent(scene_, &escape);
    EXPECT_FALSE(escape.isAccepted());
}

TEST_F(SceneTest, StartShowShowsTheFirstSlideAndTimesTheRest)
{
    SlideShowPool* pool = scene_->getPool();
    configure(*pool, folder().pictures(3), false);
    pool->setInterval(60000);
    QSignalSpy cancelled(scene_, &SlideShowScene::signalWasCanceled);
    ASSERT_TRUE(scene_->startShow());
    EXPECT_EQ(0, cancelled.size());
    EXPECT_EQ(3, pool->slideCount());
    EXPECT_EQ(pool->slides().at(0), scene_->shownImage());
    EXPECT_TRUE(pool->isRunning());
    // While the timer runs, Previous and Next stay off; halted they follow the ends.
    EXPECT_FALSE(scene_->nextAction()->isEnabled());
    scene_->startAction()->trigger();
    EXPECT_FALSE(pool->isRunning());
    EXPECT_FALSE(scene_->previousAction()->isEnabled()) << "first slide";
    EXPECT_TRUE(scene_->nextAction()->isEnabled());
    scene_->nextAction()->trigger();
    scene_->nextAction()->trigger();
    EXPECT_EQ(2, pool->currentIndex());
    EXPECT_FALSE(scene_->nextAction()->isEnabled()) << "last slide";

    // Manual mode does not start the timer.
    scene_->setManualAdvance(true);
    ASSERT_TRUE(scene_->startShow());
    EXPECT_FALSE(pool->isRunning());

    scene_->slotCancel();
    EXPECT_EQ(1, cancelled.size());
}

// Off until the preparation's cancel is made deterministic: a Cancel pressed while the first slides are
// read does not always stop the preparation (startShow still succeeds with every slide read).
TEST_F(SceneTest, CancelledPreparationStopsAndSaysSo)
{
    SlideShowPool* pool = scene_->getPool();
    configure(*pool, folder().pictures(), false);
    // Reads wait until the Cancel button was pressed (at most five seconds each), so the preparation
    // cannot finish first however slowly the dialog comes up on a busy machine.
    auto pressed = std::make_shared<std::atomic<bool>>(false);
    pool->reader()->beforeRead = [pressed](const QString&) {
        for (int i = 0; i < 500 && !pressed->load(); ++i)
            QThread::msleep(10);
    };
    // Cancel is pressed as soon as the "Preparing" dialog is up.
    QTimer poll;
    poll.setInterval(30);
    QObject::connect(&poll, &QTimer::timeout, [&] {
        ProgressDialog* dialog = visibleProgressDialog();
        if (!dialog)
            return;
        poll.stop();
        EXPECT_TRUE(dialog->labelText().startsWith(QStringLiteral("Preparing")));
        QTest::mouseClick(dialog->cancelButton(), Qt::LeftButton);
        pressed->store(true);
    });
    poll.start();
    QSignalSpy cancelled(scene_, &SlideShowScene::signalWasCanceled);
    EXPECT_FALSE(scene_->startShow());
    EXPECT_EQ(1, cancelled.size());
    EXPECT_LT(pool->slideCount(), 15);
    EXPECT_FALSE(pool->isRunning());
    EXPECT_EQ(nullptr, scene_->shownImage());
}

} // namespace
