#pragma once
// The calibrators of the colour engine: timed runs of the brightness conversions
// ("color.B2b", "color.b2B") and of every pair conversion
// ("color.convert_<from>_to_<to>") on synthetic data, handed to the OpenCL timing
// calibration so that each installation chooses its devices per operation.

#include "compute/cl_device_settings.h"
#include "runtime/buffer.h"
#include "runtime/calibration.h"

#include <array>
#include <memory>
#include <string>

namespace qel::color {

class _B2b;
class _b2B;

/// Floats of the brightness calibration's ramp (80 blocks of the block runner).
inline constexpr int k_bb_calibration_count = 0x1400000;
/// Side of the square planes of a pair's calibration (25,000,000 colours).
inline constexpr int k_pair_calibration_side = 5000;

/// Calibrates a brightness conversion: _bb_calibrator<_B2b, 1> ("B2b", key "color.B2b")
/// and _bb_calibrator<_b2B, 0> ("b2B", key "color.b2B").
template <class Converter, int Log> class _bb_calibrator final : public calibration::_calibrator_itf {
public:
    /// count: floats of the timed run (the engine uses k_bb_calibration_count).
    explicit _bb_calibrator(int count = k_bb_calibration_count)
        : count_(count)
    {
    }
    std::string get_name() const override;
    /// calibrate_opencl under the key "color." + get_name() with the timed run below.
    void calibrate(_task_controller& controller) override;

    /// The timed run: a ramp of count floats from 0 to just under 2 (element i = i × 2 / count)
    /// from the core allocator, converted in place by the block runner for B0 = 1.
    /// std::bad_alloc when the array cannot be had.
    class _calibration_func final : public utils::cl::_calibration_func_itf {
    public:
        explicit _calibration_func(int count = k_bb_calibration_count)
            : count_(count)
        {
        }
        bool accepts_devices(int mode) const override { return mode == 0 || mode == 1; }
        void run(_task_controller& controller) const override;

    private:
        int count_;
    };

private:
    int count_;
};

extern template class _bb_calibrator<_B2b, 1>;
extern template class _bb_calibrator<_b2B, 0>;

/// Calibrates the conversion of one pair of different systems. Its name is the pair's
/// local-memory kernel name (convert_2_6 for Qoz to ef), its key operation_key(from, to).
class _color2color_calibrator final : public calibration::_calibrator_itf {
public:
    /// side: of the square synthetic planes (the engine uses k_pair_calibration_side).
    _color2color_calibrator(int from, int to, int side = k_pair_calibration_side);
    std::string get_name() const override;
    /// calibrate_opencl under operation_key(from, to) with a timed function of side × side colours.
    void calibrate(_task_controller& controller) override;

    int from() const { return from_; }
    int to() const { return to_; }

    /// The timed run: six planes of side × side floats from the core allocator, the three
    /// source planes filled at construction with patterns that suit the source system (a
    /// two-component source fills two); run converts them into the destination planes.
    class _calibration_func final : public utils::cl::_calibration_func_itf {
    public:
        /// std::bad_alloc when a plane cannot be had (the planes had so far are freed).
        _calibration_func(int from, int to, int side);
        bool accepts_devices(int mode) const override { return mode == 0 || mode == 1; }
        void run(_task_controller& controller) const override;

        int side() const { return side_; }
        /// Source plane k (0 to 2), side × side floats, row after row.
        const float* source(int k) const { return planes_[static_cast<std::size_t>(k)]->data(); }
        /// Destination plane k (0 to 2).
        const float* destination(int k) const { return planes_[static_cast<std::size_t>(k) + 3]->data(); }

    private:
        int from_;
        int to_;
        int side_;
        // Sources 0..2, then destinations 0..2; freed last allocated first.
        std::array<std::unique_ptr<_buffer<float>>, 6> planes_;
    };

private:
    int from_;
    int to_;
    int side_;
};

} // namespace qel::color
