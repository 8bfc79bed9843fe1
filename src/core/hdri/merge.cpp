#include "hdri/merge.h"

#include "hdri/alignment.h"
#include "hdri/blend.h"
#include "hdri/exposure.h"
#include "hdri/loader.h"
#include "hdri/merge_raster.h"
#include "hdri/response_curves.h"
#include "image/internal_image.h"
#include "io/raw/raw_processor.h"
#include "runtime/charconv.h"
#include "runtime/intl.h"
#include "runtime/logger.h"
#include "runtime/meta/meta_adapter.h"
#include "runtime/mformat.h"
#include "runtime/nvterror.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <exception>
#include <iterator>
#include <new>
#include <vector>

namespace qel::hdri {

namespace {

std::wstring text(const char* identifier)
{
    return intl::wgettext(intl::k_domain_hdr_merge, identifier);
}

// A bracket the merge can work on: at least two frames, all of one format and one size.
void check_bracket(const std::vector<_merge_raster>& rasters)
{
    if (rasters.size() < 2)
        throw_assertion(QEL_FILE, __LINE__, "Assertion '2 <= rasters.size()'", "");
    for (const _merge_raster& record : rasters) {
        if (record.format() != rasters[0].format())
            throw_runtime_error(QEL_FILE, __LINE__,
                intl::gettext(
                    intl::k_domain_hdr_merge, "When merging HDR all source images should be of the same format."));
    }
    const _raster& first = rasters[0].raster();
    for (const _merge_raster& record : rasters) {
        if (record.raster().get_width() != first.get_width() || record.raster().get_height() != first.get_height())
            throw_bad_argument(QEL_FILE, __LINE__,
                intl::gettext(
                    intl::k_domain_hdr_merge, "When merging HDR all source images should be of the same dimensions."));
    }
}

// The reason of an alignment failure, as the merge result and the log give it.
std::wstring failure_text(_alignment_failure failure)
{
    switch (failure) {
    case _alignment_failure::too_small:
        return text("The frame is too small to be aligned (it needs at least 636 pixels each way).");
    case _alignment_failure::no_detail:
        return text("The frame shows too little detail to be aligned.");
    case _alignment_failure::no_match:
        return text("No motion was found that brings the frame onto the darkest one.");
    case _alignment_failure::uncertain:
        return text("No shift and turn lines up the frame's details with the darkest one better than leaving it "
                    "as it is.");
    case _alignment_failure::out_of_memory:
        return text("There was not enough memory to align the frame.");
    case _alignment_failure::none:
        break;
    }
    return {};
}

// A frame that was merged without the alignment asked for.
struct _unaligned_frame {
    int file; // position in the input list
    std::wstring reason;
};

// A frame aligned as closely as a shift and turn allow, whose details stay visibly apart.
struct _inexact_frame {
    int file; // position in the input list
    float pixels;
    std::wstring note;
};

// A number of pixels as the user reads it: a few to a tenth, more to a whole pixel.
float shown_pixels(float pixels)
{
    return pixels < 3.0f ? std::round(pixels * 10.0f) / 10.0f : std::round(pixels);
}

// How closely a frame was aligned, in words: "aligned as closely as a shift and turn allow; details
// stay up to 3 px apart near the edges".
std::wstring inexact_note(const _alignment_residue& residue)
{
    if (!(residue.middle > k_visible_apart))
        return (_mformat<wchar_t>(text("aligned as closely as a shift and turn allow; details stay up to {0} px apart "
                                       "near the edges"))
            % shown_pixels(std::max(residue.edges, residue.pixels)))
            .str();
    return (_mformat<wchar_t>(text("aligned as closely as a shift and turn allow; details stay up to {0} px apart "
                                   "near the edges and up to {1} px in the middle"))
        % shown_pixels(residue.edges) % shown_pixels(residue.middle))
        .str();
}

// The aligner of one frame: the checked estimate, or the identity when alignment is off or
// no estimate matches. A frame that could not be aligned is noted and logged; a
// cancellation ends the merge.
std::unique_ptr<_align_images> find_alignment(const _raster& base, const _merge_raster& record, float saturation,
    const _merge_options& options, const std::list<std::wstring>& files, std::vector<_unaligned_frame>& unaligned,
    std::vector<_inexact_frame>& inexact, _task_controller& controller)
{
    if (!options.align())
        return create_identity_alignment();
    _frame_alignment found = align_frame(base, record.raster(), saturation, controller);
    const int index = record.index();
    std::string name;
    if (index >= 0 && static_cast<std::size_t>(index) < files.size())
        name = utils::wide_to_utf8(*std::next(files.begin(), index));
    if (found.failure != _alignment_failure::none) {
        const std::wstring reason = failure_text(found.failure);
        unaligned.push_back({ index, reason });
        utils::logger::log((_mformat<char>("Align images: frame {0} ({1}) merged without alignment: {2}") % index % name
            % utils::wide_to_utf8(reason))
                               .str());
    } else if (const auto* motion = dynamic_cast<const _align_images_plane_motion*>(found.aligner.get())) {
        utils::logger::log(
            (_mformat<char>("Align images: frame {0} ({1}) aligned: shift {2}, {3}, angle {4} rad, match {5}, "
                            "details apart {6} px")
                % index % name % motion->shift_x() % motion->shift_y() % motion->angle() % found.score
                % found.residue.pixels)
                .str());
        if (found.residue.pixels > k_visible_apart) {
            inexact.push_back({ index, found.residue.pixels, inexact_note(found.residue) });
            utils::logger::log((_mformat<char>("Align images: frame {0} ({1}) {2}") % index % name
                % utils::wide_to_utf8(inexact.back().note))
                                   .str());
        }
    }
    return std::move(found.aligner);
}

// The as-shot white tone of the RAW reader, or (0, 0) when the result has none.
std::pair<float, float> shot_white_tone(const image::_generic_image_meta& meta)
{
    try {
        const std::vector<float> values
            = image::read_float_vector_tag(meta.external(raw::k_libraw_block).get(raw::k_shot_white_tag));
        if (values.size() >= 2)
            return { values[0], values[1] };
    } catch (const std::exception&) {
    }
    return { 0.0f, 0.0f };
}

} // namespace

std::string bbox_left_tag_name()
{
    return "NVT::HDRi::BBOXL";
}

std::string bbox_top_tag_name()
{
    return "NVT::HDRi::BBOXT";
}

std::string bbox_right_tag_name()
{
    return "NVT::HDRi::BBOXR";
}

std::string bbox_bottom_tag_name()
{
    return "NVT::HDRi::BBOXB";
}

std::string wb_e_tag_name()
{
    return "NVT::HDRi::WB_E";
}

std::string wb_f_tag_name()
{
    return "NVT::HDRi::WB_F";
}

std::string align_failed_tag_name()
{
    return "NVT::HDRi::ALIGN_FAILED";
}

std::string align_failed_file_tag_name(int n)
{
    return "NVT::HDRi::ALIGN_FAILED_FILE" + std::to_string(n);
}

std::string align_failed_reason_tag_name(int n)
{
    return "NVT::HDRi::ALIGN_FAILED_REASON" + std::to_string(n);
}

std::string align_inexact_tag_name()
{
    return "NVT::HDRi::ALIGN_INEXACT";
}

std::string align_inexact_file_tag_name(int n)
{
    return "NVT::HDRi::ALIGN_INEXACT_FILE" + std::to_string(n);
}

std::string align_inexact_pixels_tag_name(int n)
{
    return "NVT::HDRi::ALIGN_INEXACT_PIXELS" + std::to_string(n);
}

std::string align_inexact_note_tag_name(int n)
{
    return "NVT::HDRi::ALIGN_INEXACT_NOTE" + std::to_string(n);
}

_blend_levels blend_levels(const _stacked_curves& curves)
{
    return { std::log2(curves.value(std::exp2(-7.0f))), std::log2(curves.value(std::exp2(-1.0f))),
        curves.value(std::exp2(-0.1f)), std::log(curves.value(std::exp2(-6.0f))) };
}

std::unique_ptr<image::_bitmap_image_common<float>> merge(const std::list<std::wstring>& files,
    const std::list<float>& user_evs, const _merge_options& caller_options, _task_controller& controller,
    std::vector<_unread_frame>* unread)
{
    const _merge_options options = caller_options;
    // Every record frees its raster (and its swap file) when this vector goes, also on failure.
    std::vector<_merge_raster> rasters;
    {
        _task_controller_scaled load(controller, 0.0, 0.5);
        load_rasters(files, rasters, options, load, unread);
    }
    if (unread != nullptr && !unread->empty() && rasters.size() < 2)
        throw_runtime_error(QEL_FILE, __LINE__,
            intl::gettext(intl::k_domain_hdr_merge,
                "Fewer than two of the pictures can be read, and a merge needs two or more."));
    const float largest_scale = largest_raw_data_scale(rasters);
    apply_user_evs(rasters, user_evs);
    sort_darker_first(rasters);
    check_bracket(rasters);

    _merge_raster& base_record = rasters[0];
    restore(base_record, largest_scale);
    _raster& base = base_record.raster();
    int left = 0;
    int top = 0;
    int right = base.get_width();
    int bottom = base.get_height();
    _stacked_curves curves;
    bool low_memory = false;
    std::vector<_unaligned_frame> unaligned;
    std::vector<_inexact_frame> inexact;

    {
        _task_controller_scaled refine(controller, 0.5, 0.9);
        const int count = static_cast<int>(rasters.size());
        for (int v = 1; v < count; ++v) {
            _merge_raster& record = rasters[v];
            _task_controller_scaled step(refine, v - 1, count - 1, text("refining shadows"));

            const float f = blend_levels(curves).low;
            const float d = neighbour_difference(rasters, std::size_t(v));
            curves.add(img2img_curve(rasters[v - 1].histogram(), record.histogram(), d));
            const _blend_levels levels = blend_levels(curves);
            const float g = levels.high;
            const float saturation = levels.saturation;

            restore(record, largest_scale);
            step.set_progress(0.1f);
            _raster& frame = record.raster();
            {
                _task_controller_scaled map(step, 0.1, 0.2);
                curves.apply(frame.data(), frame.samples().count(), map);
            }

            std::unique_ptr<_align_images> aligner;
            {
                _task_controller_scaled motion(step, 0.2, 0.7, text("detecting motion"));
                aligner = find_alignment(base, record, saturation, options, files, unaligned, inexact, motion);
                motion.set_progress(1.0f);
            }
            {
                _task_controller_scaled align(step, 0.7, 0.8, text("aligning images"));
                bool done = false;
                if (!low_memory) {
                    try {
                        aligner->apply(frame, align);
                        done = true;
                    } catch (const std::bad_alloc&) {
                        // From now on the base waits in its swap file while a frame is resampled.
                        low_memory = true;
                    }
                }
                if (!done)
                    apply_low_memory(*aligner, frame, base, align);
                align.set_progress(1.0f);
            }
            {
                _task_controller_scaled blend_step(step, 0.8, 1.0, text("merging aligned images"));
                std::unique_ptr<_merge> weights;
                {
                    _task_controller_scaled weigh(blend_step, 0.0, 0.9);
                    weights = std::make_unique<_merge>(frame, base, f, g, options, weigh);
                }
                _task_controller_scaled mix(blend_step, 0.9, 1.0);
                weights->blend(mix);
            }

            aligner->bounding_box(left, top, right, bottom);
            record.reset();
        }
        refine.set_progress(1.0f);
    }

    controller.set_text(text("finalizing merged image"));
    std::unique_ptr<_raster> result(base_record.release());
    base_record.reset();
    image::_generic_image_meta& meta = result->get_meta();
    meta.set(image::_internal_image_meta::bnoise_tag_name(), image::make_float_tag(blend_levels(curves).noise));
    meta.set(bbox_left_tag_name(), image::make_int_tag(left));
    meta.set(bbox_top_tag_name(), image::make_int_tag(top));
    meta.set(bbox_right_tag_name(), image::make_int_tag(right));
    meta.set(bbox_bottom_tag_name(), image::make_int_tag(bottom));
    meta.set(align_failed_tag_name(), image::make_int_tag(static_cast<std::int32_t>(unaligned.size())));
    for (std::size_t n = 0; n < unaligned.size(); ++n) {
        meta.set(align_failed_file_tag_name(static_cast<int>(n)), image::make_int_tag(unaligned[n].file));
        meta.set(align_failed_reason_tag_name(static_cast<int>(n)), image::make_string_tag(unaligned[n].reason));
    }
    meta.set(align_inexact_tag_name(), image::make_int_tag(static_cast<std::int32_t>(inexact.size())));
    for (std::size_t n = 0; n < inexact.size(); ++n) {
        meta.set(align_inexact_file_tag_name(static_cast<int>(n)), image::make_int_tag(inexact[n].file));
        meta.set(align_inexact_pixels_tag_name(static_cast<int>(n)), image::make_float_tag(inexact[n].pixels));
        meta.set(align_inexact_note_tag_name(static_cast<int>(n)), image::make_string_tag(inexact[n].note));
    }
    const auto [wb_e, wb_f] = shot_white_tone(meta);
    meta.set(wb_e_tag_name(), image::make_float_tag(wb_e));
    meta.set(wb_f_tag_name(), image::make_float_tag(wb_f));
    controller.set_text(std::wstring());
    controller.set_progress(1.0f);
    return result;
}

} // namespace qel::hdri
