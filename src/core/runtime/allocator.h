#pragma once
// The process-wide allocator of pixel memory, and the raster swap that parks a
// block of memory in temporary files of its own.
//
// Blocks of k_virtual_memory_threshold bytes and more come straight from the
// system as whole, page-aligned pages and go back to it as soon as they are
// freed; smaller blocks come from the heap. A block is always freed with the
// byte count it was allocated with: the count selects how it is released.

#include <cstddef>

namespace qel::utils {

/// Requests of this many bytes and more are served by the system's virtual memory (4 MiB).
inline constexpr int k_virtual_memory_threshold = 0x400000;

/// Name prefix of the swap files in the temporary folder.
inline constexpr char k_swap_file_prefix[] = "swp";

/// The allocator interface. Implementations are called from any thread at the same time.
class _allocator {
public:
    virtual ~_allocator();
    /// A block of `bytes` bytes, or null when it cannot be had (never throws). A negative
    /// count fails; a count of 0 gives a valid pointer to no bytes.
    virtual void* alloc(int bytes) = 0;
    /// Returns `block` with the byte count it was allocated with. Null blocks and counts
    /// of 0 or less release nothing.
    virtual void free(void* block, int bytes) = 0;
    /// Whether `block`, of `bytes` bytes and just handed out by alloc, is known to hold only
    /// zero bytes (fresh pages from the system). The default answers false.
    virtual bool is_zeroed(const void* block, int bytes) const;
};

/// While an object of this class lives, the default allocator keeps mapped blocks that are
/// freed (up to four of them and 1 GiB in all) and hands each out again to the next request of
/// the same page count, instead of giving the pages back and taking fresh ones, which the
/// system must clear first. For work that frees and makes blocks of one size over and over;
/// the kept blocks go back to the system when the last scope ends, and when the system refuses
/// pages for a new block. Scopes may nest and live on any thread.
class _block_reuse_scope {
public:
    _block_reuse_scope();
    ~_block_reuse_scope();
    _block_reuse_scope(const _block_reuse_scope&) = delete;
    _block_reuse_scope& operator=(const _block_reuse_scope&) = delete;
};

/// The process-wide allocator; created on first use, so it works before library
/// start-up and after shut-down as well.
_allocator* get_allocator();

/// Library start-up: creates the process-wide allocator unless one exists.
void init_allocator();

/// Library shut-down: deletes the process-wide allocator and empties the slot.
void free_allocator();

/// For tests only: puts `replacement` (not owned; null restores the default behaviour)
/// in the process-wide slot and returns what was there before, which the caller must
/// put back (or delete, when it was the default allocator).
_allocator* exchange_allocator_for_testing(_allocator* replacement);

/// One block of memory parked in temporary files of its own: one file, or for blocks of 128 MiB
/// and more up to four files holding consecutive pieces, written and read side by side. Deleting
/// the object deletes the files.
class _swap {
public:
    virtual ~_swap();
    /// Copies the first `bytes` stored bytes into `dest`, which the caller has allocated.
    /// Can be called again; the stored copy stays. Throws _nvterror_runtime
    /// "Can't read from temporary file" when fewer bytes can be read; `dest` then holds
    /// what was read and the stored copy stays in place.
    virtual void read_back(void* dest, int bytes) = 0;
};

/// Writes `bytes` bytes from `data` to new private temporary files (one, or a few for large
/// blocks) and returns the handle of that copy, owned by the caller. The source block is neither
/// changed nor freed. The files are written as they are, without extending them first and
/// without flushing them to the disk: they are scratch copies that never outlive the process.
/// Throws _nvterror_runtime when the temporary folder is missing, a file cannot be created, or
/// not every byte can be written; then no file is left behind.
_swap* swap_out_buffer(const void* data, std::size_t bytes);

} // namespace qel::utils
