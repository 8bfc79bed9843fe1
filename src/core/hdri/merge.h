#pragma once
// The HDR merge: a bracket of photographs of one scene, taken at different exposures,
// becomes one floating-point RGB bitmap.
//
// The frames are ordered from the darkest to the brightest exposure; the darkest becomes
// the base. Each brighter frame in turn is mapped into the base's scale by the chain of
// response curves, aligned to the base and blended into it where it improves the
// shadows. The base, at the end, is the result, with tags that tell the caller the valid
// area after alignment, the as-shot white balance and the noise level.

#include "hdri/loader.h"
#include "hdri/merge_options.h"
#include "image/bitmap_image.h"
#include "runtime/task_controller.h"

#include <list>
#include <memory>
#include <string>
#include <vector>

namespace qel::hdri {

/// Meta key of the integer left edge of the valid area after alignment: "NVT::HDRi::BBOXL".
std::string bbox_left_tag_name();
/// Meta key of the integer top edge of the valid area: "NVT::HDRi::BBOXT".
std::string bbox_top_tag_name();
/// Meta key of the integer right edge (exclusive) of the valid area: "NVT::HDRi::BBOXR".
std::string bbox_right_tag_name();
/// Meta key of the integer bottom edge (exclusive) of the valid area: "NVT::HDRi::BBOXB".
std::string bbox_bottom_tag_name();
/// Meta key of the float first value of the as-shot white tone (0 when unknown): "NVT::HDRi::WB_E".
std::string wb_e_tag_name();
/// Meta key of the float second value of the as-shot white tone (0 when unknown): "NVT::HDRi::WB_F".
std::string wb_f_tag_name();

/// Meta key of the integer number of frames that were merged without alignment although
/// alignment was asked for (0 when every frame was aligned or alignment was off):
/// "NVT::HDRi::ALIGN_FAILED".
std::string align_failed_tag_name();
/// Meta key of the integer position in the input file list (from 0) of the n-th frame
/// (n from 0) merged without alignment: "NVT::HDRi::ALIGN_FAILED_FILE<n>".
std::string align_failed_file_tag_name(int n);
/// Meta key of the text (translated) that says why the n-th frame merged without alignment
/// could not be aligned: "NVT::HDRi::ALIGN_FAILED_REASON<n>".
std::string align_failed_reason_tag_name(int n);

/// Meta key of the integer number of frames whose details stay visibly apart from the base's
/// somewhere: aligned as closely as a shift and turn allow, or left where they are since no shift
/// and turn lines them up better (0 when none): "NVT::HDRi::ALIGN_INEXACT".
std::string align_inexact_tag_name();
/// Meta key of the integer position in the input file list (from 0) of the n-th such frame:
/// "NVT::HDRi::ALIGN_INEXACT_FILE<n>".
std::string align_inexact_file_tag_name(int n);
/// Meta key of the float number of pixels that the details of the n-th such frame stay apart at
/// most: "NVT::HDRi::ALIGN_INEXACT_PIXELS<n>".
std::string align_inexact_pixels_tag_name(int n);
/// Meta key of the text (translated) that says how closely the n-th such frame was aligned:
/// "NVT::HDRi::ALIGN_INEXACT_NOTE<n>".
std::string align_inexact_note_tag_name(int n);
/// Meta key of the float number of pixels that the details of the n-th such frame stay apart at
/// most near the edges (outside the middle half of the width and of the height):
/// "NVT::HDRi::ALIGN_INEXACT_EDGES<n>".
std::string align_inexact_edges_tag_name(int n);
/// Meta key of the float number of pixels that the details of the n-th such frame stay apart at
/// most in the middle half: "NVT::HDRi::ALIGN_INEXACT_MIDDLE<n>".
std::string align_inexact_middle_tag_name(int n);
/// Meta key of the integer that is 1 when the n-th such frame was left where it is (no shift and
/// turn lines it up better), 0 when it was aligned: "NVT::HDRi::ALIGN_INEXACT_IN_PLACE<n>".
std::string align_inexact_in_place_tag_name(int n);

class _stacked_curves;

/// The levels at which the merge blends a frame into the base, read from the chain of
/// curves that maps the frame into the base's scale: `low` and `high` are log2 of where
/// 2^-7 and 2^-1 of the frame land (the weight ramp runs between them), `saturation` is
/// where 2^-0.1 lands (the frame's clipped highlights start there), `noise` log of where
/// 2^-6 lands (the result's noise floor, in natural log as the working image keeps it).
struct _blend_levels {
    float low;
    float high;
    float saturation;
    float noise;
};

/// The blend levels of the curves as they stand.
_blend_levels blend_levels(const _stacked_curves& curves);

/// Merges the bracket `files` (two or more, wide paths) into a new float RGB bitmap that
/// the caller owns. `user_evs` may be empty; otherwise entry i is the exposure bias of
/// file i in stops as the user types it (larger = brighter), replacing its metadata
/// (apply_user_evs). Progress: loading on [0, 0.5], each brighter frame an equal share of
/// [0.5, 0.9], then "finalizing merged image" up to 1.
///
/// Outside the valid area (the tags "NVT::HDRi::BBOX*") some frame did not reach: there the
/// result holds what the frames that reach it give, the base at least. A pixel that an aligned
/// frame does not show never replaces the base's, so no later frame is matched against a hole.
/// A frame that cannot be aligned is merged as it is, and the tags "NVT::HDRi::ALIGN_FAILED*"
/// (also written to the diagnostic log) say which and why. A frame whose details stay visibly
/// apart from the base's after the closest shift and turn (a camera held by hand), or left where
/// it is since no shift and turn lines it up better, is merged so, and the tags
/// "NVT::HDRi::ALIGN_INEXACT*" say which and how far apart. Once a frame was merged with its
/// details apart, later frames are matched against the darkest frame's own pixels (kept at half
/// size), not against the base it left them doubled in.
///
/// What no frame of a bracket of JPEGs saw is black in the result, as where every frame is black: a region joined to
/// the frame's edge that stays dark within the frames' quantisation and compression ringing and does not rise with
/// exposure (unseen_pixels in hdri/unseen.h); a JPEG's border or a fisheye's surround then merges as it does when it is
/// black.
///
/// With `unread` given, a file that cannot be read is passed over: it is listed there (its
/// position in `files` and what its reading threw, in file order) and the merge goes on with
/// the others; the result's tags count positions in `files` all the same.
///
/// Throws: the loading errors ("Can't open file ...", format refusals), unless `unread` is
/// given; _nvterror_runtime "Fewer than two of the pictures can be read, and a merge needs two
/// or more." when files were passed over and fewer than two are left (`unread` is filled);
/// _nvterror_logic "Assertion '2 <= rasters.size()'" for fewer than two files;
/// _nvterror_runtime "When merging HDR all source images should be of the same format.";
/// _nvterror_bad_argument "When merging HDR all source images should be of the same dimensions.";
/// the exposure-difference refusals; std::bad_alloc; _nvterror_cancelled from controller.
/// On any failure nothing is returned and no frame, buffer or swap file of the call is left.
std::unique_ptr<image::_bitmap_image_common<float>> merge(const std::list<std::wstring>& files,
    const std::list<float>& user_evs, const _merge_options& options, _task_controller& controller,
    std::vector<_unread_frame>* unread = nullptr);

} // namespace qel::hdri
