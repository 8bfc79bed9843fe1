/*
 * Copies the rectangle into three new planes and hands them to the image in a single assign at the
 * end.
 */
#include "transform/crop/crop.h"

#include "image/internal_image.h"
#include "runtime/channel.h"
#include "runtime/mformat.h"
#include "runtime/nvterror.h"
#include "runtime/task_controller.h"

#include <algorithm>

namespace qel::transformation {

void crop(image::_internal_image& image, _task_controller& controller, int left, int top, int right, int bottom)
{
    const int width = image.get_width();
    const int height = image.get_height();
    // The rows are copied by address: a rectangle outside the image would read beyond the planes.
    if (!(0 <= left && left < right && right <= width && 0 <= top && top < bottom && bottom <= height))
        throw_bad_argument(QEL_FILE, __LINE__,
            (utils::_mformat<char>("Crop rectangle [{0}, {1}) x [{2}, {3}) lies outside the image") % left % right % top
                % bottom)
                .str());
    // The check above makes both sizes at least 1. Columns [10, 30) and rows [5, 15) give a 20 ×
    // 10 result.
    const int w = right - left;
    const int h = bottom - top;
    _channel<float> b(w, h);
    _channel<float> e(w, h);
    _channel<float> f(w, h);
    _task_step_counter rows(controller, h);
    for (int y = top; y < bottom; ++y) {
        rows.next();
        // y counts rows of the source image, so the target row is y − top: with top = 5, source
        // row 5 lands in row 0. All three planes use the same offsets, which keeps their pixels
        // aligned.
        const auto copy_row = [&](const _channel<float>& from, _channel<float>& to) {
            const float* source = from.row(y) + left;
            std::copy(source, source + w, to.row(y - top));
        };
        copy_row(image.chnb(), b);
        copy_row(image.chne(), e);
        copy_row(image.chnf(), f);
    }
    image.assign(w, h, b, e, f);
}

} // namespace qel::transformation
