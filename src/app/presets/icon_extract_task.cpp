/*
 * Renders one preset's icon on copies of the document's navigator image and transformation. run()
 * calls render(), turns a std::exception into the failure signal and then gives up the document
 * reference; the destructor gives it up for a task that never ran. setImageContext() and
 * setPreset() have to come before the task is started, since render() reads both members without a
 * lock of their own.
 */
#include "presets/icon_extract_task.h"

#include "image/internal_image.h"
#include "runtime/task_controller.h"
#include "transform/interactive/interactive_transformation.h"

#include <QCoreApplication>
#include <QMutexLocker>
#include <QThread>

#include <exception>

void releaseOnGuiThread(PresetIconSourcePointer& pointer)
{
    if (!pointer)
        return;
    // Dropping the last reference may destroy the document, so on another thread the reference is
    // moved into a queued call. Without an application there is no thread to hand it to, and it is
    // dropped here.
    QCoreApplication* app = QCoreApplication::instance();
    if (!app || QThread::currentThread() == app->thread()) {
        pointer.reset();
        return;
    }
    PresetIconSourcePointer held = std::move(pointer);
    pointer.reset();
    // The functor, and so the reference, is destroyed on the application's thread after the call.
    QMetaObject::invokeMethod(
        app, [held = std::move(held)]() mutable { held.reset(); }, Qt::QueuedConnection);
}

IconExtractTask::IconExtractTask()
{
    setAutoDelete(true);
    // The finished signal crosses threads.
    qRegisterMetaType<PresetItem>("PresetItem");
    qRegisterMetaType<QSharedPointer<BitmapImageRgb32>>("QSharedPointer< BitmapImageRgb32 >");
}

IconExtractTask::~IconExtractTask()
{
    releaseOnGuiThread(document_);
}

void IconExtractTask::run()
{
    try {
        render();
    } catch (const std::exception&) {
        emit signalIconExtractTaskFinished(false, PresetItem(), QSharedPointer<BitmapImageRgb32>());
    }
    releaseOnGuiThread(document_);
}

void IconExtractTask::render()
{
    const auto fail
        = [this] { emit signalIconExtractTaskFinished(false, PresetItem(), QSharedPointer<BitmapImageRgb32>()); };
    if (!document_) {
        fail();
        return;
    }
    const HistoricImagePointer navigator = document_->navigatorImage();
    const HistoricImagePointer screen = document_->screenImage();
    if (!navigator || !screen) {
        fail();
        return;
    }
    // Always navigator first, then screen size: every icon render takes them in this order.
    QMutexLocker navigatorLock(&navigator->mutex());
    QMutexLocker screenLock(&screen->mutex());
    // Asked again after the longer steps, because the state can change while they run; a false
    // answer ends the render without a signal.
    const auto inMemory = [&] {
        return navigator->get_state() == HistoricImage::STATE_IN_MEMORY
            && screen->get_state() == HistoricImage::STATE_IN_MEMORY && document_->storeState() == 0;
    };
    if (!inMemory())
        return;
    const qel::image::_internal_image* source = HistoricImage::get_image(navigator.data());
    if (!source) {
        fail();
        return;
    }
    std::unique_ptr<qel::image::_internal_image> image = source->clone();
    if (!inMemory())
        return;
    std::unique_ptr<qel::interactive::_transformation> transformation = document_->cloneTransformation();
    if (!transformation) {
        fail();
        return;
    }
    if (!inMemory())
        return;
    transformation->setParameters(preset_.parameters());
    transformation->prepareImage(image.get());
    transformation->applyScaled(*image, qel::_config_params(), qel::dummy_task_controller);
    if (!inMemory())
        return;
    QSharedPointer<BitmapImageRgb32> bitmap(
        BitmapImageRgb32::fromImage(*image, BitmapImageRgb32::k_order_bgr, qel::dummy_task_controller).release());
    // stopped_ is read only here: a stopped render runs to its end and reports false, yet with its
    // preset and bitmap, unlike the other failures. A directly connected receiver would run on
    // this thread with both image locks held.
    emit signalIconExtractTaskFinished(!stopped_, preset_, bitmap);
}
