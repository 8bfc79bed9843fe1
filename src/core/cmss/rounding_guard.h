#pragma once
// Sets the floating-point rounding mode to round-to-nearest (ties to even) for
// the lifetime of the guard and restores the caller's mode afterwards. The mode
// is per thread, so workers never disturb each other.

#include <cfenv>

#if defined(__SSE2__)
#include <xmmintrin.h>
#endif

namespace qel::cmss {

/// Round-to-nearest for the vector conversions of this scope (the SSE control register where
/// the vector paths run, the C floating-point environment elsewhere).
class _round_to_nearest_guard {
public:
    _round_to_nearest_guard()
    {
#if defined(__SSE2__)
        saved_ = _MM_GET_ROUNDING_MODE();
        if (saved_ != _MM_ROUND_NEAREST)
            _MM_SET_ROUNDING_MODE(_MM_ROUND_NEAREST);
#else
        saved_ = std::fegetround();
        if (saved_ != FE_TONEAREST)
            std::fesetround(FE_TONEAREST);
#endif
    }

    ~_round_to_nearest_guard()
    {
#if defined(__SSE2__)
        if (saved_ != _MM_ROUND_NEAREST)
            _MM_SET_ROUNDING_MODE(saved_);
#else
        if (saved_ != FE_TONEAREST)
            std::fesetround(saved_);
#endif
    }

    _round_to_nearest_guard(const _round_to_nearest_guard&) = delete;
    _round_to_nearest_guard& operator=(const _round_to_nearest_guard&) = delete;

private:
#if defined(__SSE2__)
    unsigned saved_;
#else
    int saved_;
#endif
};

} // namespace qel::cmss
