#include "shell/clipboard_manager.h"

#include "base/custom_message_box.h"
#include "base/progress_dialogs.h"
#include "documents/clipboard_task.h"
#include "documents/image_context_manager.h"
#include "documents/tile_manager.h"

#include <QApplication>
#include <QClipboard>
#include <QElapsedTimer>
#include <QMetaMethod>
#include <QMimeData>
#include <QWidget>

#include <functional>
#include <memory>

clipboardHelper::clipboardHelper()
    : clipboard_(QApplication::clipboard())
{
}

clipboardHelper::~clipboardHelper()
{
    // Only our own picture is taken away at exit; another program's content is the user's.
    if (clipboard_ && clipboard_->ownsClipboard())
        clipboard_->clear(QClipboard::Clipboard);
}

bool clipboardHelper::hasImage() const
{
    if (!clipboard_)
        return false;
    const QMimeData* data = clipboard_->mimeData(QClipboard::Clipboard);
    return data != nullptr && data->hasImage();
}

QImage clipboardHelper::image() const
{
    if (!clipboard_)
        return {};
    const QMimeData* data = clipboard_->mimeData(QClipboard::Clipboard);
    if (data == nullptr)
        return {};
    return qvariant_cast<QImage>(data->imageData());
}

void clipboardHelper::setImage(const QImage& image)
{
    if (clipboard_)
        clipboard_->setImage(image, QClipboard::Clipboard);
}

ClipboardManager::ClipboardManager(QWidget* parent)
    : QObject(parent)
    , parentWindow_(parent)
{
}

ClipboardManager::~ClipboardManager() = default;

void ClipboardManager::setImageContextManager(ImageContextManager* manager)
{
    documents_ = manager;
}

QWidget* ClipboardManager::dialogParent() const
{
    return dialogParent_ ? dialogParent_.data() : parentWindow_;
}

void ClipboardManager::slotPasteImage()
{
    if (clipboardHelper_.image().isNull())
        return;
    clipboardTask task;
    task.setMode(clipboardTask::MODE_PASTE);
    task.setQImage(clipboardHelper_.image());
    {
        ProgressReporterDlg dialog(dialogParent(), tr("Loading image"));
        dialog.set_task(&task);
        dialog.setLabelText(tr("Pasting image"));
        dialog.show(false, false);
    }
    if (task.hasError()) {
        showCriticalMessage(parentWindow_, task.getErrorMessage());
        return;
    }
    std::unique_ptr<HistoricImage> pasted = task.takeImage();
    if (pasted == nullptr)
        return;
    // Nobody to take it over: it goes with this call.
    if (!isSignalConnected(QMetaMethod::fromSignal(&ClipboardManager::signalImagePasteComplete)))
        return;
    emit signalImagePasteComplete(pasted.release());
}

void ClipboardManager::slotCopyImage()
{
    enumImageType kind = IMAGE_FULL_SIZE;
    emit signalGetImageTypeMode(kind);
    const ImageContextPointer document = documents_ ? documents_->getCurrentImageContext() : ImageContextPointer();
    if (!document)
        return;
    // What the user sees: with the preview on, the rendered image of that kind when there is one;
    // with the preview off (or none rendered), the image as it opened.
    const CurrentImageExPointer processed = document->isPreview() ? document->getProcessedImage() : nullptr;
    const bool rendered = processed && processed->get_image(kind);
    const CurrentImageExPointer shown = rendered ? processed : document->getSourceImage();
    const HistoricImagePointer image = shown ? shown->get_image(kind) : HistoricImagePointer();
    if (!image)
        return;
    clipboardTask task;
    task.setMode(clipboardTask::MODE_COPY);
    task.setImage(image.data());
    // The tile workers render into the processed images in place: the copy, on its worker, waits
    // until the picture carries the latest edit (told by the workers as they finish, without
    // holding them up) and reads it while no worker writes it. A failed full-size preparation
    // renders nothing more; what is on screen then is what there is.
    TileManager* tiles = rendered ? document->getTileManager() : nullptr;
    if (tiles != nullptr && !(kind == IMAGE_FULL_SIZE && document->isFullsizeFailed())) {
        const bool screen = kind == IMAGE_SCREEN_SIZE;
        task.setReadGuard([tiles, screen, wait = renderWaitMs_](
                              const std::function<void()>& read, const std::function<bool()>& stop) {
            QElapsedTimer timer;
            timer.start();
            const auto giveUp = [&] { return stop() || timer.elapsed() >= wait; };
            // A change that comes between the wait and the read starts the wait again.
            while (tiles->waitRendered(screen, giveUp)) {
                if (tiles->readRendered(screen, read))
                    return true;
            }
            return false;
        });
    }
    {
        ProgressReporterDlg dialog(dialogParent(), QString());
        dialog.set_task(&task);
        dialog.setLabelText(tr("Copying image"));
        dialog.show(false, true);
    }
    if (task.is_cancelled())
        return;
    if (task.hasError()) {
        showCriticalMessage(parentWindow_, task.getErrorMessage());
        return;
    }
    clipboardHelper_.setImage(task.getQImage());
}

void ClipboardManager::slotHasClipboardImage(bool& has)
{
    has = clipboardHelper_.hasImage();
}
