#pragma once
// The front-ends through which the rest of the system reads and writes image files. The
// caller fills a parameter set and the front-end picks the driver, hands it its options,
// logs what it does and runs it.
//
// Keys read here (wide text values):
//   "format"          driver name or alias; "auto" (the default) probes the input or takes
//                     the output format from the file name; "none" on output writes nothing
//   "file"            the file to write; for output "auto" the source of the extension;
//                     on input, a name ending ".qoz" keeps "auto" from reading a TIFF
//                     with any driver but the Qoz one
//   "original"        output: "true"/"yes" or "false"/"no" (anything else is false), handed
//                     to the output factory
//   "<name>.<option>" reaches the chosen driver as "<option>"
// The whole set is logged; a driver sees only its own keys.

#include "image/internal_image.h"
#include "io/driver_interfaces.h"
#include "io/file_streams.h"
#include "runtime/config_node.h"
#include "runtime/config_params.h"
#include "runtime/generic_image.h"
#include "runtime/task_controller.h"

#include <istream>
#include <memory>
#include <ostream>
#include <string>

namespace qel::io {

/// Fills `node` with the input pool's choice of drivers (node "input", one sub-node per
/// input driver) and the string parameters "file" (default empty) and "format" (default
/// "auto"), and returns it.
_config_node& describe_input(_config_node& node);

/// Opens the stream as an input file: by probing for "format" "auto" (or missing), else
/// with the named driver from the stream's current position. The content decides the
/// driver, except that a TIFF (a stream starting "II" or "MM" with 42 or 43) whose "file"
/// has the extension "qoz" (in any case) is read, from the stream's start, by the Qoz driver
/// alone when "format" is "auto": a damaged Qoz file is refused with the Qoz reader's error,
/// never opened as the 8-bit preview its TIFF container also holds. A JPEG, BMP or any other
/// file named ".qoz" opens as what it is. Logs
/// "input (<format>) <key> <value>..." and hands the driver its options. The caller owns
/// the result; the stream must outlive it. Errors of the pool and the driver pass through.
std::unique_ptr<_input_file_itf> open_input(const _config_params& params, std::istream& in);

/// The name of the driver open_input would read the stream with, without opening it: the
/// driver "format" names (empty when none has that name or alias), or for "auto" the Qoz
/// driver for a TIFF named ".qoz" and else the first driver whose probe recognises the
/// stream (empty when none does). Leaves the stream rewound for "auto".
std::string input_driver_for(const _config_params& params, std::istream& in);

/// Reads the stream into a working image owned by the caller: open_input, decoding
/// (progress 0 to 0.5) and the colour conversion into the working image (0.5 to 1), whose
/// planes are made only once the picture has decoded. A driver that decodes into a
/// working image (the dump) hands it over as it is; a file with a row-band source loads
/// itself band by band.
std::unique_ptr<image::_internal_image> load_internal_image(
    _task_controller& progress, const _config_params& params, std::istream& in);

/// Writes the image to `out` through the driver "format" names (for "auto" the one the
/// "file" name suggests); "none" writes and logs nothing. Logs "output (<format>) <key>
/// <value>...", hands the driver its options and flushes the stream after the driver has
/// written. Throws _nvterror_runtime "I/O error, can't write data" when the stream is
/// failed then; errors of the pool and the driver pass through.
void write_output(
    const image::_generic_image& image, std::ostream& out, const _config_params& params, _task_controller& progress);

/// Writes the image to the file "file" names (it must be set: "Parameter file was not
/// set"). The driver is chosen and given its options first, so "none", an unknown format
/// or a rejected option opens and touches no file. The save goes through
/// nvt::platform::file_replacement: a symbolic link is written through to its file (the
/// link stays), the image goes to a new "<name>.XXXXXX.tmp" beside that file and replaces it
/// only once every byte has been written, flushed to disk and closed, and the replaced file
/// keeps its permission bits and, where allowed, its owner; other hard links to it keep the
/// old content. On any failure the new file is removed, the target keeps its old content and
/// _nvterror_runtime names the file and the system's reason: "Can't write file <file>:
/// <reason>" when the new file cannot be made, written, flushed or closed ("No space left on
/// device", "Read-only file system"...), "Can't replace existing file <file>: <reason>" for a
/// target that is not a regular file ("not a regular file"), is write-protected ("Permission
/// denied") or cannot be renamed over. Any other failure (an unknown format, a refused option,
/// the driver's own error, a stream the driver left failed) is "Can't write file <file>:
/// <its message>", of the same kind (_nvterror_bad_argument for a refused option, else
/// _nvterror_runtime) and with its detail. The cancel error and std::bad_alloc pass on
/// unchanged.
void write_output_file(const image::_generic_image& image, const _config_params& params, _task_controller& progress);

/// The output format named by a file name: everything after the last '.' of the whole
/// path, lower-cased, as UTF-8 ("IMG_1.JPG" gives "jpg"). Throws _nvterror_runtime
/// "Can't guess output format from filename" when the path has no '.'.
std::string output_format_from_file_name(const std::wstring& path);

} // namespace qel::io
