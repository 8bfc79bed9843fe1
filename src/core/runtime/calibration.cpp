/*
 * Owns two process-wide objects, the calibration settings and the list of calibrators, from
 * start-up to shut-down. Registration hands a heap object to the list, which deletes it on removal
 * or at shut-down. Creation must come first: without it, reading the settings or adding a
 * calibrator throws, while removing and listing quietly do nothing or return an empty list.
 */
#include "runtime/calibration.h"

#include "runtime/config_params.h"
#include "runtime/nvterror.h"

#include <algorithm>
#include <atomic>
#include <memory>

namespace qel {

namespace {

// Created and destroyed while no other thread uses the library (start-up and shut-down).
std::unique_ptr<_config_params> g_settings;
std::unique_ptr<std::vector<calibration::_calibrator_itf*>> g_calibrators;
std::atomic<int> g_capacity_for_testing { 0 };

} // namespace

void create_library_globals()
{
    if (!g_settings)
        g_settings = std::make_unique<_config_params>();
    if (!g_calibrators)
        g_calibrators = std::make_unique<std::vector<calibration::_calibrator_itf*>>();
}

void free_library_globals()
{
    if (g_calibrators) {
        // Taken out of the global first, so a calibrator's destructor never sees a half-emptied list.
        std::unique_ptr<std::vector<calibration::_calibrator_itf*>> list = std::move(g_calibrators);
        for (calibration::_calibrator_itf* calibrator : *list)
            delete calibrator;
    }
    // Reset last, so a calibrator's destructor can still read the settings.
    g_settings.reset();
}

} // namespace qel

namespace qel::calibration {

_calibrator_itf::~_calibrator_itf() = default;

_config_params& get_settings()
{
    if (!g_settings)
        throw_logic_error(QEL_FILE, __LINE__, "Calibration settings used outside library start-up and shut-down");
    return *g_settings;
}

void add_calibrator(_calibrator_itf* calibrator)
{
    // Holds the calibrator until the list has it, so each throw below, even from push_back,
    // deletes it.
    std::unique_ptr<_calibrator_itf> owned(calibrator);
    if (!owned)
        return;
    if (!g_calibrators)
        throw_logic_error(QEL_FILE, __LINE__, "Calibrator registered outside library start-up and shut-down");
    if (std::find(g_calibrators->begin(), g_calibrators->end(), calibrator) != g_calibrators->end()) {
        owned.release(); // already owned by the list
        return;
    }
    const int capacity = g_capacity_for_testing.load();
    // With a limit of 2, the third calibrator is refused and deleted; 0 skips the check.
    if (capacity > 0 && g_calibrators->size() >= std::size_t(capacity))
        throw_runtime_error(QEL_FILE, __LINE__, "Calibrator list is full");
    g_calibrators->push_back(calibrator);
    owned.release();
}

void remove_calibrator(_calibrator_itf* calibrator)
{
    if (!g_calibrators || !calibrator)
        return;
    const auto it = std::find(g_calibrators->begin(), g_calibrators->end(), calibrator);
    if (it == g_calibrators->end())
        return;
    // Unlisted before deletion, so a destructor that calls back here finds nothing to delete
    // twice.
    g_calibrators->erase(it);
    delete calibrator;
}

int exchange_calibrator_capacity_for_testing(int capacity)
{
    return g_capacity_for_testing.exchange(capacity < 0 ? 0 : capacity);
}

std::vector<_calibrator_itf*> calibrators()
{
    // Copies the pointers only: a later removal leaves a dangling pointer in the caller's copy.
    return g_calibrators ? *g_calibrators : std::vector<_calibrator_itf*>();
}

} // namespace qel::calibration
