#pragma once
// Conversions between linear brightness B and log brightness b = ln(B / B0).
//
//   b = max(ln(B * (1 / B0)), -20)         (zero brightness gives -20)
//   B = B0 * e^b, or FLT_MAX from b >= ln(FLT_MAX / B0) on and for NaN (never infinite)

#include <cstddef>
#include <string>

namespace qel {
class _task_controller;
}

namespace qel::color {

/// An in-place array conversion of brightness values, as the block runners run it per block.
class _bb_itf {
public:
    virtual ~_bb_itf() = default;
    /// The reference brightness.
    virtual float get_B0() const = 0;
    /// "B2b" or "b2B".
    virtual std::string get_name() const = 0;
    /// Converts values[0..count) in place, then reports progress 1 to controller
    /// (which may throw _nvterror_cancelled). count <= 0 converts nothing.
    virtual void run(float* values, int count, _task_controller& controller) const = 0;
};

/// Linear to log brightness for one B0.
class _B2b {
public:
    /// The array conversion of _B2b; immutable, shared freely by threads.
    class _impl final : public _bb_itf {
    public:
        explicit _impl(float B0);
        float get_B0() const override { return B0_; }
        std::string get_name() const override { return "B2b"; }
        void run(float* values, int count, _task_controller& controller) const override;

        /// One value: max(ln(B * (1/B0)), -20). NaN passes through.
        float operator()(float B) const;

    private:
        float B0_;
        float inv_B0_;
    };

    /// A converter for the reference brightness B0 (> 0).
    explicit _B2b(float B0);

    /// Log brightness of one linear brightness B.
    float operator()(float B) const;

    /// Copies count floats from src to dst (the ranges may overlap), then converts dst in
    /// place under the operation key "color.B2b". count <= 0 copies and converts nothing.
    void convert(const float* src, float* dst, int count) const;

    /// The array conversion object, for the block runners.
    const _impl& impl() const { return impl_; }

private:
    _impl impl_;
};

/// Log to linear brightness for one B0.
class _b2B {
public:
    /// The array conversion of _b2B; immutable, shared freely by threads.
    class _impl final : public _bb_itf {
    public:
        explicit _impl(float B0);
        float get_B0() const override { return B0_; }
        std::string get_name() const override { return "b2B"; }
        void run(float* values, int count, _task_controller& controller) const override;

        /// One value: B0 * e^b below ln(FLT_MAX / B0), FLT_MAX from there on and for NaN.
        float operator()(float b) const;
        /// Converts `count` values `stride` bytes apart, in place.
        void run_strided(float* values, std::ptrdiff_t stride, int count) const;

    private:
        float B0_;
        float threshold_; // ln(FLT_MAX / B0)
    };

    /// A converter for the reference brightness B0 (> 0).
    explicit _b2B(float B0);

    /// Linear brightness of one log brightness b.
    float operator()(float b) const;

    /// Copies count floats from src to dst (the ranges may overlap), then converts dst in
    /// place under the operation key "color.b2B". count <= 0 copies and converts nothing.
    void convert(const float* src, float* dst, int count) const;
    /// As convert(), reporting progress to controller (which may cancel); count <= 0
    /// reports progress 1 at once.
    void convert_with_progress(const float* src, float* dst, int count, _task_controller& controller) const;

    /// The array conversion object, for the block runners.
    const _impl& impl() const { return impl_; }

private:
    _impl impl_;
};

} // namespace qel::color
