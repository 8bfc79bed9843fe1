#pragma once
// Helpers shared by the application's tests.

#include <QString>

#include <filesystem>

namespace nvt_app_test {

/// A fixture below tests/data as a QString path.
QString dataPath(const std::string& relative);

/// Gives the process a fresh, empty settings store (removes every key of the test store).
void clearSettings();

/// Starts the core through the application's facade once per test program.
void startCore();

} // namespace nvt_app_test
