/*
 * Keeps the start-up state in one flag, g_initialized. It is set only after every build step has
 * returned, so a start that throws leaves it false and can be repeated. finalize() clears it
 * without testing it first.
 */
#include "color/engine.h"

#include "color/brightness.h"
#include "color/calibrators.h"
#include "color/cl_kernels.h"
#include "color/conv_map.h"
#include "runtime/calibration.h"

#include <algorithm>
#include <vector>

namespace qel::color {

namespace {

bool g_initialized = false;

} // namespace

void initialize()
{
    if (g_initialized)
        return;
    // Taken before anything is registered: the handler below removes only the calibrators missing
    // from this list and so spares those that were there earlier.
    const std::vector<calibration::_calibrator_itf*> before = calibration::calibrators();
    try {
        create_conversion_maps();
        calibration::add_calibrator(new _bb_calibrator<_B2b, 1>());
        calibration::add_calibrator(new _bb_calibrator<_b2B, 0>());
        initialize_conversions();
        generate_kernels();
    } catch (...) {
        // A start that failed half-way withdraws the calibrators it registered, so the next
        // attempt registers each of them once.
        for (calibration::_calibrator_itf* c : calibration::calibrators())
            if (std::find(before.begin(), before.end(), c) == before.end())
                calibration::remove_calibrator(c);
        finalize_conversions();
        throw;
    }
    g_initialized = true;
}

void finalize()
{
    finalize_conversions();
    g_initialized = false;
}

bool is_initialized()
{
    return g_initialized;
}

} // namespace qel::color
