#pragma once
// The LinLogQoz compressor: a working image in, the coded record of a Qoz file out.

#include "qoz/compressed_data.h"

namespace qel::iQoz {

/// The current compressor. The object is itself the record it fills.
class _sqoz_compressor : public _compressor_itf {
public:
    /// Compresses `pimage` at `precision` (the save option, 0.01 .. 10; stored as passed). Fills the header
    /// size and precision, the background (constants, tables B and C, miniature) and one tile per pyramid
    /// level, coarsest first. Throws _nvterror_logic "Assertion 'pimage != 0'" for a null image,
    /// _nvterror_runtime "Qoz file error: attempt to use out-of-range colors" for a pixel outside the
    /// working range (NaN included), std::bad_alloc, and the controller's cancellation. The image is
    /// only read. Work runs on the library's worker threads; the bytes do not depend on their number.
    void compress(const image::_internal_image* pimage, float precision, _task_controller& controller) override;
};

} // namespace qel::iQoz
