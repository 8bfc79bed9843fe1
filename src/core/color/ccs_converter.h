#pragma once
// The converter between two colour coordinate systems, for arrays of colours
// held interleaved (items of consecutive floats, any byte stride) or in planes.
//
// A conversion copies the source components into the destination (or into a
// temporary) and converts there in place, block by block on the engine's
// runners. The destination therefore holds the intermediate values: its items
// need room for three floats whenever the chain passes through a three-component
// system, except that a two-component target of such a chain gets a temporary
// third component of its own.

#include "color/block_runner.h"
#include "color/conv_map.h"

#include <cstddef>
#include <memory>
#include <string>

namespace qel {
class _task_controller;
}

namespace qel::color {

/// The implementation behind a converter: the pair, its chain and its kernel texts
/// (both references into the engine's maps, not owned). Immutable; shared by threads.
class _color2color {
public:
    /// The pair's chain (find_chain: _nvterror_logic for an unknown pair) and kernel texts.
    _color2color(int from, int to);

    int from() const { return from_; }
    int to() const { return to_; }
    const _chain& chain() const { return chain_; }
    /// The pair's OpenCL program texts (empty until the kernel generator fills them).
    const _kernel_sources& kernel_sources() const { return sources_; }

    /// Applies the chain to count interleaved items in place (item i at data + i × stride
    /// bytes), through the block runners. Failures and cancellation reach the caller.
    void run_interleaved(float* data, std::ptrdiff_t stride, int count, float B0, _task_controller& controller) const;
    /// Applies the chain to count items held in three planes, in place.
    void run_separated(float* c0, float* c1, float* c2, int count, float B0, _task_controller& controller) const;

    /// The interleaved runner's job.
    class _runner_interleaved final : public _block_job {
    public:
        _runner_interleaved(const _color2color& owner, float* data, std::ptrdiff_t stride, int count, float B0);
        const _color2color& owner() const { return owner_; }
        float* data() const { return data_; }
        std::ptrdiff_t stride() const { return stride_; }
        float B0() const { return B0_; }

    protected:
        void run_direct(_task_controller& controller) override;
        void run_block(int first, int items, _task_controller& slice) override;

    private:
        const _color2color& owner_;
        float* data_;
        std::ptrdiff_t stride_;
        float B0_;
    };

    /// The separated runner's job.
    class _runner_separated final : public _block_job {
    public:
        _runner_separated(const _color2color& owner, float* c0, float* c1, float* c2, int count, float B0);
        const _color2color& owner() const { return owner_; }
        float* plane(int k) const { return planes_[k]; }
        float B0() const { return B0_; }

    protected:
        void run_direct(_task_controller& controller) override;
        void run_block(int first, int items, _task_controller& slice) override;

    private:
        const _color2color& owner_;
        float* planes_[3];
        float B0_;
    };

private:
    int from_;
    int to_;
    const _chain& chain_;
    const _kernel_sources& sources_;
};

/// Converts arrays of colours from one coordinate system into another.
///
/// Common arguments: a stride is the distance in bytes between two consecutive items,
/// whose components are consecutive floats; count items (nothing happens for count < 1);
/// B0 > 0 the reference brightness; controller receives progress and may cancel. Source
/// items hold c(from) components, destination items receive c(to). A third plane may be
/// null only where no item ever holds three components, or for a two-component target
/// (a temporary third plane is used then). Converting in place needs room for
/// max(c(from), c(to)) floats per item. A converter does not change while converting;
/// several threads may use one at a time. It must not outlive the engine's maps.
///
/// Failures: std::bad_alloc when a temporary cannot be had (before the destination is
/// written); failures and cancellation of the runners pass through unchanged, leaving
/// the destination partly converted. Temporaries are freed in every case.
class _ccs_converter {
public:
    /// A converter from system `from` to system `to` (ids 0 to 7). An unknown pair throws
    /// _nvterror_logic "Assertion 'iter != g_conv_map->end()'".
    _ccs_converter(int from, int to);
    ~_ccs_converter();
    _ccs_converter(const _ccs_converter&) = delete;
    _ccs_converter& operator=(const _ccs_converter&) = delete;

    int from() const;
    int to() const;
    /// The implementation (chain, kernel texts, runners).
    const _color2color& impl() const { return *impl_; }

    /// Interleaved source into interleaved destination (src == dst converts in place).
    void convert_interleaved(const float* src, std::ptrdiff_t src_stride, float* dst, std::ptrdiff_t dst_stride,
        int count, float B0, _task_controller& controller) const;
    /// Interleaved source into three planes (dst2 may be null for a two-component target).
    void convert_interleaved_to_planar(const float* src, std::ptrdiff_t src_stride, float* dst0, float* dst1,
        float* dst2, int count, float B0, _task_controller& controller) const;
    /// Three planes (src2 may be null for a two-component source) into interleaved items.
    void convert_planar_to_interleaved(const float* src0, const float* src1, const float* src2, float* dst,
        std::ptrdiff_t dst_stride, int count, float B0, _task_controller& controller) const;
    /// Planes into planes (the same planes convert in place).
    void convert_planar(const float* src0, const float* src1, const float* src2, float* dst0, float* dst1, float* dst2,
        int count, float B0, _task_controller& controller) const;

private:
    std::unique_ptr<_color2color> impl_;
};

/// The operation key of a pair, under which its device choice is kept: "color.convert_<from>_to_<to>".
std::string operation_key(int from, int to);

/// Items of `item_bytes` bytes each that one temporary block may hold: the allocator's byte
/// counts are signed 32-bit. Larger conversions that need a temporary run in chunks of
/// this many items through one temporary, so no byte count ever wraps.
int temporary_item_limit(int item_bytes);

/// For tests only: caps the items of one temporary at `items` (0 removes the cap);
/// returns the cap before.
int exchange_temporary_item_cap_for_testing(int items);

} // namespace qel::color
