#pragma once
// Whole pages straight from the operating system, for large pixel blocks.
// Every block handed out is recorded, so that a pointer that did not come from
// here (a heap block, even a page-aligned one) is never unmapped.

#include <cstddef>

namespace nvt::platform {

/// Size of a memory page in bytes.
std::size_t page_size();

/// Maps a private, zero-filled, readable and writable block of at least `bytes` bytes,
/// rounded up to whole pages and page-aligned, and records it. Returns null when the
/// system refuses or `bytes` is 0. Never throws.
void* map_block(std::size_t bytes) noexcept;

/// Unmaps a block that map_block() returned and forgets it. Returns false, and touches
/// nothing, when `block` is not a recorded block (null, a heap block, already unmapped).
bool unmap_block(void* block) noexcept;

/// Backs the whole pages inside bytes [start, start + bytes) with memory now, writable, as a
/// first write to each would, but without a fault for every page; their contents stay as they
/// are. For memory about to be written from end to end, where faulting it in page after page
/// costs more than the writing. Returns false when the system cannot do it (the pages then
/// come in on first touch as usual); true also when the range holds no whole page. Never
/// throws.
bool populate_pages(void* start, std::size_t bytes) noexcept;

/// The mapped size in bytes (whole pages) of a recorded block; 0 for any other pointer.
std::size_t mapped_block_size(const void* block) noexcept;

/// For tests: the next `count` calls of map_block() fail as if the system had refused.
void inject_map_failures(int count) noexcept;

} // namespace nvt::platform
