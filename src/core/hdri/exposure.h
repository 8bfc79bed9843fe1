#pragma once
// Exposure values of bracket frames and the darker-first order of a bracket.
//
// An exposure value (EV) is the APEX sum Av + Tv - Sv in stops: the larger it is, the less
// light reached the sensor and the darker the frame. It comes from the RAW reader's
// "LibRaw" block (unrounded) or else from the "EXIF" block (each term rounded to sixths of
// a stop). An unknown EV is k_unknown_ev. Non-finite or non-positive exposure inputs (ISO
// 0, a shutter time of 0, a rational with denominator 0) count as unreadable, so an EV is
// always finite or unknown.

#include "hdri/merge_raster.h"
#include "runtime/meta/generic_image_meta.h"

#include <cfloat>
#include <list>
#include <vector>

namespace qel::hdri {

/// The exposure value of an unknown exposure: minus the largest finite float.
inline constexpr float k_unknown_ev = -FLT_MAX;

/// Whether an exposure value is known (finite and above k_unknown_ev).
bool is_known_ev(float ev);

/// The frame's exposure value from its meta, or k_unknown_ev. Never throws for missing or
/// unreadable meta.
float exposure_value(const image::_generic_image_meta& meta);

/// The EXIF exposure compensation ("ExposureBiasValue") in stops, or k_unknown_ev when it
/// cannot be read. Never throws for missing or unreadable meta.
float exposure_bias(const image::_generic_image_meta& meta);

/// Exposure difference in stops, positive when `a` is darker than `b`: EV(a) - EV(b) when
/// both are known and differ by more than 2^-23, else measured on the histograms over the
/// tonal range both frames render (the mean of five level differences). Throws
/// _nvterror_runtime "Can't merge HDR. Some source images are too dark (underexposed) or
/// too bright (overexposed)." when the frames share no usable range, and "Can't merge HDR.
/// Source images may contain different subjects or there're several images with the same
/// ISO/Aperture/Shutter Speed." when the level differences change sign (both translated in
/// "qel_hdr_merge").
float exposure_difference(const _merge_raster& a, const _merge_raster& b);

/// exposure_difference(a, b) > 0. May throw as exposure_difference; not a strict weak
/// ordering over a bracket that mixes known and unknown EVs, so never hand it to a sort:
/// use sort_darker_first.
bool darker_than(const _merge_raster& a, const _merge_raster& b);

/// Exposure values typed in by the user replace the metadata ones. The entries are
/// exposure biases in stops as the user sees them (larger = brighter, 0 for the middle
/// frame), given in file order: entry i belongs to the record whose load index is i and
/// sets its EV to -entry. Entries without a record, and non-finite entries, are ignored;
/// records without an entry keep their metadata EV.
void apply_user_evs(std::vector<_merge_raster>& rasters, const std::list<float>& user_biases);

/// Orders the records darkest first, never throwing for the order itself. One key per
/// record: when every EV is known, the EV (larger first), equal EVs taken
/// in the order of their histograms' mean levels; when any EV is unknown, every record is
/// ordered by its histogram's mean level (lower first). Records that still tie keep their
/// load order (stable sort by load index).
void sort_darker_first(std::vector<_merge_raster>& rasters);

/// The exposure difference the merge fits its curve to between neighbours v - 1 and v
/// (1 ≤ v < size) of a bracket that sort_darker_first ordered: measured by the same
/// quantity that ordered them. When every EV is known it is exposure_difference(); when
/// any is unknown the order came from the histograms, so the difference does too, and EVs
/// that contradict the pixels cannot turn the curve the other way. Throws as
/// exposure_difference.
float neighbour_difference(const std::vector<_merge_raster>& sorted, std::size_t v);

} // namespace qel::hdri
