/*
 * Defines the driver interfaces' virtual destructors out of line, giving them one home in the
 * library.
 */
#include "io/driver_interfaces.h"

namespace qel::io {

_row_band_source::~_row_band_source() = default;
_input_file_itf::~_input_file_itf() = default;
_output_file_itf::~_output_file_itf() = default;
_input_factory_itf::~_input_factory_itf() = default;
_output_factory_itf::~_output_factory_itf() = default;

} // namespace qel::io
