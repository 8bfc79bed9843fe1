/*
 * Runs the slow work on a document or on one image state away from the GUI thread. The document
 * jobs follow one pattern: the document is stored first, run() works on it through its own
 * methods, and the reference is dropped at the end. ImageContextTask picks one of three steps by
 * its type and answers with signals, while the store job keeps its outcome in a flag and the
 * re-rendering job in an error text.
 */
#include "documents/image_context_tasks.h"

#include "base/hand_over.h"
#include "display/current_image_ex.h"

#include "runtime/nvterror.h"
#include "runtime/task_controller.h"

#include <QCoreApplication>

#include <exception>
#include <new>
#include <shared_mutex>

namespace {

// The context name and the English text together are the key by which Qt finds the translation, so
// changing either one loses it.
QString outOfMemoryText()
{
    return QCoreApplication::translate("ImageContextTask",
        "Your computer is currently running a 32-bit operating system and as a result the application has run out "
        "of available memory (RAM) and couldn't complete the operation. A 64-bit operating system is required to "
        "process files of this size. Please either upgrade to a 64-bit version of Windows or use a smaller image.");
}

} // namespace

ImageContextTask::ImageContextTask()
{
    // Signals here carry an ImageContextPointer, and Qt can queue such a signal to another thread
    // only once the argument's type is registered.
    ImageContext::registerMetaTypes();
    setAutoDelete(true);
}

ImageContextTask::~ImageContextTask() = default;

void ImageContextTask::setImageContext(ImageContextPointer document)
{
    document_ = std::move(document);
}

void ImageContextTask::run()
{
    hand_over::take(this);
    errorMessage_.clear();
    try {
        if (document_) {
            switch (type_) {
            case CREATE_TRANSFORMATION:
                document_->createTransformation();
                emit signalScreensizeTransformationCreated();
                break;
            case PREPARE_FULLSIZE:
                // A false result ends the job quietly, with neither the signal nor an error text.
                if (document_->createFullTransformation())
                    emit signalFullsizeTransformationCreated();
                break;
            case REFRESH_SOURCE: {
                // Taken before the source is fetched and held until the case ends, so it covers
                // both bitmaps and the signals emitted between them.
                std::shared_lock images(document_->imagesGate());
                const CurrentImageExPointer source = document_->getSourceImage();
                const qel::_config_params whole;
                // Each kind is handled and signalled by itself: with the full-size state parked,
                // one signal goes out, for the screen size. A failure on the second kind comes
                // after the first was already reported.
                for (int kind : { IMAGE_SCREEN_SIZE, IMAGE_FULL_SIZE }) {
                    const HistoricImagePointer state = source->get_image(kind);
                    if (HistoricImage::get_image(state.data()) == nullptr)
                        continue; // absent, or parked in its temporary file
                    ImageContext::fault("refresh-source");
                    state->update_rgb_region(whole, qel::dummy_task_controller);
                    emit signalImageContextTaskFinished(document_, kind, true);
                }
                break;
            }
            }
        }
    } catch (const qel::_nvterror_cancelled& e) {
        // Caught ahead of the general handlers, which would report the cancellation as an error;
        // only the text is kept.
        errorMessage_ = QString::fromUtf8(e.what());
    } catch (const std::bad_alloc&) {
        errorMessage_ = outOfMemoryText();
        emit signalErrorMessage(document_, errorMessage_);
    } catch (const std::exception& e) {
        // Every failure is told, with its document: a silent one would leave the document without
        // the step (for example without full-size rendering) and the user without a word.
        errorMessage_ = QString::fromUtf8(e.what());
        emit signalErrorMessage(document_, errorMessage_);
    } catch (...) {
        errorMessage_ = QStringLiteral("Unknown error");
        emit signalErrorMessage(document_, errorMessage_);
    }
    // Must follow the handlers, since they send document_ along with the error.
    document_.reset();
}

ContextStoreThread::ContextStoreThread()
{
    setAutoDelete(true);
}

ContextStoreThread::~ContextStoreThread() = default;

void ContextStoreThread::setImageContext(ImageContextPointer document)
{
    document_ = std::move(document);
    // A null document gets ticket 0, which run() never uses because it checks the pointer first.
    // Pointer and ticket are both set before the hand-over below, whose counterpart opens run().
    ticket_ = document_ ? document_->requestStore() : 0;
    hand_over::give(this);
}

void ContextStoreThread::run()
{
    hand_over::take(this);
    if (document_)
        stored_ = document_->store(ticket_);
    document_.reset();
}

updateImagesTask::updateImagesTask() = default;

updateImagesTask::~updateImagesTask() = default;

void updateImagesTask::run()
{
    setErrorMessage(QString());
    try {
        // A state without an image in memory is skipped and leaves the error text empty.
        if (HistoricImage::get_image(image_.data()) != nullptr)
            image_->rebuild_rgb(qel::dummy_task_controller);
    } catch (const std::exception& e) {
        setErrorMessage(QString::fromUtf8(e.what()));
    }
    image_.reset();
}
