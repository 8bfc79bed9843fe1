#include "documents/image_context_icon_source.h"

#include "display/current_image_ex.h"
#include "transform/interactive/interactive_transformation.h"

namespace {

// Slots of a document's image sets.
constexpr int k_screen_slot = 0;
constexpr int k_full_slot = 1;
constexpr int k_navigator_slot = 2;

} // namespace

ImageContextIconSource::ImageContextIconSource(ImageContextPointer document)
    : document_(std::move(document))
{
}

ImageContextIconSource::~ImageContextIconSource() = default;

PresetIconSourcePointer ImageContextIconSource::create(const ImageContextPointer& document)
{
    if (!document)
        return {};
    return PresetIconSourcePointer(new ImageContextIconSource(document));
}

HistoricImagePointer ImageContextIconSource::sourceState(int slot) const
{
    // The set pointer is read under the document's own lock; the states stay alive through
    // their shared references while the render holds them.
    const CurrentImageExPointer source = document_->getSourceImage();
    return source ? source->get_image(slot) : HistoricImagePointer();
}

HistoricImagePointer ImageContextIconSource::navigatorImage() const
{
    return sourceState(k_navigator_slot);
}

HistoricImagePointer ImageContextIconSource::screenImage() const
{
    return sourceState(k_screen_slot);
}

HistoricImagePointer ImageContextIconSource::fullImage() const
{
    return sourceState(k_full_slot);
}

int ImageContextIconSource::storeState() const
{
    return document_->getStoreState();
}

std::unique_ptr<qel::interactive::_transformation> ImageContextIconSource::cloneTransformation() const
{
    // The shared reference keeps the transformation alive while it is copied; the copy takes
    // the transformation's own lock against a slider change on the GUI thread.
    const std::shared_ptr<qel::interactive::_transformation> transformation = document_->transformationRef();
    return transformation ? transformation->clone() : nullptr;
}
