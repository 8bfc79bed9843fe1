#include "documents/image_loader_task.h"

#include "base/nvt_core_lib.h"
#include "display/image_converter.h"
#include "documents/open_failure.h"
#include "preferences/file_type.h"

#include "cmss/converter.h"
#include "image/internal_image.h"

#include <exception>
#include <memory>

ImageLoaderTask::ImageLoaderTask(const QString& fileName)
    : fileName_(fileName)
{
}

ImageLoaderTask::~ImageLoaderTask() = default;

void ImageLoaderTask::run()
{
    setErrorMessage(QString());
    failureReason_.clear();
    try {
        ImageConverter* converter = NVTCoreLib::instance()->imageConverter();
        converter->setHighlight(0.f);
        converter->resetRange();

        full_ = HistoricImage::from_file(fileName_, this);
        if (FileTypeList(FileType::kOpen, 0).typeIdByContent(fileName_) == FileType::kRaw) {
            full_->reload_raw(wbType_, false, this);
            // The developed image is in the working space; the camera's colour space it came
            // through must not be written into files saved from it.
            if (qel::image::_internal_image* image = HistoricImage::get_image(full_.get())) {
                image->get_meta().external_blocks().erase(qel::cmss::k_external_colorspace_block);
                image->get_meta().erase(qel::cmss::k_external_colorspace_block);
            }
        }
        screen_ = full_->create_screen_image();
        // The navigator picture is reduced from the screen-size copy: the same 300 × 200 picture
        // without a second copy of the whole photograph.
        navigator_ = screen_->create_navigator_image();
        if (home_ != nullptr) {
            // Owned here until prepare() has taken the set over: a failure on the way frees the
            // three images.
            auto set = std::make_unique<CurrentImageEx>();
            set->set_image(IMAGE_FULL_SIZE, full_.release());
            set->set_image(IMAGE_SCREEN_SIZE, screen_.release());
            set->set_image(IMAGE_NAVIGATOR, navigator_.release());
            material_ = ImageContext::prepare(std::move(set), home_);
        }
    } catch (const std::exception& error) {
        // The reader's words alone ("Empty input file") name neither the file nor what is wrong with it.
        failureReason_ = openFailureReason(fileName_, error);
        setErrorMessage(openFailureTextFor(fileName_, failureReason_));
    }
}

std::unique_ptr<qel::image::_generic_image> ImageLoaderTask::takeRawImage()
{
    if (!full_)
        return nullptr;
    return full_->take_raw_image();
}
