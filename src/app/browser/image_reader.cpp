/*
 * Fills a slide list from a list of image files, reading up to a batch ahead of the slide on show.
 * setFiles() or setImagePath() sets the entries and resets the counters; run() then tries
 * refillNext(), for slides the list has let go, before each readNext(), for new ones, and both get
 * their bitmap from readSlide(). run() returns once it is far enough ahead, so it has to be
 * started again as the show moves on. stop() sets atomic flags and cancels the reporter, and the
 * loop looks at both between reads.
 */
#include "browser/image_reader.h"

#include "base/nvt_core_lib.h"
#include "base/progress_reporter.h"
#include "base/traxelon_trace.h"
#include "browser/slide_list.h"
#include "browser/thumbnail_meta_data.h"
#include "display/bitmap_image_rgb32.h"
#include "documents/bitmap_clibpoard.h"

#include "image/internal_image.h"
#include "runtime/config_params.h"
#include "runtime/nvterror.h"
#include "runtime/task_controller.h"
#include "transform/transform_driver.h"

#include <QDir>
#include <QFileInfo>
#include <QGuiApplication>
#include <QScreen>

#include <algorithm>
#include <exception>
#include <random>

namespace {

constexpr int k_first_batch = 15;

} // namespace

ImageReader::ImageReader(QObject* parent)
    : QThread(parent)
    , ownReporter_(std::make_unique<ProgressReporter>())
{
    // Read here, on the GUI thread: the reading thread must not ask the screen.
    if (const QScreen* screen = QGuiApplication::primaryScreen())
        screenSize_ = screen->geometry().size();
}

ImageReader::~ImageReader()
{
    // A QThread must not be destroyed while it runs; without stop() the wait would last until the
    // batch is read.
    stop();
    wait();
}

void ImageReader::setSlideList(SlideList* slides)
{
    slides_ = slides;
}

void ImageReader::setReporter(ProgressReporter* reporter)
{
    reporter_ = reporter;
}

ProgressReporter* ImageReader::reporter() const
{
    // Loaded once, so the pointer tested is the pointer returned even if setReporter() runs in
    // between.
    ProgressReporter* chosen = reporter_.load();
    return chosen ? chosen : ownReporter_.get();
}

QSize ImageReader::screenSize() const
{
    return screenSize_.isValid() && !screenSize_.isEmpty() ? screenSize_ : QSize(1920, 1080);
}

void ImageReader::resetCounters(int entries)
{
    nextFile_ = 0;
    readCount_ = 0;
    // 40 entries give a first batch of 15, 4 entries give 4, and an empty list gives 0.
    firstBatch_ = std::min(k_first_batch, std::max(entries, 0));
    stopRequested_ = false;
    stopped_ = false;
}

void ImageReader::setFiles(const QStringList& files)
{
    imagePath_.clear();
    files_ = files;
    resetCounters(static_cast<int>(files_.size()));
}

void ImageReader::setImagePath(const QString& folder)
{
    imagePath_ = folder;
    // These are bare names; readNext() joins them to imagePath_, whereas entries from setFiles()
    // are used as they are.
    files_ = folder.isEmpty()
        ? QStringList()
        : QDir(folder).entryList(QDir::Files | QDir::NoDotAndDotDot, QDir::Name | QDir::IgnoreCase);
    resetCounters(static_cast<int>(files_.size()));
}

void ImageReader::shuffle()
{
    std::random_device source;
    shuffle(static_cast<std::uint32_t>(source()));
}

void ImageReader::shuffle(std::uint32_t seed)
{
    // The counters stay as they are, so shuffle before reading starts: later, an unread entry
    // could move in front of nextFile_ and be passed over.
    std::mt19937 engine(seed);
    std::shuffle(files_.begin(), files_.end(), engine);
}

void ImageReader::stop()
{
    // run() clears stopRequested_ when it obeys it; stopped_ stays set until the next run or a new
    // list, so isStopped() still answers after the loop has ended.
    stopRequested_ = true;
    stopped_ = true;
    // A core read in progress ends with the cancellation error.
    reporter()->cancel();
    reportProgress_ = false;
}

bool ImageReader::thumbnailFits(const QSize& thumbnail, const QSize& screen)
{
    // Both sides must pass: a 1920 × 1080 screen accepts a 1600 × 900 thumbnail but not 1200 ×
    // 1800, since 1.2 × 1200 is only 1440.
    return static_cast<double>(screen.width()) <= 1.2 * static_cast<double>(thumbnail.width())
        && static_cast<double>(screen.height()) <= 1.2 * static_cast<double>(thumbnail.height());
}

QSize ImageReader::slideSize(const QSize& image, const QSize& screen)
{
    if (image.width() <= screen.width() && image.height() <= screen.height())
        return image;
    // The tighter side decides: 6000 × 4000 on 1920 × 1080 gives min(0.32, 0.27) and so 1620 ×
    // 1080. For a 20000 × 5 strip the height would come to 0.48 and be cut to 0, hence the minimum
    // of 1 below.
    const float scale = std::min(static_cast<float>(screen.width()) / static_cast<float>(image.width()),
        static_cast<float>(screen.height()) / static_cast<float>(image.height()));
    // A long strip must not shrink to nothing across.
    return QSize(std::max(1, static_cast<int>(static_cast<float>(image.width()) * scale)),
        std::max(1, static_cast<int>(static_cast<float>(image.height()) * scale)));
}

std::unique_ptr<BitmapImageRgb32> ImageReader::readSlide(const QString& path)
{
    const QSize screen = screenSize();
    {
        const ThumbnailMetaData record(path);
        const QImage& thumbnail = record.getThumbnail();
        if (!thumbnail.isNull() && thumbnailFits(thumbnail.size(), screen)) {
            const auto working = BitmapClibpoard::toWorkingImage(thumbnail, false);
            return BitmapImageRgb32::fromImage(*working, BitmapImageRgb32::k_order_bgr, qel::dummy_task_controller);
        }
    }

    // The reader's own reporter starts afresh for each full read; one set from outside counts over
    // the whole first batch and must keep its position.
    ProgressReporter* progress = reporter();
    if (progress == ownReporter_.get())
        progress->restart(2);
    std::unique_ptr<qel::image::_internal_image> image;
    auto slide = BitmapImageRgb32::fromFile(path, &image, BitmapImageRgb32::k_order_bgr, false, progress);
    // A cancel may be noticed only after the file has been read. No exception is thrown then, so
    // stop() is what makes the callers drop the slide.
    if (progress->is_cancelled())
        stop();
    const QSize size(image->get_width(), image->get_height());
    const QSize target = slideSize(size, screen);
    if (target != size) {
        qel::_config_params params;
        params.set_int("resize.width", target.width());
        params.set_int("resize.height", target.height());
        NVTCoreLib::instance()->transformDriver()->run("resize", *image, params, qel::dummy_task_controller);
        slide = BitmapImageRgb32::fromImage(*image, BitmapImageRgb32::k_order_bgr, qel::dummy_task_controller);
    }
    return slide;
}

void ImageReader::advanceProgress()
{
    if (!reportProgress_ || !slides_)
        return;
    ProgressReporter* progress = reporter();
    // Two steps a slide, less one: three slides in the list give step 5. The result stays below
    // the task count, and a step already reached is not reported again.
    const int step = std::min(progress->taskCount() - 1, 2 * slides_->count() - 1);
    if (step <= progress->done())
        return;
    try {
        progress->advance_to(step);
    } catch (const std::exception&) {
        // Cancelled: the loop sees it before the next entry.
    }
}

void ImageReader::readNext()
{
    if (stopRequested_ || !slides_)
        return;
    const int index = nextFile_.load();
    if (index >= files_.size())
        return;
    const QString entry = files_.at(index);
    const QString path = imagePath_.isEmpty() ? entry : QDir(imagePath_).filePath(entry);
    bool cancelled = false;
    try {
        if (beforeRead)
            beforeRead(path);
        const QFileInfo info(path);
        if (info.exists() && info.isFile()) {
            auto slide = readSlide(path);
            // A slide finished after a stop is dropped and nextFile_ stays put, so the next run
            // reads the same entry again.
            if (slide && !stopRequested_) {
                slides_->append(std::move(slide), path);
                readCount_ += 1;
                if (reportProgress_)
                    emit signalDoIter(readCount_.load(), firstBatch_);
            }
        }
    } catch (const qel::_nvterror_cancelled&) {
        // The dialog's Cancel (or stop()): no further entry is read.
        cancelled = true;
        stop();
    } catch (const std::exception& error) {
        // Not an image we can read (or a damaged one): the show goes on without it.
        traxelonTrace("Slideshow: %s skipped: %s", path.toUtf8().constData(), error.what());
    }
    advanceProgress();
    // A cancelled read is tried again when the reader runs again.
    if (!cancelled && !stopRequested_)
        nextFile_ = index + 1;
}

bool ImageReader::refillNext()
{
    if (stopRequested_ || !slides_)
        return false;
    // The return value tells run() whether a slide was waiting, not whether it was read: true also
    // follows a failure or a stop.
    const int index = slides_->firstFreedInWindow();
    if (index < 0)
        return false;
    const QString path = slides_->pathAt(index);
    try {
        if (beforeRead)
            beforeRead(path);
        std::unique_ptr<BitmapImageRgb32> slide = readSlide(path);
        if (stopRequested_)
            return true;
        if (!slide)
            slides_->forget(index);
        else if (slides_->refill(index, std::move(slide)))
            emit signalSlideRefilled(index);
    } catch (const qel::_nvterror_cancelled&) {
        stop();
    } catch (const std::exception& error) {
        // Gone or damaged since it was shown: the show goes on without it.
        traxelonTrace("Slideshow: %s cannot be read again: %s", path.toUtf8().constData(), error.what());
        // Without giving the slide up, run() could be offered the same unreadable file over and
        // over.
        slides_->forget(index);
    }
    return true;
}

void ImageReader::run()
{
    // stopRequested_ is left alone here, so a stop that arrives just before the run still ends it.
    stopped_ = false;
    if (!slides_)
        return;
    ProgressReporter* progress = reporter();
    // An outside reporter gets two steps for each slide of the first batch, 30 for 15 slides, and
    // at least one for an empty list.
    if (progress == ownReporter_.get())
        progress->reset();
    else
        progress->set_task_count(std::max(1, firstBatch_ * 2));
    while (true) {
        // Slides let go that the show comes back to are read again first.
        if (refillNext()) {
            if (stopRequested_) {
                stopRequested_ = false;
                return;
            }
            continue;
        }
        // The first batch, then up to a batch ahead of the slide shown.
        const int limit = std::max(firstBatch_, slides_->current() + firstBatch_);
        // With a first batch of 15 and slide 3 on show, reading goes on until the list counts 18
        // slides.
        if (slides_->count() >= limit || !hasMore())
            return;
        if (reportProgress_)
            emit signalDoIter(readCount_.load(), firstBatch_);
        // A cancel made on the reporter itself, as by a progress dialog, is turned into a stop
        // here.
        if (progress->is_cancelled())
            stop();
        if (stopRequested_) {
            stopRequested_ = false;
            return;
        }
        readNext();
        if (stopRequested_) {
            stopRequested_ = false;
            return;
        }
    }
}
