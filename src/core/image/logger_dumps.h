#pragma once
// The image part of the log lines: a logged image is named by its width and height and,
// when NVT_DUMP_DIR named a folder at start-up, saved there as the next numbered file:
// working images as "<n>.bin" dumps (internal_dump.h), bitmaps as "<n>.ppm" (binary PPM,
// maximum 255). The numbers run 0, 1, 2, ... across both kinds and stay unique when
// several threads log at once. A dump that cannot be written logs
// "Can't write dump file <path>" and switches dumps off for the rest of the run.

#include "runtime/logger.h"

namespace qel::image {

/// The logger's image describer (runtime/logger.h): width and height of the image's meta,
/// and the dump file's name, or "-" when nothing was written. Errors reading the size
/// and std::bad_alloc reach the caller; a failed dump does not.
utils::logger::_image_fields describe_logged_image(const _generic_image& image, utils::logger::_dump_state& dumps);

/// Installs describe_logged_image as the logger's image describer (library start-up).
void install_logger_image_describer();

} // namespace qel::image
