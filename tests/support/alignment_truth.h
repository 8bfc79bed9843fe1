#pragma once
// What the merge did with each frame of a bracket cut from a canvas (support/bracket_truth.h),
// judged against the camera that took it, an oracle that owes nothing to the merge's own
// measurements.
//
// The merge's log says, for each frame it aligns, the motion it gave it ("Align images: frame N
// (name) aligned: shift sx, sy, angle a rad, ..."), or that it left the frame where it is ("left in
// place: ..."), or merged it without alignment ("merged without alignment: <reason>"); its result
// names the frames whose details stay apart (bracket_truth.h, inexact_frames) and those it could
// not align (unaligned_frames). Where each frame truly shows each pixel of the base follows from
// the frames' placements (bracket_truth.h, camera_turn.h). From the two:
// - how far the motion the merge chose puts each pixel of the valid area from where the frame
//   truly shows it, on a grid of every fourth pixel, near the edges (outside the middle half of
//   the width and of the height) and in the middle half: the largest and the median;
// - the same for the shift and turn nearest the truth (least squares over the frame) and for the
//   frame left where it is;
// and the verdicts of the alignment tables.
//
// Programs that include this link qel_hdri and qel_io.

#include "support/bracket_truth.h"
#include "support/camera_turn.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace nvt_test {

/// The motion the merge gave a frame in the aligner's terms: reference pixel (x, y) takes the frame
/// point (x·cos a + y·sin a + shift_x, −x·sin a + y·cos a + shift_y). The identity for a frame left
/// where it is.
struct frame_motion {
    double shift_x = 0;
    double shift_y = 0;
    double angle = 0; ///< radians

    std::pair<double, double> operator()(double x, double y) const
    {
        return { x * std::cos(angle) + y * std::sin(angle) + shift_x,
            -x * std::sin(angle) + y * std::cos(angle) + shift_y };
    }
};

/// What the merge's log says of a frame.
enum class frame_state {
    unknown, ///< no line for it (alignment off, or the merge never came to it)
    aligned, ///< laid onto the base by a motion
    in_place, ///< left where it is, by choice
    unaligned, ///< merged without alignment although it was asked for
};

struct logged_frame {
    frame_state state = frame_state::unknown;
    frame_motion motion;
    std::string text; ///< the rest of the line after the frame's name
};

/// The "Align images: frame N (name) ..." lines of `lines`: file position → what they say.
inline std::map<int, logged_frame> logged_frames(const std::vector<std::string>& lines)
{
    std::map<int, logged_frame> out;
    for (const std::string& line : lines) {
        const std::size_t at = line.find("Align images: frame ");
        if (at == std::string::npos)
            continue;
        int file = -1;
        if (std::sscanf(line.c_str() + at, "Align images: frame %d", &file) != 1)
            continue;
        const auto said = [&](const char* words) { return line.find(words, at); };
        logged_frame f;
        if (const std::size_t aligned = said(") aligned: shift "); aligned != std::string::npos) {
            f.state = frame_state::aligned;
            std::sscanf(line.c_str() + aligned, ") aligned: shift %lf, %lf, angle %lf rad", &f.motion.shift_x,
                &f.motion.shift_y, &f.motion.angle);
            f.text = line.substr(aligned + 2);
        } else if (const std::size_t kept = said(") left in place"); kept != std::string::npos) {
            f.state = frame_state::in_place;
            f.text = line.substr(kept + 2);
        } else if (const std::size_t without = said(") merged without alignment"); without != std::string::npos) {
            f.state = frame_state::unaligned;
            f.text = line.substr(without + 2);
        } else {
            continue; // the words on a frame named as inexact, after its motion's line
        }
        out[file] = f;
    }
    return out;
}

/// A box of the base's pixels: [left, right) × [top, bottom).
struct pixel_box {
    int left = 0;
    int top = 0;
    int right = 0;
    int bottom = 0;
    long long area() const { return std::max(0LL, static_cast<long long>(right - left) * (bottom - top)); }
};

/// The valid area of a merge result (its "NVT::HDRi::BBOX*" tags).
inline pixel_box valid_area(const qel::hdri::_raster& merged)
{
    const auto& meta = merged.get_meta();
    const auto tag = [&](const std::string& name) { return qel::image::read_int_tag(meta.get(name)); };
    return { tag(qel::hdri::bbox_left_tag_name()), tag(qel::hdri::bbox_top_tag_name()),
        tag(qel::hdri::bbox_right_tag_name()), tag(qel::hdri::bbox_bottom_tag_name()) };
}

/// Where the frame at `frame` truly shows pixel (x, y) of the base at `base` (frames of w × h).
inline std::pair<double, double> true_frame_point(
    const placement& base, const placement& frame, int w, int h, double x, double y)
{
    const auto [px, py] = canvas_point(base, w, h, x, y);
    return frame_point(frame, w, h, px, py);
}

/// The shift and turn nearest the truth: least squares over a grid of 65 × 65 pixels of the base
/// that the frame shows.
inline frame_motion nearest_motion(const placement& base, const placement& frame, int w, int h)
{
    constexpr int k_grid = 64;
    std::vector<std::array<double, 4>> pairs;
    for (int j = 0; j <= k_grid; ++j)
        for (int i = 0; i <= k_grid; ++i) {
            const double x = (w - 1) * i / double(k_grid);
            const double y = (h - 1) * j / double(k_grid);
            const auto [X, Y] = true_frame_point(base, frame, w, h, x, y);
            if (X >= 0 && Y >= 0 && X <= w - 1 && Y <= h - 1)
                pairs.push_back({ x, y, X, Y });
        }
    const homography fit = least_squares_shift_and_turn(pairs);
    return { fit.m[2], fit.m[5], std::atan2(fit.m[1], fit.m[0]) };
}

/// How far a motion puts the pixels of a part of the base from where the frame truly shows them.
struct apart_figures {
    long long points = 0; ///< grid points measured
    double worst = 0; ///< the largest, pixels
    double typical = 0; ///< the median
    double edges = 0; ///< the largest outside the middle half of the width and of the height
    double edges_median = 0;
    double middle = 0; ///< the largest within the middle half
    double middle_median = 0;
};

namespace truth_detail {

inline double median_of(std::vector<double>& values)
{
    if (values.empty())
        return 0;
    const auto at = values.begin() + static_cast<std::ptrdiff_t>(values.size() / 2);
    std::nth_element(values.begin(), at, values.end());
    return *at;
}

} // namespace truth_detail

/// How far `motion` puts the pixels of `box` (every `step`-th one, and its last row and column)
/// from where the frame at `frame` truly shows them; with `shown_only`, only the pixels that the
/// frame truly shows count.
inline apart_figures apart(const frame_motion& motion, const placement& base, const placement& frame, int w, int h,
    const pixel_box& box, bool shown_only = false, int step = 4)
{
    std::vector<double> edges;
    std::vector<double> middle;
    const auto steps = [step](int from, int to) {
        std::vector<int> at;
        for (int v = from; v < to; v += step)
            at.push_back(v);
        if (to - 1 > from && at.back() != to - 1)
            at.push_back(to - 1);
        return at;
    };
    const std::vector<int> rows = steps(box.top, box.bottom);
    const std::vector<int> columns = steps(box.left, box.right);
    for (const int y : rows)
        for (const int x : columns) {
            const auto [tx, ty] = true_frame_point(base, frame, w, h, x, y);
            if (shown_only && (tx < 0 || ty < 0 || tx > w - 1 || ty > h - 1))
                continue;
            const auto [mx, my] = motion(x, y);
            const double d = std::hypot(mx - tx, my - ty);
            const bool in_middle = 4 * std::fabs(x - (w - 1) * 0.5) <= w && 4 * std::fabs(y - (h - 1) * 0.5) <= h;
            (in_middle ? middle : edges).push_back(d);
        }
    apart_figures out;
    out.points = static_cast<long long>(edges.size() + middle.size());
    if (!edges.empty())
        out.edges = *std::max_element(edges.begin(), edges.end());
    if (!middle.empty())
        out.middle = *std::max_element(middle.begin(), middle.end());
    out.worst = std::max(out.edges, out.middle);
    std::vector<double> all = edges;
    all.insert(all.end(), middle.begin(), middle.end());
    out.typical = truth_detail::median_of(all);
    out.edges_median = truth_detail::median_of(edges);
    out.middle_median = truth_detail::median_of(middle);
    return out;
}

/// The largest distance over `box` between where two motions put its pixels (at a corner, for a
/// shift and turn).
inline double motion_gap(const frame_motion& a, const frame_motion& b, const pixel_box& box)
{
    double out = 0;
    for (const int y : { box.top, box.bottom - 1 })
        for (const int x : { box.left, box.right - 1 }) {
            const auto [ax, ay] = a(x, y);
            const auto [bx, by] = b(x, y);
            out = std::max(out, std::hypot(ax - bx, ay - by));
        }
    return out;
}

/// One brighter frame of a merged bracket, what the merge did with it and the truth.
struct frame_report {
    int file = -1; ///< position in the merge's file list
    logged_frame logged;
    std::optional<inexact_frame> told; ///< named with its details apart
    std::optional<std::string> unaligned; ///< named as left unaligned, with the reason
    /// Over the valid area: the motion the merge chose (the identity for a frame not aligned),
    /// the shift and turn nearest the truth, and the frame left where it is.
    apart_figures laid;
    apart_figures nearest;
    apart_figures in_place;
    /// Over all of the base that the frame shows: the nearest shift and turn, and the frame left
    /// where it is.
    apart_figures nearest_whole;
    apart_figures in_place_whole;
    /// How far at most over the valid area the motion chosen puts a pixel from where the nearest
    /// shift and turn puts it: a pattern period or more, and the frame shows the pattern where its
    /// neighbour belongs. (Fits by other measures than least squares lie up to 2 pixels from it on the
    /// camera model at turns of 0.3 degrees, up to 9 pixels at 1.5 degrees.)
    double from_nearest = 0;

    bool aligned() const { return logged.state == frame_state::aligned; }
    /// Named as left unaligned, or as left in place or aligned with its details apart.
    bool named() const { return told.has_value() || unaligned.has_value(); }
};

/// A merged bracket: its frames (the base, position 0, left out) and valid area.
struct bracket_report {
    std::vector<frame_report> frames;
    pixel_box valid;
    double valid_share = 0; ///< of the base's area
};

/// Reports on `merged`, the merge of frames at `at` (the base first) of w × h, from the merge's log
/// lines `log` (those of this merge only).
inline bracket_report report_of(const qel::hdri::_raster& merged, const std::vector<std::string>& log,
    const std::vector<placement>& at, int w, int h)
{
    bracket_report out;
    out.valid = valid_area(merged);
    out.valid_share = static_cast<double>(out.valid.area()) / (static_cast<double>(w) * h);
    const std::map<int, logged_frame> logged = logged_frames(log);
    const std::vector<inexact_frame> told = inexact_frames(merged);
    const std::vector<std::pair<int, std::string>> unaligned = unaligned_frames(merged);
    const pixel_box whole { 0, 0, w, h };
    for (int n = 1; n < static_cast<int>(at.size()); ++n) {
        frame_report f;
        f.file = n;
        if (const auto it = logged.find(n); it != logged.end())
            f.logged = it->second;
        for (const inexact_frame& t : told)
            if (t.file == n)
                f.told = t;
        for (const auto& [file, reason] : unaligned)
            if (file == n)
                f.unaligned = reason;
        const frame_motion chosen = f.aligned() ? f.logged.motion : frame_motion {};
        const frame_motion nearest = nearest_motion(at[0], at[n], w, h);
        f.laid = apart(chosen, at[0], at[n], w, h, out.valid);
        f.nearest = apart(nearest, at[0], at[n], w, h, out.valid);
        f.in_place = apart({}, at[0], at[n], w, h, out.valid);
        f.nearest_whole = apart(nearest, at[0], at[n], w, h, whole, true);
        f.in_place_whole = apart({}, at[0], at[n], w, h, whole, true);
        f.from_nearest = motion_gap(chosen, nearest, out.valid);
        out.frames.push_back(std::move(f));
    }
    return out;
}

// ---- the verdicts of the alignment tables: "" when the frame passes, else why not ----

/// Details further apart than this many pixels show as doubled edges: such a frame is named.
inline constexpr double k_visible_apart = 1.0;
/// How much further than the shift and turn nearest the truth an aligned frame may lie from its
/// place at worst over the valid area: a fifth of the nearest's own figure, because the merge need
/// not fit by least squares over the whole frame (on the camera model, at the turns of the alignment
/// tables, shift-and-turn fits that minimise the mean, the median or the 90th percentile of the
/// distances over the frame lie up to 12 % further from their places at worst, least squares over
/// the middle half up to 19 %), and 1 pixel for what the merge measures on the pictures (its windows
/// place a detail to a few tenths of a pixel, and the resampling adds its own).
inline constexpr double k_fit_slack_pixels = 1.0;
inline constexpr double k_fit_slack_share = 0.2;
/// The nearest shift and turn beats leaving a frame in place when it lays the frame at least this
/// much nearer its place at worst: less is no visible difference.
inline constexpr double k_beats_in_place = 1.0;
/// How far a figure told may lie from the truth: a quarter of it, and never less than 0.3 pixel,
/// which is what the window matching tells a detail's place to on these scenes (and the note
/// rounds figures under 3 pixels to a tenth).
inline constexpr double k_told_share = 0.25;
inline constexpr double k_told_pixels = 0.3;

inline std::string fixed(double v, int digits = 1)
{
    std::ostringstream out;
    out.setf(std::ios::fixed);
    out.precision(digits);
    out << v;
    return out.str();
}

namespace truth_detail {

/// Where an aligned frame lies, or an empty text when it lies no further than `allowed` pixels
/// from its place at worst.
inline std::string beyond(const frame_report& f, double allowed)
{
    if (f.laid.worst <= allowed)
        return {};
    return "aligned " + fixed(f.laid.worst) + " px from its place at worst, where the nearest shift and turn leaves "
        + fixed(f.nearest.worst) + " px (allowed " + fixed(allowed) + ")";
}

} // namespace truth_detail

/// Where an aligned frame lies, or an empty text when it lies within its nearest shift and
/// turn's residual.
inline std::string beyond_fit(const frame_report& f)
{
    return truth_detail::beyond(f, f.nearest.worst * (1 + k_fit_slack_share) + k_fit_slack_pixels);
}

/// Where an aligned frame lies, or an empty text when it lies within `slack` pixels of its nearest
/// shift and turn's own distance at worst (no share of that distance added).
inline std::string beyond_nearest(const frame_report& f, double slack)
{
    return truth_detail::beyond(f, f.nearest.worst + slack);
}

inline std::string state_text(const frame_report& f)
{
    switch (f.logged.state) {
    case frame_state::aligned:
        return "aligned";
    case frame_state::in_place:
        return "left in place";
    case frame_state::unaligned:
        return "unaligned";
    case frame_state::unknown:
        break;
    }
    return "not logged";
}

/// A repeated pattern: the frame is aligned within its nearest shift and turn's residual and less
/// than a pattern period from where that shift and turn lays it, or not aligned and named (or truly
/// in place).
inline std::string pattern_fault(const frame_report& f, int period)
{
    if (f.aligned()) {
        std::string off = beyond_fit(f);
        if (f.from_nearest >= period)
            off += std::string(off.empty() ? "" : "; ") + "laid " + fixed(f.from_nearest)
                + " px from the nearest shift and turn, a pattern period (" + std::to_string(period) + " px) or more";
        if (off.empty())
            return {};
        return off + (f.named() ? ", named" : ", in silence");
    }
    if (f.named() || f.in_place_whole.worst <= k_visible_apart)
        return {};
    return state_text(f) + " in silence, " + fixed(f.in_place_whole.worst) + " px from its place";
}

/// The nearest shift and turn beats leaving the frame in place.
inline bool nearest_beats_in_place(const frame_report& f)
{
    return f.in_place_whole.worst - f.nearest_whole.worst >= k_beats_in_place;
}

/// A camera held by hand: a frame whose nearest shift and turn beats in place is aligned, within
/// that shift and turn's residual.
inline std::string hand_held_fault(const frame_report& f)
{
    if (!nearest_beats_in_place(f))
        return {};
    if (!f.aligned())
        return state_text(f) + " (" + f.logged.text + ") although the nearest shift and turn leaves "
            + fixed(f.nearest_whole.worst) + " px at worst and in place " + fixed(f.in_place_whole.worst) + " px";
    return beyond_fit(f);
}

/// One figure told against its truth.
inline std::string figure_fault(const char* where, const std::optional<float>& told, double truth)
{
    if (!told)
        return std::string("no figure ") + where + " (truth " + fixed(truth) + " px)";
    if (std::fabs(*told - truth) <= std::max(k_told_share * truth, k_told_pixels))
        return {};
    return std::string("told ") + fixed(*told) + " px " + where + ", truth " + fixed(truth) + " px";
}

/// The figure told: a frame whose details stay visibly apart is named, and the largest distance it
/// tells near the edges and in the middle lies within a quarter of the truth. Frames named as left
/// unaligned tell no figure.
inline std::string told_fault(const frame_report& f)
{
    if (f.unaligned)
        return {};
    if (!f.told) {
        if (f.laid.worst > k_visible_apart * (1 + k_told_share))
            return "not named, " + fixed(f.laid.worst) + " px apart at worst";
        return {};
    }
    // A frame named for a part of it that moves on its own is named rightly however closely it lies.
    const bool moving_part = f.told->note.find("moves on its own") != std::string::npos;
    if (!moving_part && f.laid.worst < k_visible_apart * (1 - k_told_share))
        return "named, but only " + fixed(f.laid.worst, 2) + " px apart at worst";
    std::string out = figure_fault("near the edges", f.told->edges, f.laid.edges);
    std::string in_middle;
    if (f.told->middle || !f.told->figures_from_note)
        in_middle = figure_fault("in the middle", f.told->middle, f.laid.middle);
    else if (f.laid.middle > k_visible_apart * (1 + k_told_share))
        // Words that leave out the middle say that it stays within a pixel.
        in_middle = "told within a pixel in the middle, truth " + fixed(f.laid.middle) + " px";
    if (!in_middle.empty())
        out += (out.empty() ? "" : "; ") + in_middle;
    return out;
}

/// A frame that a shift and turn lays onto the base: it is aligned, within the nearest shift and
/// turn's residual.
inline std::string aligned_fault(const frame_report& f)
{
    if (!f.aligned())
        return state_text(f) + (f.logged.text.empty() ? "" : " (" + f.logged.text + ")");
    return beyond_fit(f);
}

/// One line of figures for a frame, to compare two builds row by row: what the merge did, how far
/// it lies from its place at worst (edges / middle) and the nearest shift and turn's own worst, and
/// the figures told (edges / middle; "-" for none).
inline std::string figures_line(const frame_report& f)
{
    const auto figure = [](const std::optional<float>& v) { return v ? fixed(*v, 2) : std::string("-"); };
    std::string out = state_text(f) + " laid " + fixed(f.laid.worst, 2) + " (" + fixed(f.laid.edges, 2) + " / "
        + fixed(f.laid.middle, 2) + ") nearest " + fixed(f.nearest.worst, 2) + " told ";
    out += f.told ? figure(f.told->edges) + " / " + figure(f.told->middle) : std::string("none");
    if (f.told && f.told->moving_percent)
        out += " moving " + std::to_string(*f.told->moving_percent) + " %";
    return out;
}

/// Zoom alone: no shift and turn helps, the frame is left in place and named with its figure. A
/// frame that the camera did not move lies where it belongs however it was merged.
inline std::string zoom_fault(const frame_report& f)
{
    if (f.in_place_whole.worst <= k_visible_apart)
        return f.laid.worst <= k_visible_apart ? std::string() : "laid " + fixed(f.laid.worst) + " px off";
    if (f.logged.state != frame_state::in_place || !f.told || !f.told->in_place)
        return state_text(f) + (f.logged.text.empty() ? "" : " (" + f.logged.text + ")")
            + (f.told ? (f.told->in_place ? ", named in place" : ", named without IN_PLACE") : ", no figure told");
    return told_fault(f);
}

} // namespace nvt_test
