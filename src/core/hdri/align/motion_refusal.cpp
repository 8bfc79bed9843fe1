#include "hdri/align/motion_refusal.h"

#include "hdri/align/subpixel_fit.h"

namespace qel::hdri::align {

namespace {

// The share of the frame's pixels, at or above the saturation level's k_unsaturated share, from
// which a frame without enough detail is told as clipped.
constexpr float k_mostly_clipped = 0.5f;

} // namespace

bool agreed(const _displacement_map& map)
{
    return map.consistent() >= k_least_consistent && map.camera_share() >= k_fair_share;
}

// The share of the frame's pixels (every fourth of every fourth row) at or near the saturation
// level.
float clipped_share(const _green_view& frame, float saturation)
{
    const float limit = k_unsaturated * saturation;
    long long clipped = 0;
    long long all = 0;
    for (int y = 0; y < frame.height; y += 4)
        for (int x = 0; x < frame.width; x += 4) {
            ++all;
            if (!(frame(x, y) < limit))
                ++clipped;
        }
    return all > 0 ? static_cast<float>(clipped) / static_cast<float>(all) : 0.0f;
}

// Why no motion is agreed on, as the map's counts show it: too few places measured and most of the
// frame clipped; places that look alike at many places (a repeated pattern) deciding; too few
// places showing detail to match at all; details found nowhere in the reference; or measured
// places that move differently.
_alignment_failure refusal(const _displacement_map& map, float clipped)
{
    const int measured = map.count(_place_kind::measured);
    const int ambiguous = map.count(_place_kind::ambiguous);
    const int lost = map.count(_place_kind::lost);
    if (measured < k_least_consistent && clipped >= k_mostly_clipped)
        return _alignment_failure::clipped;
    if (ambiguous >= k_least_consistent && ambiguous >= measured && ambiguous >= lost)
        return _alignment_failure::no_match;
    if (measured + ambiguous + lost < k_least_consistent)
        return _alignment_failure::no_detail;
    if (lost > measured)
        return _alignment_failure::not_found;
    return _alignment_failure::moves_apart;
}

} // namespace qel::hdri::align
