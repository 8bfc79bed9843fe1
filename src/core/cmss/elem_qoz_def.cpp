/*
 * Passes pixel buffers through a colour space converter in place. The base class owns the
 * converter and does all the work; the four derived classes only fix the direction and the
 * reference brightness.
 */
#include "cmss/elem_qoz_def.h"

#include "color/ccs2ccs.h"
#include "color/ccs_converter.h"
#include "runtime/task_controller.h"

#include <algorithm>
#include <climits>

namespace qel::cmss {

_elem_ccs_bridge::_elem_ccs_bridge(int from, int to, float B0)
    : converter_(std::make_unique<color::_ccs_converter>(from, to))
    , B0_(B0)
{
}

// Defined here because the header only forward-declares the converter, and unique_ptr needs the
// complete type to delete it.
_elem_ccs_bridge::~_elem_ccs_bridge() = default;

void _elem_ccs_bridge::apply(_pixel_buffer& buffer) const
{
    // The converter counts items in int; larger buffers go in pieces.
    std::uint64_t done = 0;
    // 3,000,000,000 pixels go as 2,147,483,647 and then 852,516,353; an empty buffer makes no
    // call.
    while (done < buffer.count) {
        const int n = static_cast<int>(std::min<std::uint64_t>(buffer.count - done, INT_MAX));
        float* first = buffer.pixel(done);
        converter_->convert_interleaved(
            first, k_pixel_stride_bytes, first, k_pixel_stride_bytes, n, B0_, dummy_task_controller);
        done += static_cast<std::uint64_t>(n);
    }
}

_elem_Qoz2DEF::_elem_Qoz2DEF()
    : _elem_ccs_bridge(color::ccs_Qoz, color::ccs_DEF, -1.0f)
{
}

_elem_DEF2Qoz::_elem_DEF2Qoz()
    : _elem_ccs_bridge(color::ccs_DEF, color::ccs_Qoz, -1.0f)
{
}

_elem_qoz2DEF::_elem_qoz2DEF(float B0)
    : _elem_ccs_bridge(color::ccs_qoz, color::ccs_DEF, B0)
{
}

_elem_DEF2qoz::_elem_DEF2qoz(float B0)
    : _elem_ccs_bridge(color::ccs_DEF, color::ccs_qoz, B0)
{
}

} // namespace qel::cmss
