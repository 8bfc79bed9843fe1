#include "hdri/merge.h"

#include "hdri/alignment.h"
#include "hdri/blend.h"
#include "hdri/exposure.h"
#include "hdri/loader.h"
#include "hdri/merge_raster.h"
#include "hdri/response_curves.h"
#include "hdri/unseen.h"
#include "image/internal_image.h"
#include "io/raw/raw_processor.h"
#include "runtime/charconv.h"
#include "runtime/intl.h"
#include "runtime/logger.h"
#include "runtime/meta/meta_adapter.h"
#include "runtime/mformat.h"
#include "runtime/nvterror.h"
#include "runtime/threads.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <exception>
#include <iterator>
#include <new>
#include <optional>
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

// A share (0 … 1) in whole percent.
int percent(float share)
{
    return static_cast<int>(std::lround(100.0f * share));
}

// The reason of an alignment failure, as the merge result and the log give it.
std::wstring failure_text(const _frame_alignment& found)
{
    switch (found.failure) {
    case _alignment_failure::too_small:
        return text("The frame is too small to be aligned (it needs at least 636 pixels each way).");
    case _alignment_failure::no_detail:
        return text("The frame shows too little detail to be aligned.");
    case _alignment_failure::clipped:
        return (_mformat<wchar_t>(text("Too much of the frame is clipped to be aligned ({0} % of it is white)."))
            % percent(found.clipped_share))
            .str();
    case _alignment_failure::not_found:
        return text("Too few of the frame's details could be found in the darkest one to tell how it moved.");
    case _alignment_failure::moves_apart:
        return text("The frame's parts move differently: no one motion is agreed on by its details over a fair part "
                    "of it.");
    case _alignment_failure::no_match:
        return text("Too few of the frame's details could be found in the darkest one without doubt to tell how it "
                    "moved (a pattern that repeats throughout, such as tiles, looks alike at many places).");
    case _alignment_failure::out_of_memory:
        return text("There was not enough memory to align the frame.");
    case _alignment_failure::stopped:
        return text("An error stopped the frame's alignment; it is merged as it was taken.");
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

// A frame whose details stay visibly apart from the base's: aligned as closely as a shift and turn
// allow, or left where it is since none lines it up better.
struct _inexact_frame {
    int file; // position in the input list
    _alignment_residue residue;
    bool left_in_place;
    std::wstring note;
};

// A number of pixels as the user reads it: a few to a tenth, more to a whole pixel.
float shown_pixels(float pixels)
{
    return pixels < 3.0f ? std::round(pixels * 10.0f) / 10.0f : std::round(pixels);
}

// The typical distance after a largest one: " (5 px typically)"; nothing where no place of that
// part of the frame could be measured (a subject moving on its own may cover the middle), whose
// typical figure of 0 would read as if the details there mostly lined up.
std::wstring typically(float typical)
{
    if (!(typical > 0.0f))
        return {};
    return L" " + (_mformat<wchar_t>(text("({0} px typically)")) % shown_pixels(typical)).str();
}

// How far apart a frame's details stay, in words: "details stay up to 13 px apart near the edges
// (5 px typically) and up to 4 px in the middle (1.5 px typically)", each part only where the
// details stay visibly apart.
std::wstring apart_words(const _alignment_residue& residue)
{
    const bool edges = residue.edges > k_visible_apart;
    const bool middle = residue.middle > k_visible_apart;
    if (edges && middle)
        return (_mformat<wchar_t>(text("details stay up to {0} px apart near the edges{1} and up to {2} px in the "
                                       "middle{3}"))
            % shown_pixels(residue.edges) % typically(residue.edges_typical) % shown_pixels(residue.middle)
            % typically(residue.middle_typical))
            .str();
    if (middle)
        return (_mformat<wchar_t>(text("details stay up to {0} px apart in the middle{1}"))
            % shown_pixels(residue.middle) % typically(residue.middle_typical))
            .str();
    return (_mformat<wchar_t>(text("details stay up to {0} px apart near the edges{1}")) % shown_pixels(residue.edges)
        % typically(residue.edges_typical))
        .str();
}

// How closely a frame was aligned, in words, and the part of it that moves on its own (a subject
// the ghost reduction deals with), if any.
std::wstring inexact_note(const _alignment_residue& residue, bool left_in_place, float moving_share)
{
    std::wstring out = left_in_place ? text("left as it is, since no shift and turn lines it up better")
                                     : text("aligned as closely as a shift and turn allow");
    if (residue.largest() > k_visible_apart)
        out += L"; " + apart_words(residue);
    if (moving_share > 0.0f)
        out += L"; "
            + (_mformat<wchar_t>(text("a part covering {0} % of the frame moves on its own")) % percent(moving_share))
                  .str();
    return out;
}

// The log's words for how far apart a frame's details stay.
std::string apart_for_log(const _alignment_residue& r)
{
    return (_mformat<char>("details apart up to {0} px near the edges ({1} typically) and {2} px in the middle ({3} "
                           "typically)")
        % r.edges % r.edges_typical % r.middle % r.middle_typical)
        .str();
}

// The green samples of the raster at half its size (the means of 2 × 2 blocks).
_channel<float> half_size_green(const _raster& image)
{
    const int w = image.get_width() / 2;
    const int h = image.get_height() / 2;
    const int step = image.channels();
    const int row = image.get_width() * step;
    _channel<float> out(w, h);
    threads::parallel_for(0, h, [&](int from, int to) {
        for (int y = from; y < to; ++y) {
            const float* a = image.data() + static_cast<std::ptrdiff_t>(2 * y) * row + 1;
            const float* b = a + row;
            float* o = out.row(y);
            for (int x = 0; x < w; ++x)
                o[x] = 0.25f * (a[2 * x * step] + a[(2 * x + 1) * step] + b[2 * x * step] + b[(2 * x + 1) * step]);
        }
    });
    return out;
}

// The half-size plane enlarged to width × height, bilinear between the centres of its samples.
_channel<float> enlarged(const _channel<float>& half, int width, int height)
{
    _channel<float> out(width, height);
    const int hw = half.width();
    const int hh = half.height();
    const auto source = [](int v, int size, int& low, float& weight) {
        const float s = std::clamp((static_cast<float>(v) - 0.5f) * 0.5f, 0.0f, static_cast<float>(size - 1));
        low = std::min(static_cast<int>(s), size - 2);
        weight = s - static_cast<float>(low);
    };
    threads::parallel_for(0, height, [&](int from, int to) {
        for (int y = from; y < to; ++y) {
            int k = 0;
            float v = 0.0f;
            source(y, hh, k, v);
            const float* r0 = half.row(k);
            const float* r1 = half.row(k + 1);
            float* o = out.row(y);
            for (int x = 0; x < width; ++x) {
                int j = 0;
                float u = 0.0f;
                source(x, hw, j, u);
                o[x] = (1 - v) * ((1 - u) * r0[j] + u * r0[j + 1]) + v * ((1 - u) * r1[j] + u * r1[j + 1]);
            }
        }
    });
    return out;
}

// The aligner of one frame: the chosen motion, the identity when alignment is off, or the
// identity when the frame could not be aligned. The frame is matched against the base, or,
// when `darkest` is given (an earlier frame was merged with its details apart, which left them
// doubled in the base), against the darkest frame's own green samples kept at half size. A
// frame that could not be aligned, or whose details stay visibly apart, is noted and logged; a
// cancellation ends the merge.
std::unique_ptr<_align_images> find_alignment(const _raster& base, const _channel<float>* darkest,
    const _merge_raster& record, float saturation, const _merge_options& options, const std::list<std::wstring>& files,
    std::vector<_unaligned_frame>& unaligned, std::vector<_inexact_frame>& inexact, _task_controller& controller)
{
    if (!options.align())
        return create_identity_alignment();
    const int index = record.index();
    std::string name;
    if (index >= 0 && static_cast<std::size_t>(index) < files.size())
        name = utils::wide_to_utf8(*std::next(files.begin(), index));
    _frame_alignment found;
    if (darkest && darkest->width() >= 2 && darkest->height() >= 2) {
        utils::logger::log((_mformat<char>("Align images: frame {0} ({1}) is matched against the darkest frame''s own "
                                           "pixels, since an earlier frame left its details apart in the base")
            % index % name)
                               .str());
        // The frame's green samples go through the same reduction, so that like is compared with
        // like.
        const _channel<float> reference = enlarged(*darkest, base.get_width(), base.get_height());
        const _channel<float> frame = enlarged(half_size_green(record.raster()), base.get_width(), base.get_height());
        found = align_frame(reference, frame, saturation, controller);
    } else {
        found = align_frame(base, record.raster(), saturation, controller);
    }
    if (!found.judgement.empty())
        utils::logger::log((_mformat<char>("Align images: frame {0} judged: {1}") % index % found.judgement).str());
    if (found.failure != _alignment_failure::none) {
        const std::wstring reason = failure_text(found);
        unaligned.push_back({ index, reason });
        utils::logger::log((_mformat<char>("Align images: frame {0} ({1}) merged without alignment: {2}") % index % name
            % utils::wide_to_utf8(reason))
                               .str());
        return std::move(found.aligner);
    }
    if (found.left_in_place) {
        utils::logger::log((_mformat<char>("Align images: frame {0} ({1}) left in place: match {2}, {3}") % index % name
            % found.score % apart_for_log(found.residue))
                               .str());
    } else if (const auto* motion = dynamic_cast<const _align_images_plane_motion*>(found.aligner.get())) {
        utils::logger::log(
            (_mformat<char>("Align images: frame {0} ({1}) aligned: shift {2}, {3}, angle {4} rad, match {5}, {6}")
                % index % name % motion->shift_x() % motion->shift_y() % motion->angle() % found.score
                % apart_for_log(found.residue))
                .str());
    }
    if (found.residue.largest() > k_visible_apart || found.moving_share > 0.0f) {
        inexact.push_back({ index, found.residue, found.left_in_place,
            inexact_note(found.residue, found.left_in_place, found.moving_share) });
        utils::logger::log((_mformat<char>("Align images: frame {0} ({1}) {2}") % index % name
            % utils::wide_to_utf8(inexact.back().note))
                               .str());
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

// Whether the frames are JPEGs: their black comes back a level off and with a ring from the picture
// beside it, so what saw no light is told by the frames' own levels. Other frames hold black as 0,
// and the merge keeps black where every frame is black.
bool compressed(const std::string& format)
{
    return format == "JPEG";
}

// What no frame of a JPEG bracket (darkest first) saw, from the darkest frame, the one below the
// brightest and the brightest, each brought in from its swap file and sent back.
_channel<std::uint8_t> unseen_in(std::vector<_merge_raster>& rasters)
{
    const std::size_t n = rasters.size();
    std::vector<std::size_t> picked { 0 };
    if (n > 2)
        picked.push_back(n - 2);
    picked.push_back(n - 1);
    std::vector<_frame_levels> levels;
    levels.reserve(picked.size());
    for (const std::size_t k : picked) {
        _merge_raster& record = rasters[k];
        const bool parked = record.is_swapped_out();
        _raster& raster = record.raster();
        raster.samples().swap_in();
        levels.push_back(frame_levels(raster.data(), raster.get_width(), raster.get_height()));
        if (parked)
            record.swap_out();
    }
    std::vector<const _frame_levels*> frames;
    for (const _frame_levels& l : levels)
        frames.push_back(&l);
    return unseen_pixels(frames);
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

std::string align_inexact_edges_tag_name(int n)
{
    return "NVT::HDRi::ALIGN_INEXACT_EDGES" + std::to_string(n);
}

std::string align_inexact_middle_tag_name(int n)
{
    return "NVT::HDRi::ALIGN_INEXACT_MIDDLE" + std::to_string(n);
}

std::string align_inexact_in_place_tag_name(int n)
{
    return "NVT::HDRi::ALIGN_INEXACT_IN_PLACE" + std::to_string(n);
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

    std::optional<_channel<std::uint8_t>> unseen;
    if (compressed(rasters[0].format()))
        unseen.emplace(unseen_in(rasters));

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
    // The darkest frame's own green samples at half size, for frames merged after one that left
    // its details apart in the base (the base then shows them doubled where that frame gave the
    // pixels); a quarter of one plane, no second raster.
    std::optional<_channel<float>> darkest;
    if (options.align() && rasters.size() > 2)
        darkest.emplace(half_size_green(base));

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
                const bool base_apart = !unaligned.empty() || !inexact.empty();
                aligner = find_alignment(base, base_apart && darkest ? &*darkest : nullptr, record, saturation, options,
                    files, unaligned, inexact, motion);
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
    // What no frame saw is black, as it is where every frame is black: the tone and the histograms
    // then leave it out.
    if (unseen && unseen->width() == result->get_width() && unseen->height() == result->get_height()) {
        const int width = result->get_width();
        float* samples = result->data();
        const _channel<std::uint8_t>& mask = *unseen;
        threads::parallel_for(0, result->get_height(), [samples, width, &mask](int from, int to) {
            for (int y = from; y < to; ++y) {
                const std::uint8_t* m = mask.row(y);
                float* p = samples + static_cast<std::ptrdiff_t>(y) * width * 3;
                for (int x = 0; x < width; ++x, p += 3)
                    if (m[x] != 0)
                        p[0] = p[1] = p[2] = 0.0f;
            }
        });
    }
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
        const int k = static_cast<int>(n);
        const _alignment_residue& r = inexact[n].residue;
        meta.set(align_inexact_pixels_tag_name(k), image::make_float_tag(r.largest()));
        meta.set(align_inexact_note_tag_name(k), image::make_string_tag(inexact[n].note));
        meta.set(align_inexact_edges_tag_name(k), image::make_float_tag(r.edges));
        meta.set(align_inexact_middle_tag_name(k), image::make_float_tag(r.middle));
        meta.set(align_inexact_in_place_tag_name(k), image::make_int_tag(inexact[n].left_in_place ? 1 : 0));
    }
    const auto [wb_e, wb_f] = shot_white_tone(meta);
    meta.set(wb_e_tag_name(), image::make_float_tag(wb_e));
    meta.set(wb_f_tag_name(), image::make_float_tag(wb_f));
    controller.set_text(std::wstring());
    controller.set_progress(1.0f);
    return result;
}

} // namespace qel::hdri
