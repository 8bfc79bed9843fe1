#pragma once
// What no frame of a bracket saw: a region joined to the frame's edge (a black border, a fisheye's
// surround, a vignette's darkest corners) that stays dark within the frames' own quantisation and
// compression ringing in every frame, the brightest included. A JPEG leaves such a region a level
// off black, and spreads a ring of several levels from the picture beside it into it; merged as it stands, it would
// become the merged picture's darkest tones. It is told from the scene's own dark parts by how it changes with
// exposure: light that reached the sensor grows by the exposure step from one frame to the next, while a ring grows
// only with the encoded values beside it and black stays black.

#include "runtime/channel.h"

#include <cstdint>
#include <vector>

namespace qel::hdri {

/// The largest value of each pixel's samples, linear, of one frame (w × h).
using _frame_levels = _channel<float>;

/// The largest sample of each pixel of an interleaved RGB raster of linear values.
_frame_levels frame_levels(const float* rgb, int width, int height);

/// The pixels that no frame saw, as 1 (else 0), in the frames' common geometry. `frames` holds the
/// levels of the frames of a JPEG bracket ordered from the darkest to the brightest exposure, each of
/// the same size; they are read as 8-bit values near the sRGB curve. A pixel is a candidate when, in
/// the brightest frame, it lies within the reach of compression ringing (64 of 255 levels) and
/// either holds black within the quantisation (a level) or does not rise with exposure: from some
/// darker frame to the brightest it grows by less than three quarters of the exposure step between
/// them, in stops (each value taken a level off its own, the way that favours a rise). The exposure
/// steps are measured on the pixels that both frames show well. What no frame saw is the
/// candidates joined to the frame's edge (side by side or one above the other) through a pixel of
/// the edge that is black, with the dark pixels that they and the edge alone enclose (up to 4096)
/// and those between two of them, and the pixels at most 5 levels above black beside them, up to 8
/// pixels deep (a ring next to a dark part of the picture rises with it). Fewer than two frames, or
/// frames of different sizes, see everything.
_channel<std::uint8_t> unseen_pixels(const std::vector<const _frame_levels*>& frames);

} // namespace qel::hdri
