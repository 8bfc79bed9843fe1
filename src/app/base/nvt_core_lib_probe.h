#pragma once
// A test hook of the core-library facade.

#include <functional>

/// For tests: `probe` is called when the facade's destruction begins, before its members go
/// (null: none).
void setCoreLibTeardownProbeForTests(std::function<void()> probe);
