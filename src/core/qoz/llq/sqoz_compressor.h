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

/// The brightness level `h` at which the LinLog transfer of `image` turns from logarithmic to linear:
/// the image's noise level "NVT::bnoise" when that is a floor of the picture, else the darkest b of
/// the picture. Below `h` the codec keeps brightness only in steps of a fixed fraction of e^h, which
/// flattens the shadows of a picture that lies mostly below it; a level above more than half of the
/// pixels that are not black (b above -30) is therefore no floor. The image is only read.
float linlog_threshold(const image::_internal_image& image);

} // namespace qel::iQoz
