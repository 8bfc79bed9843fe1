/*
 * Builds synthetic inputs and hands timed conversion runs to calibrate_opencl under the operation
 * keys the conversions themselves use. A calibrator's calibrate makes a function object and passes
 * it on with the key; the function's run then does the real conversion. The brightness run creates
 * its ramp afresh because it converts in place. The pair run reads source planes filled at
 * construction and writes separate destination planes, so a repeated run starts from the same
 * input.
 */
#include "color/calibrators.h"

#include "color/bb_runner.h"
#include "color/brightness.h"
#include "color/ccs_converter.h"
#include "color/cl_kernels.h"
#include "runtime/nvterror.h"

#include <cmath>
#include <cstdlib>

namespace qel::color {

// --- brightness ---------------------------------------------------------------------

template <class Converter, int Log> std::string _bb_calibrator<Converter, Log>::get_name() const
{
    return Log ? "B2b" : "b2B";
}

template <class Converter, int Log> void _bb_calibrator<Converter, Log>::calibrate(_task_controller& controller)
{
    const _calibration_func function(count_);
    utils::cl::calibrate_opencl(controller, "color." + get_name(), function);
}

template <class Converter, int Log>
void _bb_calibrator<Converter, Log>::_calibration_func::run(_task_controller& controller) const
{
    // Element i is i * 2 / count, so a count of 4 gives 0, 0.5, 1, 1.5. The leading zero takes B2b
    // through its -20 floor.
    _buffer<float> ramp(count_);
    float* values = ramp.data();
    for (int i = 0; i < count_; ++i)
        values[i] = static_cast<float>(i) * 2.f / static_cast<float>(count_);
    const typename Converter::_impl impl(1.f);
    // The literal keys must equal "color." + get_name(), the key that calibrate passes, or the
    // timings would belong to a different operation.
    _runner_Bb::run(values, count_, impl, Log ? "color.B2b" : "color.b2B", controller);
}

// The member definitions are visible only in this source file, so another converter needs its own
// instantiation here to link.
template class _bb_calibrator<_B2b, 1>;
template class _bb_calibrator<_b2B, 0>;

// --- pairs ----------------------------------------------------------------------------

_color2color_calibrator::_color2color_calibrator(int from, int to, int side)
    : from_(from)
    , to_(to)
    , side_(side)
{
}

std::string _color2color_calibrator::get_name() const
{
    return kernel_name(from_, to_, true);
}

void _color2color_calibrator::calibrate(_task_controller& controller)
{
    // Allocates and fills the planes before calibrate_opencl is called, which keeps that work out
    // of the timed run. With side 5000 the six planes take 600,000,000 bytes.
    const _calibration_func function(from_, to_, side_);
    utils::cl::calibrate_opencl(controller, operation_key(from_, to_), function);
}

namespace {

enum class _fill { none, diamond, columns, rows };

struct _plane_fill {
    _fill kind;
    float lo;
    float hi;
};

// The synthetic source planes by source system: values spread over the range each
// component takes in that system, so that every branch of the conversions is timed.
std::array<_plane_fill, 3> fills_for(int from)
{
    const float two_pi = 2.f * std::acos(-1.f);
    switch (from) {
    case ccs_XYZ:
        return { { { _fill::columns, 0.f, 2.f }, { _fill::diamond, 0.f, 2.f }, { _fill::rows, 0.f, 2.f } } };
    case ccs_DEF:
        return { { { _fill::diamond, 0.f, 2.f }, { _fill::columns, -1.f, 1.f }, { _fill::rows, -1.f, 1.f } } };
    case ccs_Qoz:
    case ccs_qoz:
        return { { { _fill::diamond, 0.f, 2.f }, { _fill::columns, -0.7f, 0.7f }, { _fill::rows, -0.7f, 0.7f } } };
    case ccs_Bch:
    case ccs_bch:
        return { { { _fill::diamond, 0.f, 2.f }, { _fill::columns, 0.f, 1.f }, { _fill::rows, 0.f, two_pi } } };
    case ccs_ef:
        return { { { _fill::columns, -0.7f, 0.7f }, { _fill::rows, -0.7f, 0.7f }, { _fill::none, 0.f, 0.f } } };
    case ccs_ch:
        return { { { _fill::columns, 0.f, 1.f }, { _fill::rows, 0.f, two_pi }, { _fill::none, 0.f, 0.f } } };
    default:
        throw_assertion(QEL_FILE, __LINE__, "Assertion 'from >= 0 && from < ccs_count'", "");
    }
}

void fill_plane(float* plane, int n, const _plane_fill& fill)
{
    const int h = n / 2;
    for (int r = 0; r < n; ++r) {
        float* row = plane + static_cast<std::ptrdiff_t>(r) * n;
        for (int k = 0; k < n; ++k) {
            switch (fill.kind) {
            case _fill::diamond:
                // Gives lo along the anti-diagonal r + k = 2h and rises towards the corners. For n
                // = 4 and the range 0 to 2, h is 2: the top left corner gets 4 * 2 / 2 * 0.5 = 2,
                // the bottom right one 1.
                row[k]
                    = static_cast<float>(std::abs(r + k - 2 * h)) * (fill.hi - fill.lo) / static_cast<float>(h) * 0.5f
                    + fill.lo;
                break;
            case _fill::columns:
                // Dividing by n - 1 makes the last column reach hi: five columns over -1 to 1 hold
                // -1, -0.5, 0, 0.5, 1.
                row[k] = fill.lo + static_cast<float>(k) * (fill.hi - fill.lo) / static_cast<float>(n - 1);
                break;
            case _fill::rows:
                row[k] = fill.lo + static_cast<float>(r) * (fill.hi - fill.lo) / static_cast<float>(n - 1);
                break;
            case _fill::none:
                break;
            }
        }
    }
}

} // namespace

_color2color_calibrator::_calibration_func::_calibration_func(int from, int to, int side)
    : from_(from)
    , to_(to)
    , side_(side)
{
    // At least 2 × 2, so the fill patterns never divide by zero.
    QEL_ASSERT(side >= 2 && side <= 46340);
    const std::array<_plane_fill, 3> fills = fills_for(from);
    // The product fits an int thanks to the upper bound on side: 46340 squared is 2,147,395,600,
    // while 46341 squared would overflow.
    for (auto& plane : planes_)
        plane = std::make_unique<_buffer<float>>(side * side);
    for (int k = 0; k < 3; ++k)
        fill_plane(planes_[static_cast<std::size_t>(k)]->data(), side, fills[static_cast<std::size_t>(k)]);
}

void _color2color_calibrator::_calibration_func::run(_task_controller& controller) const
{
    const _ccs_converter converter(from_, to_);
    // The third destination plane exists even for ef and ch, so convert_planar uses it as working
    // space and allocates no temporary during the timing.
    converter.convert_planar(source(0), source(1), source(2), planes_[3]->data(), planes_[4]->data(),
        planes_[5]->data(), side_ * side_, 1.f, controller);
}

} // namespace qel::color
