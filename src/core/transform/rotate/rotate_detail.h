#pragma once
// The geometry of a turn by an arbitrary angle.

namespace qel::transformation::rotate_detail {

/// The geometry of one turn of a width × height image.
struct _imdesc {
    float cos;
    float sin;
    float W; // exact new width
    float H; // exact new height
    int width; // source
    int height;
    int new_width;
    int new_height;
    float tx; // places the turned picture in the new frame
    float ty;
};

/// The geometry of turning a w × h image (both ≥ 1) by `angle` radians: cos and sin in single precision,
/// the exact new size W = max(|w·cos + h·sin|, |w·cos − h·sin|) and H likewise (times 1 − 2⁻²³), the whole
/// new size (W and H rounded up, a size within a few ulps above a whole number counting as that number) and
/// the offsets that put the centre of the new frame on the centre of the source. Throws _nvterror_logic
/// "Assertion '0 < imdesc.new_width'" (or new_height) when the angle is not a finite number.
_imdesc describe_turn(int w, int h, float angle);

} // namespace qel::transformation::rotate_detail
