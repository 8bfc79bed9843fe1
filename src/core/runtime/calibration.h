#pragma once
// Process-wide calibration settings and the list of registered calibrators.
//
// The settings hold the per-operation device choices (keys such as
// "color.B2b.opencl.use"); nothing writes them unless a calibration runs, so
// the defaults of the readers decide. The calibrators are registered at
// library start-up by the colour engine and the averaging engines, and by the
// transformation catalog.

#include <string>
#include <vector>

namespace qel {

class _config_params;
class _task_controller;

/// Creates the empty calibration settings and the empty calibrator list (library start-up); existing ones
/// are kept.
void create_library_globals();

/// Deletes every registered calibrator in registration order, then the list, then the settings (library
/// shut-down). Harmless when they do not exist.
void free_library_globals();

} // namespace qel

namespace qel::calibration {

/// A calibration of one operation: times it on the native CPU and on the OpenCL devices and records the
/// faster choice in the calibration settings.
class _calibrator_itf {
public:
    virtual ~_calibrator_itf();
    /// Short name of the calibrated operation, such as "B2b" or "convolve_2d".
    virtual std::string get_name() const = 0;
    /// Runs the calibration, reporting progress to the controller; may throw _nvterror kinds.
    virtual void calibrate(_task_controller& controller) = 0;
};

/// The process-wide calibration settings; the same object from start-up to shut-down. It has no lock:
/// only a running calibration writes it. Throws _nvterror_logic when the library globals do not exist.
_config_params& get_settings();

/// Appends a calibrator to the list, which takes ownership, unless the same pointer is already listed.
/// A null pointer is ignored. Throws _nvterror_logic when the library globals do not exist; the calibrator
/// is then deleted, so ownership always passes.
void add_calibrator(_calibrator_itf* calibrator);

/// The registered calibrators in registration order (the list keeps ownership).
std::vector<_calibrator_itf*> calibrators();

/// Takes a calibrator off the list and deletes it (an engine whose start failed withdraws what it
/// registered). A pointer that is not listed is left alone.
void remove_calibrator(_calibrator_itf* calibrator);

/// Makes add_calibrator throw _nvterror_runtime once the list holds `capacity` calibrators (0: no
/// limit) and returns the previous limit. For tests of a start-up that fails half-way only.
int exchange_calibrator_capacity_for_testing(int capacity);

} // namespace qel::calibration
