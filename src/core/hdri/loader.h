#pragma once
// Loading a bracket: every file is read into a float RGB raster in its own linear colour
// space (RAW files through the RAW post-processing, everything else through the colour
// converter), measured into a merge record and parked in a swap file.

#include "hdri/merge_options.h"
#include "hdri/merge_raster.h"
#include "runtime/config_params.h"
#include "runtime/task_controller.h"

#include <exception>
#include <list>
#include <memory>
#include <string>
#include <vector>

namespace qel::hdri {

/// The parameter key that carries the merge option m_raw_camwb to the RAW reader.
inline constexpr char k_param_raw_camwb[] = "raw.camwb";

/// Reads one file into a new float raster (owned by the caller) with the file's meta
/// blocks. Opens the file by probing unless `params` names a "format". Throws
/// _nvterror_runtime "Can't open file <path>" (its detail says why) when the file cannot be opened
/// (at once for a named pipe or a device, which are never opened) and "Can't
/// read raster from file <path>" when its driver makes no image (translated in
/// "qel_hdr_merge"); errors of the drivers and of the conversion pass through.
/// Progress: decoding on [0, 0.5], conversion on [0.5, 1].
std::unique_ptr<_raster> read_raster(
    const std::wstring& path, const _config_params& params, _task_controller& controller);

/// The text shown while a file loads: "loading raster" (translated) and the file's name
/// after its last '/' (trailing '/' removed first).
std::wstring loading_text(const std::wstring& path);

/// A file of a bracket that could not be read: its position in the file list (from 0) and
/// what its reading threw.
struct _unread_frame {
    int file;
    std::exception_ptr failure;
};

/// Loads every file into `rasters` (appended in the order loading finished, each record
/// with its file's position as load index) and parks every raster in a swap file. One
/// worker thread takes file positions from a queue until it is empty; a worker that runs
/// out of memory puts its file back and stops; then the calling thread loads what is left.
/// The first error of the worker is thrown after it ended; errors on the calling thread
/// (std::bad_alloc included) leave at once. Records made before an error stay in
/// `rasters`. With `unread` given, a file whose reading fails (for any reason but running
/// out of memory or a cancel) is listed there, in file order, and loading goes on with the
/// next. Reports 1.0 on `controller` at the end.
void load_rasters(const std::list<std::wstring>& files, std::vector<_merge_raster>& rasters,
    const _merge_options& options, _task_controller& controller, std::vector<_unread_frame>* unread = nullptr);

} // namespace qel::hdri
