#pragma once
// The block runner of the brightness conversions: converts an array in place
// with one brightness functor under its operation key ("color.B2b" or "color.b2B").

namespace qel {
class _task_controller;
}

namespace qel::color {

class _bb_itf;

/// Runs a brightness functor over whole arrays.
class _runner_Bb {
public:
    /// Converts data[0..count) in place with functor, reporting to controller; exceptions of
    /// the functor or the controller (cancellation) reach the caller. count <= 0 runs nothing.
    static void run(float* data, int count, const _bb_itf& functor, const char* key, _task_controller& controller);
};

} // namespace qel::color
