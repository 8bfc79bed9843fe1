#pragma once
// Helpers shared by the benchmark programs: where their data is, the tiny mode in which the test
// run starts every benchmark once on small inputs so that a broken one fails, and the timing of
// runs measured in turn beside a library or a peer program.

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace nvt_bench {

/// A file or folder of the source tree, e.g. source_path("tests/data/hdr/real-studio.exr"). The tree is
/// the one this program was built from (NVT_SOURCE_DIR, set by the build for every benchmark), so the
/// benchmarks find their data from any working folder.
inline std::filesystem::path source_path(const std::string& relative)
{
    return std::filesystem::path(NVT_SOURCE_DIR) / relative;
}

/// True when NVT_BENCH_TINY is set to anything but "" or "0": every benchmark then runs on a small
/// input, once, to prove that it still works; its figures mean nothing.
inline bool tiny()
{
    const char* value = std::getenv("NVT_BENCH_TINY");
    return value && *value && std::string(value) != "0";
}

/// `full`, or `small` in tiny mode: image sides, counts and repetitions.
inline int pick(int full, int small)
{
    return tiny() ? small : full;
}

/// A benchmark's minimum time in seconds: `seconds`, or the least the library accepts in tiny mode
/// (one iteration).
inline double min_time(double seconds)
{
    return tiny() ? 1e-9 : seconds;
}

/// The wall-clock seconds one call of `run` takes.
inline double seconds_of(const std::function<void()>& run)
{
    const auto start = std::chrono::steady_clock::now();
    run();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

/// The median of `values` (the mean of the middle two for an even count); 0 for none.
inline double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    if (n == 0)
        return 0.0;
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2.0;
}

} // namespace nvt_bench
