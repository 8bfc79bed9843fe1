/*
 * Does the pixel work of one clipboard copy or paste per run, chosen by the mode. A copy renders
 * the source state through its own sRGB transform into a bitmap, then moves the rows into a
 * picture; a paste turns the picture into a new state. The one picture member is the paste's input
 * and the copy's output, so it must be set before a paste and read after a copy.
 */
#include "documents/clipboard_task.h"

#include "base/nvt_core_lib.h"
#include "display/bitmap_image_rgb32.h"
#include "display/historic_image.h"
#include "display/image_converter.h"
#include "documents/bitmap_clibpoard.h"

#include "image/internal_image.h"
#include "runtime/nvterror.h"
#include "runtime/task_controller.h"

#include <QColorSpace>

#include <cstring>
#include <exception>

clipboardTask::clipboardTask() = default;

clipboardTask::~clipboardTask() = default;

// Moving the pointer out leaves the task empty, so a second call returns null.
std::unique_ptr<HistoricImage> clipboardTask::takeImage()
{
    return std::move(pasted_);
}

void clipboardTask::run()
{
    setErrorMessage(QString());
    try {
        if (mode_ == MODE_COPY) {
            // Cleared first, so a copy that fails or is cancelled leaves a null picture, not an
            // earlier one.
            image_ = QImage();
            // A private transform: the picture is made at highlight 0 while the documents on screen
            // keep being drawn with the user's display setting. It is made in sRGB and says so: a
            // program that ignores a picture's profile takes it for sRGB, and the monitor's own
            // profile means nothing on another screen.
            const auto transform = NVTCoreLib::instance()->imageConverter()->srgbTransformAt(0.f);
            std::unique_ptr<BitmapImageRgb32> bitmap;
            // The state's image is looked up inside the lambda, so that the lookup too happens
            // under the guard.
            const auto render = [&] {
                const qel::image::_internal_image* working = HistoricImage::get_image(source_);
                if (working == nullptr)
                    throw qel::_nvterror_runtime("There is no image to copy", "", "", 0);
                bitmap = BitmapImageRgb32::fromImage(*working, *transform, BitmapImageRgb32::k_order_bgr, next_task());
            };
            if (!readGuard_) {
                render();
            } else if (!readGuard_(render, [this] { return is_cancelled(); })) {
                // The guard answers false for a cancel as well as a busy state; only the latter is
                // an error.
                if (is_cancelled())
                    return;
                throw qel::_nvterror_runtime(
                    tr("The image is still being processed. Please try again when it is ready.").toStdString(), "", "",
                    0);
            }
            const int width = bitmap->width();
            const int height = bitmap->height();
            QImage copy(width, height, QImage::Format_RGB32);
            if (copy.isNull())
                throw qel::_nvterror(k_out_of_memory_text, "", "", 0);
            const unsigned char* pixels = BitmapImageRgb32::getData(bitmap.get());
            const std::size_t rowBytes = static_cast<std::size_t>(width) * 4;
            // At width 100 a row is 400 bytes, so row 3 starts at byte 1200.
            for (int y = 0; y < height; ++y)
                std::memcpy(copy.scanLine(y), pixels + rowBytes * static_cast<std::size_t>(y), rowBytes);
            // This only labels the pixels, which the transform already made sRGB.
            copy.setColorSpace(QColorSpace(QColorSpace::SRgb));
            image_ = copy;
        } else if (mode_ == MODE_PASTE) {
            pasted_.reset();
            pasted_
                = HistoricImage::adopt(BitmapClibpoard::toWorkingImage(image_, false), qel::dummy_task_controller, 0);
        }
    } catch (const std::exception& error) {
        setErrorMessage(QString::fromUtf8(error.what()));
    }
}
