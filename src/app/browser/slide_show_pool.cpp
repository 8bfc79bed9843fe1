#include "browser/slide_show_pool.h"

#include "browser/image_reader.h"
#include "browser/slideshow_options.h"

namespace {

constexpr char k_timeout[] = "SlideShow/TimeOut";
constexpr char k_image_path[] = "SlideShow/ImagePath";

} // namespace

SlideShowPool::SlideShowPool(QObject* parent)
    : QObject(parent)
    , reader_(new ImageReader(this))
{
    reader_->setSlideList(&slides_);
    reader_->setImagePath(
        settings_.value(QString::fromLatin1(k_image_path), SlideShowParamsDialog::defaultImagePath()).toString());
    advanceTimer_.setInterval(settings_.value(QString::fromLatin1(k_timeout), 5000).toInt());
    connect(&advanceTimer_, &QTimer::timeout, this, &SlideShowPool::slotTimout);
    connect(this, &SlideShowPool::signalShowImage, this, &SlideShowPool::slotShowImage);
    connect(reader_, &ImageReader::signalDoIter, this, &SlideShowPool::signalDoIter);
    // Queued: the reader emits on its own thread, the list is looked at here.
    connect(reader_, &ImageReader::signalSlideRefilled, this, &SlideShowPool::slotSlideRefilled, Qt::QueuedConnection);
}

SlideShowPool::~SlideShowPool()
{
    stopAndClear();
    delete reader_;
}

void SlideShowPool::stopAndClear()
{
    advanceTimer_.stop();
    reader_->stop();
    reader_->wait();
    slides_.clear();
}

void SlideShowPool::setFiles(const QStringList& files)
{
    stopAndClear();
    reader_->setFiles(files);
    currentIndex_ = 0;
}

void SlideShowPool::setImagePath(const QString& folder)
{
    stopAndClear();
    reader_->setImagePath(folder);
    currentIndex_ = 0;
}

QString SlideShowPool::getImagePath() const
{
    return reader_->getImagePath();
}

void SlideShowPool::setInterval(int milliseconds)
{
    advanceTimer_.setInterval(milliseconds);
}

void SlideShowPool::setLoop(bool loop)
{
    loop_ = loop;
    slides_.setLoop(loop);
}

void SlideShowPool::shuffle()
{
    reader_->wait();
    reader_->shuffle();
}

void SlideShowPool::prepare(ProgressReporter* reporter)
{
    reader_->wait();
    reader_->setReportProgress(true);
    reader_->setReporter(reporter);
    reader_->run();
    reader_->setReporter(nullptr);
    reader_->setReportProgress(false);
}

void SlideShowPool::showCurrent()
{
    if (BitmapImageRgb32* slide = slides_.select(currentIndex_))
        emit signalShowImage(slide);
    else
        slotShowImage(nullptr); // let go meanwhile: shown once the reader has read it again
}

void SlideShowPool::moveTo(int target)
{
    const int n = slides_.count();
    if (target == currentIndex_ || target < 0 || target >= n) {
        // Nothing new to show; a reader that has more to read is woken.
        slotShowImage(nullptr);
        return;
    }
    currentIndex_ = target;
    if (BitmapImageRgb32* slide = slides_.select(target))
        emit signalShowImage(slide);
    else
        slotShowImage(nullptr); // let go: shown once the reader has read it again
}

void SlideShowPool::next()
{
    const int n = slides_.count();
    const int c = currentIndex_;
    int t = (c >= 0 && c < n) ? c + 1 : c;
    if (t >= n) {
        // The end of what is read: wrap only when nothing more is coming.
        t = (loop_ && !reader_->hasMore()) ? 0 : c;
    }
    moveTo(t);
}

void SlideShowPool::previous()
{
    const int n = slides_.count();
    const int c = currentIndex_;
    int t = (c >= 0 && c < n) ? c - 1 : c;
    if (c < 0 || t < 0)
        t = (loop_ && !reader_->hasMore()) ? n - 1 : c;
    moveTo(t);
}

bool SlideShowPool::isFirst() const
{
    return !loop_ && currentIndex_ <= 0;
}

bool SlideShowPool::isLast() const
{
    return !loop_ && !reader_->hasMore() && currentIndex_ >= slides_.count() - 1;
}

void SlideShowPool::stop()
{
    advanceTimer_.stop();
    reader_->stop();
}

void SlideShowPool::waitForReader()
{
    reader_->wait();
}

void SlideShowPool::startTimer()
{
    advanceTimer_.start();
}

void SlideShowPool::stopTimer()
{
    advanceTimer_.stop();
}

void SlideShowPool::slotTimout()
{
    next();
}

void SlideShowPool::slotShowImage(BitmapImageRgb32* image)
{
    (void)image;
    if (!reader_->isRunning() && !reader_->isStopped() && (reader_->hasMore() || slides_.firstFreedInWindow() >= 0))
        reader_->start(QThread::InheritPriority);
}

void SlideShowPool::slotSlideRefilled(int index)
{
    // The show came back to a slide it had let go faster than it was read again: shown now.
    if (index == currentIndex_ && index == slides_.current())
        showCurrent();
}
