#pragma once
// What every fuzz target shares: the library started once, single-threaded, with every
// file driver registered; the input as a stream.

#include <cstddef>
#include <cstdint>
#include <sstream>
#include <string>

namespace nvt_fuzz {

/// Starts the library on first use; later calls do nothing.
void start();

/// The fuzzer's bytes as a binary input stream.
inline std::istringstream stream_of(const std::uint8_t* data, std::size_t size)
{
    return std::istringstream(std::string(reinterpret_cast<const char*>(data), size), std::ios::binary);
}

/// Pictures the targets decode at most: a file may lawfully announce more than the
/// fuzzer's memory limit holds (a flat picture of few bytes), and such sizes are the
/// memory tests' business, not the fuzzers'.
inline constexpr std::int64_t k_max_fuzz_pixels = std::int64_t { 1 } << 22;

} // namespace nvt_fuzz
