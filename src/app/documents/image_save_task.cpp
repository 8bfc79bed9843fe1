/*
 * Saves one image state on a worker thread, passing itself to ImageProcessor as the reporter so
 * that progress and cancel requests go through this task. A null image saves nothing and leaves
 * the error text empty.
 */
#include "documents/image_save_task.h"

#include "display/bitmap_image_rgb32.h"
#include "documents/image_processor.h"

#include <exception>
#include <memory>
#include <new>

imageSaveTask::imageSaveTask() = default;

imageSaveTask::~imageSaveTask() = default;

void imageSaveTask::setImage(HistoricImagePointer image, const qel::_config_params& parameters)
{
    image_ = std::move(image);
    parameters_ = parameters;
}

void imageSaveTask::run()
{
    setErrorMessage(QString());
    auto processor = std::make_unique<ImageProcessor>();
    try {
        if (image_) {
            // Needed first, because save() throws for a state that is not in memory.
            image_->restore();
            processor->save(image_.data(), parameters_, this);
        }
    } catch (const std::bad_alloc&) {
        setErrorMessage(QString::fromUtf8(k_out_of_memory_text));
    } catch (const std::exception& error) {
        setErrorMessage(QString::fromUtf8(error.what()));
    }
    image_.reset();
}
