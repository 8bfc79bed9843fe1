/*
 * Fetches the optional weight plane from a transformation's parameters and refuses one that does
 * not match the image. read_mask passes what it finds through check_mask, which code holding a
 * plane directly can also call.
 */
#include "transform/mask.h"

#include "image/internal_image.h"
#include "runtime/config_params.h"
#include "runtime/intl.h"
#include "runtime/mformat.h"
#include "runtime/nvterror.h"

namespace qel::transformation {

namespace {

// The placeholders take mask width, mask height, image width and image height, in that order.
constexpr char k_mask_size[] = "The mask of {0} x {1} pixels does not fit the image of {2} x {3} pixels";
constexpr char k_mask_swapped[] = "The mask is not in memory";

} // namespace

void check_mask(const _channel<float>* mask, const image::_internal_image& image)
{
    if (!mask)
        return;
    const intl::_text_domain domain(intl::k_domain_transform);
    if (mask->width() != image.get_width() || mask->height() != image.get_height()) {
        throw_bad_argument(QEL_FILE, __LINE__,
            (_mformat<char>(domain.translate(k_mask_size)) % mask->width() % mask->height() % image.get_width()
                % image.get_height())
                .str());
    }
    // Matching dimensions are not enough: callers go on to read samples through row pointers, so
    // these must be in memory.
    if (mask->buffer().is_swapped_out())
        throw_bad_argument(QEL_FILE, __LINE__, domain.translate(k_mask_swapped));
}

const _channel<float>* read_mask(const _config_params& parameters, const image::_internal_image& image)
{
    // get_pointer_or gives only addresses this process handed out through set_pointer; whatever else the
    // key holds reads as no mask.
    const auto* mask = static_cast<const _channel<float>*>(parameters.get_pointer_or(k_mask_key, nullptr));
    check_mask(mask, image);
    // The pointer is borrowed, so the plane's owner must keep it alive while the transformation
    // runs.
    return mask;
}

} // namespace qel::transformation
