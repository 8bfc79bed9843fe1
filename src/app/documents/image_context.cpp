#include "documents/image_context.h"

#include "base/hand_over.h"
#include "display/bitmap_image_rgb32.h"
#include "display/histogram_model.h"
#include "documents/image_context_tasks.h"
#include "documents/tile_manager.h"

#include "image/internal_image.h"
#include "runtime/nvterror.h"
#include "runtime/task_controller.h"
#include "transform/interactive/interactive_transformation.h"

#include <QCoreApplication>
#include <QDebug>
#include <QMetaObject>
#include <QThread>
#include <QThreadPool>

#include <chrono>
#include <exception>
#include <mutex>
#include <new>

namespace {

std::mutex g_faultMutex;
std::function<void(const char*)> g_fault;

QString outOfMemoryText()
{
    return QCoreApplication::translate("ImageContext",
        "Your computer is currently running a 32-bit operating system and as a result the application has run out "
        "of available memory (RAM) and couldn't complete the operation. A 64-bit operating system is required to "
        "process files of this size. Please either upgrade to a 64-bit version of Windows or use a smaller image.");
}

void setClippingOn(const CurrentImageExPointer& set, bool dark, bool light)
{
    if (!set)
        return;
    for (int slot : { IMAGE_SCREEN_SIZE, IMAGE_FULL_SIZE }) {
        if (BitmapImageRgb32* bitmap = HistoricImage::get_rgb_image(set->get_image(slot).data()))
            bitmap->setClipping(dark, light);
    }
}

// Copies the source's full-size and screen-size states into `processed` (full size first; the
// navigator image exists only in the source set). False with `error` set when a copy fails; the
// slots filled before it stay filled.
bool copyStates(const CurrentImageEx& source, CurrentImageEx& processed, QString& error)
{
    try {
        for (const auto& [slot, step] :
            { std::pair { IMAGE_FULL_SIZE, "copy-full" }, std::pair { IMAGE_SCREEN_SIZE, "copy-screen" } }) {
            const HistoricImagePointer original = source.get_image(slot);
            if (!original)
                continue;
            ImageContext::fault(step);
            auto copy = HistoricImage::copy_rebuilt(*original, qel::dummy_task_controller);
            processed.set_image(slot, copy.release());
        }
        error.clear();
        return true;
    } catch (const std::bad_alloc&) {
        error = outOfMemoryText();
    } catch (const std::exception& e) {
        error = QString::fromUtf8(e.what());
    }
    return false;
}

// The transformation over the source's full-size and screen-size images; null without a
// screen-size image. Errors pass to the caller.
std::shared_ptr<qel::interactive::_transformation> makeTransformation(const CurrentImageEx& source, bool autoOffsets)
{
    const qel::image::_internal_image* full = HistoricImage::get_image(source.get_image(IMAGE_FULL_SIZE).data());
    const qel::image::_internal_image* screen = HistoricImage::get_image(source.get_image(IMAGE_SCREEN_SIZE).data());
    if (screen == nullptr)
        return nullptr;
    std::shared_ptr<qel::interactive::_transformation> made = qel::interactive::_transformation::create(
        full, *screen, qel::interactive::k_monitor_white, qel::dummy_task_controller);
    made->setAutoOffsets(autoOffsets);
    return made;
}

// Hands the set and its states made on this thread to `home`'s thread.
void moveHome(const CurrentImageExPointer& set, QThread* home)
{
    if (!set || home == nullptr)
        return;
    QThread* here = QThread::currentThread();
    if (set->thread() == here)
        set->moveToThread(home);
    for (int slot : { IMAGE_SCREEN_SIZE, IMAGE_FULL_SIZE, IMAGE_NAVIGATOR }) {
        const HistoricImagePointer state = set->get_image(slot);
        if (state && state->thread() == here)
            state->moveToThread(home);
    }
}

} // namespace

void ImageContext::setFaultForTests(std::function<void(const char*)> hook)
{
    std::lock_guard lock(g_faultMutex);
    g_fault = std::move(hook);
}

void ImageContext::fault(const char* step)
{
    std::function<void(const char*)> hook;
    {
        std::lock_guard lock(g_faultMutex);
        hook = g_fault;
    }
    if (hook)
        hook(step);
}

void ImageContext::registerMetaTypes()
{
    static std::once_flag once;
    std::call_once(once, [] {
        qRegisterMetaType<ImageContextPointer>("ImageContextPointer");
        qRegisterMetaType<Tile>("Tile");
    });
}

ImageContextPointer ImageContext::create(CurrentImageEx* source, int tileEdge)
{
    return create(prepare(source, QThread::currentThread()), tileEdge);
}

ImageContextPointer ImageContext::create(Material material, int tileEdge)
{
    registerMetaTypes();
    return ImageContextPointer(new ImageContext(std::move(material), tileEdge), [](ImageContext* document) {
        // The destructor stops the tile workers and waits for the document's pool; on one of
        // those threads (or any other worker) it would wait on itself or tear down objects of
        // the GUI thread, so the document goes back to its own thread to die.
        if (QThread::currentThread() == document->thread()) {
            delete document;
        } else {
            hand_over::give(document);
            document->deleteLater();
        }
    });
}

ImageContext::Material ImageContext::prepare(CurrentImageEx* source, QThread* home)
{
    return prepare(std::unique_ptr<CurrentImageEx>(source), home);
}

ImageContext::Material ImageContext::prepare(std::unique_ptr<CurrentImageEx> source, QThread* home)
{
    fault("adopt-source");
    if (!source)
        source = std::make_unique<CurrentImageEx>();
    Material material;
    // The set stays owned by `source` until the shared pointer holds it (making the shared
    // pointer's count may throw, and would leave the set behind).
    material.source = CurrentImageExPointer(source.get());
    source.release();
    material.processed = CurrentImageExPointer(new CurrentImageEx);
    copyStates(*material.source, *material.processed, material.error);
    try {
        material.transformation = makeTransformation(*material.source, true);
    } catch (const std::exception& e) {
        if (material.error.isEmpty())
            material.error = QString::fromUtf8(e.what());
    }
    moveHome(material.source, home);
    moveHome(material.processed, home);
    return material;
}

ImageContext::ImageContext(CurrentImageEx* source, int tileEdge)
    : ImageContext(prepare(source, QThread::currentThread()), tileEdge)
{
}

ImageContext::ImageContext(Material material, int tileEdge)
    : QObject(nullptr)
{
    registerMetaTypes();
    source_ = std::move(material.source);
    if (!source_)
        source_ = CurrentImageExPointer(new CurrentImageEx);
    processed_ = material.processed ? std::move(material.processed) : CurrentImageExPointer(new CurrentImageEx);
    transformation_ = std::move(material.transformation);
    errorText_ = material.error;
    processedUntouched_ = errorText_.isEmpty();
    pool_ = new QThreadPool(this);
    tileManager_ = new TileManager(this, tileEdge);
}

ImageContext::~ImageContext()
{
    hand_over::take(this); // after a deleteLater() from the worker that dropped the last reference
    delete tileManager_;
    tileManager_ = nullptr;
    delete pool_;
    pool_ = nullptr;
    transformation_.reset();
    histogram_.reset();
    source_.reset();
    processed_.reset();
}

CurrentImageExPointer ImageContext::getSourceImage() const
{
    std::lock_guard lock(setsMutex_);
    return source_;
}

CurrentImageExPointer ImageContext::getProcessedImage() const
{
    std::lock_guard lock(setsMutex_);
    return processed_;
}

void ImageContext::setProcessed(CurrentImageExPointer set)
{
    CurrentImageExPointer old;
    {
        std::lock_guard lock(setsMutex_);
        old = std::move(processed_);
        processed_ = std::move(set);
    }
    // `old` goes here, outside the pointer lock.
}

CurrentImageExPointer ImageContext::getDisplayedImage() const
{
    std::lock_guard lock(setsMutex_);
    if (preview_ && processed_)
        return processed_;
    return source_;
}

qel::interactive::_transformation* ImageContext::getTransformation() const
{
    return transformationRef().get();
}

std::shared_ptr<qel::interactive::_transformation> ImageContext::transformationRef() const
{
    std::lock_guard lock(setsMutex_);
    return transformation_;
}

void ImageContext::setDarkClipping(bool on)
{
    darkClipping_ = on;
    setClippingOn(getSourceImage(), darkClipping_, lightClipping_);
    setClippingOn(getProcessedImage(), darkClipping_, lightClipping_);
}

void ImageContext::setLightClipping(bool on)
{
    lightClipping_ = on;
    setClippingOn(getSourceImage(), darkClipping_, lightClipping_);
    setClippingOn(getProcessedImage(), darkClipping_, lightClipping_);
}

void ImageContext::applyClippingTo(const CurrentImageExPointer& set)
{
    setClippingOn(set, darkClipping_, lightClipping_);
}

void ImageContext::createHistogramModel(int width)
{
    histogram_ = std::make_unique<HistogramModel>(width);
}

void ImageContext::setAutoOffsets(bool on)
{
    autoOffsets_ = on;
    if (auto transformation = transformationRef())
        transformation->setAutoOffsets(on);
}

void ImageContext::startTask(ImageContextTask* task)
{
    if (pool_ == nullptr || task == nullptr)
        return;
    task->setAutoDelete(true);
    hand_over::give(task);
    pool_->start(task, 0);
}

void ImageContext::waitForTasks()
{
    if (pool_ != nullptr)
        pool_->waitForDone();
}

bool ImageContext::createProcessedImages()
{
    CurrentImageExPointer processed = getProcessedImage();
    CurrentImageExPointer source = getSourceImage();
    if (!processed)
        return false;
    processedUntouched_ = false;
    processed->clear();
    const bool made = copyStates(*source, *processed, errorText_);
    processedUntouched_ = made;
    return made;
}

void ImageContext::createTransformation()
{
    {
        std::lock_guard lock(setsMutex_);
        transformation_.reset();
    }
    fullsizeReady_ = false;
    fullsizeFailed_ = false;
    std::shared_ptr<qel::interactive::_transformation> made = makeTransformation(*getSourceImage(), autoOffsets_);
    if (!made)
        return;
    {
        std::lock_guard lock(setsMutex_);
        transformation_ = std::move(made);
    }
    emit signalScreensizeTransformationCreated();
}

bool ImageContext::createFullTransformation()
{
    auto transformation = transformationRef();
    if (!transformation)
        return false;
    // The preparation reads the source's full-size planes, which a store must not park meanwhile.
    std::shared_lock images(imagesGate_);
    if (const HistoricImagePointer full = getSourceImage()->get_image(IMAGE_FULL_SIZE); full && full->is_stored()) {
        // Parked before this job got the gate: no failure, the document list runs it again after
        // the restore (which waits for this gate, so it sees the flag).
        fullsizeDeferred_ = true;
        return false;
    }
    try {
        fault("prepare-full");
        transformation->prepareFullsize(progress_.next_task());
        if (!transformation->isFullsizePrepared())
            throw std::runtime_error("The full-size image could not be prepared");
    } catch (const qel::_nvterror_cancelled&) {
        throw;
    } catch (...) {
        // Saving waits for the rendered full-size image, which will never come.
        fullsizeFailed_ = true;
        throw;
    }
    fullsizeReady_ = true;
    emit signalFullsizeTransformationCreated();
    return true;
}

quint64 ImageContext::requestStore()
{
    return ++storeGeneration_;
}

void ImageContext::cancelStore()
{
    ++storeGeneration_;
}

bool ImageContext::store(quint64 ticket)
{
    std::lock_guard locker(lock_);
    // A request made stale by a restore (or a cancel) while this job was queued or waiting for the
    // lock leaves what is now the current document alone.
    if (ticket != storeGeneration_.load())
        return false;
    storeState_ = STORE_STORING;
    // Renders and preparations hold the gate shared; a restore that comes meanwhile makes the
    // ticket stale and waits for the document lock, so the wait gives up on it.
    // Waits of 20 ms against the system clock: a clock step only lengthens or shortens one wait, and
    // this form is the timed lock every thread checker understands.
    std::unique_lock images(imagesGate_, std::defer_lock);
    while (!images.try_lock_until(std::chrono::system_clock::now() + std::chrono::milliseconds(20))) {
        if (ticket != storeGeneration_.load()) {
            storeState_ = STORE_IN_MEMORY; // nothing was touched
            return false;
        }
    }
    setProcessed({});
    if (ticket != storeGeneration_.load()) {
        // A restore is waiting for the lock: it rebuilds the processed set.
        return false;
    }
    CurrentImageExPointer source = getSourceImage();
    try {
        source->store_all();
    } catch (const std::exception& e) {
        // Each state puts back what it parked; the ones stored before it come back too.
        try {
            source->restore_all();
        } catch (const std::exception&) {
        }
        qWarning() << "ImageContext::store failed:" << e.what();
        return false;
    }
    storeState_ = STORE_STORED;
    return true;
}

void ImageContext::restore()
{
    cancelStore();
    std::lock_guard locker(lock_);
    // Nothing was parked or released when the store stopped at its first check (or never ran): then
    // running renders and preparations need not be waited for.
    if (storeState_.load() == STORE_IN_MEMORY && getProcessedImage()) {
        applyClippingTo(getProcessedImage());
        return;
    }
    std::unique_lock images(imagesGate_);
    getSourceImage()->restore_all();
    if (!getProcessedImage()) {
        setProcessed(CurrentImageExPointer(new CurrentImageEx));
        createProcessedImages();
        // The new set holds the unedited copy: every tile renders again at the next redisplay.
        if (tileManager_ != nullptr)
            tileManager_->slotImagesReplaced();
    }
    applyClippingTo(getProcessedImage());
    storeState_ = STORE_IN_MEMORY;
}
