#include "runtime/generic_image.h"

#include "runtime/nvterror.h"
#include "runtime/pointer_keys.h"

namespace qel::image {

_generic_image::_generic_image(std::unique_ptr<_generic_image_meta> meta, int kind)
    : meta_(std::move(meta))
    , kind_(kind)
{
    QEL_ASSERT(nullptr != meta_);
}

_generic_image::~_generic_image()
{
    // Images travel in parameter sets by address; a text naming this one reads as no image from now on.
    forget_pointer(this);
}

int _generic_image::kind() const
{
    return kind_;
}

_generic_image_meta& _generic_image::get_meta()
{
    return *meta_;
}

const _generic_image_meta& _generic_image::get_meta() const
{
    return *meta_;
}

} // namespace qel::image
