#pragma once
// The one option check of the Qoz output driver that the file layer fixes: the
// colorimetric precision of the colour quantisation, on a MacAdam scale.

#include "runtime/config_params.h"

namespace qel::io {

/// The option key, "precision" (the caller writes "qoz.precision").
inline constexpr char k_qoz_precision[] = "precision";
/// Its default, and what a text that is not a number stands for.
inline constexpr float k_qoz_precision_default = 1.0f;
/// The accepted range, bounds included.
inline constexpr float k_qoz_precision_min = 0.01f;
inline constexpr float k_qoz_precision_max = 10.0f;

/// The precision from a Qoz output file's options (prefix removed): 1.0 when the key is
/// missing or not a float. A value outside [0.01, 10.0] (or NaN) throws
/// _nvterror_bad_argument "Incorrect Qoz parameter: 0.01 <= precision <= 10.0".
float read_qoz_precision(const _config_params& options);

} // namespace qel::io
