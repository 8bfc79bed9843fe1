// Alignment judged by the merged picture, over a table of hand-held brackets made from real HDR
// photographs (tests/support/bracket_truth.h): each bracket is merged with alignment on and
// compared with the truth, the merge of the same frames all where the base is. One line per case:
// the moves of the three frames (pixels from the middle of the canvas; the darkest frame is the
// merge's base), the 95th percentile of the log error over the area every frame covers, the shift
// of the merged picture against the truth in tiles of the shadows and of the middle tones (median
// and 90th percentile), how far the motion each brighter frame was given lies from its true one at
// worst (from the merge's log; -1 for a frame left unaligned), the frames the result names as left
// unaligned with their reasons, the valid area, and the seconds the merge took.
//
//   alignment_sweep <folder of the .exr photographs> [options]
//     (tests/data/hdr, whose photographs are named real-<name>.exr; the sweep cases also take
//     <name>.exr)
//     --size full|small|native   frames of 3000 x 2000 cut from the photograph enlarged 5 times
//                         (default), 1024 x 640 from the photograph enlarged 2.5 times, or
//                         960 x 480 from the photograph as it is (too small to be aligned: for
//                         the crops of the apart cases, as sharp as a photograph)
//     --scenes a,b,...    photographs by name (default interior,courtyard,studio,sunrise)
//     --cases a,b,...     sweep (the darkest frame moved by (d, -0.6 d) and the brightest by
//                         (-0.7 d, 0.5 d), d = 0 ... 400 in steps of 20), seam (the brightest
//                         moved by (-m, 0.65 m), m = 90 ... 130 in steps of 2), turn (the
//                         brightest turned by 2 degrees and moved by (30, -20)), all3 (all three
//                         moved), foliage (the brightest, then the darkest, moved by (35, 20)),
//                         handheld (the middle and the brightest frame taken by a camera held by
//                         hand: turned 0.1 to 0.8 degrees about each axis and zoomed 0.2 to
//                         0.6 %, support/camera_turn.h), apart (the brightest frame 0.5 to 3
//                         pixels from its place, merged without alignment: how details look that
//                         stay that far apart); default all but foliage, handheld and apart
//                         The frame table instead, at 3000 x 2000 (tests/support/alignment_cases.h):
//                         patterns (a facade of identical windows, a fence, tiles, alone and pasted
//                         over the middle of a photograph, still and turned 0.1 to 0.3 degrees),
//                         handheld15 (the photographs courtyard, interior, studio, sunrise and city
//                         with the middle and/or the brightest frame turned up to 1.5 degrees about
//                         each axis and zoomed up to 1 %), zoomonly (zoom of 0.6 to 1 %, no turn),
//                         spoiled (a middle frame that no shift and turn lays onto the base and a
//                         brightest frame that one does, merged as three frames and the darkest and
//                         brightest alone)
//     --match text        of the frame table, only the brackets whose canvas or name holds text
//     --step n            the step of d in the sweep (default 20)
//     --png folder        crops (200 pixels, enlarged twice, brightened to mid grey) of the merged
//                         picture beside the truth's, as PPM, where they differ most (or at
//                         --crop x,y)
//     --frames folder     keeps the frames of each bracket there, as 16-bit TIFFs (those of the
//                         frame table as 8-bit ones, as a camera writes them)
//     --digest file       writes there, for every merge, a digest of the merged picture's samples
//                         and the merge's alignment log lines as they stand: two builds whose digest
//                         files are the same merged every bracket to the same pictures and said the
//                         same words
//     --bracket a,b,...   instead of the table, merges the files of a real bracket and prints the
//                         motion each frame was given, the frames named as left unaligned and the
//                         valid area (the folder argument is then not read)
//
// Then the verdict: "ok" (every frame within half a pixel of its place), "NAMED" (a frame named as
// left unaligned, every other one within half a pixel), "OFF" (a frame off by more than half a
// pixel and not named; for a hand-held bracket: the middle of the merged picture further from the
// truth than the frames laid by the shift and turn nearest their views give). Then, for the central
// part (half the width and half the height): the 95th percentile of the log error, the same for the
// frames laid by the nearest shift and turn (hand-held brackets; -1 otherwise), how far the motions
// of the middle and the brightest frame lie from the true ones there at worst, the tiles there and
// their median shift against the truth; last the frames the result names as aligned inexactly,
// with its words.
//
// The frame table: one line per brighter frame, judged against the camera that took it
// (tests/support/alignment_truth.h): the motion the merge gave it (from its log), what it did with
// it (aligned, left in place, unaligned) and the words it says, the figures it tells (pixels, near
// the edges, in the middle, the reach, whether left in place), the truth over the valid area for
// the motion it chose (largest and median distance near the edges and in the middle), the largest
// distance of the merged frame from its place, how far the motion chosen lies from the nearest
// shift and turn at worst and whether that is a pattern period or more, the largest and median
// distance the nearest shift and turn and the frame left in place leave over all of the frame, the
// valid area, the seconds of the merge, and the verdicts of the tests (tests/release): (a) a
// pattern's frame aligned within its nearest shift and turn's residual and less than a pattern
// period from it, or left in place and named; (b) a hand-held frame whose nearest shift and turn
// beats in place aligned, within its residual; (c) the figures told within a quarter of the truth;
// (d) the brightest frame of a spoiled bracket aligned within its residual (and "alone": so it is
// when merged with the darkest alone); (e) a zoomed frame left in place and named with its
// figures.

#include "bench_images.h"
#include "bench_support.h"
#include "hdri/merge.h"
#include "hdri/merge_options.h"
#include "runtime/meta/meta_adapter.h"
#include "startup/core.h"
#include "support/alignment_cases.h"
#include "support/alignment_truth.h"
#include "support/bracket_truth.h"
#include "support/camera_turn.h"

#include <cctype>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <list>
#include <map>
#include <optional>
#include <sstream>

namespace {

namespace fs = std::filesystem;
using nvt_test::placement;

struct bracket_case {
    std::string scene;
    std::string name;
    placement moves[3]; // relative to the canvas centre: darkest, middle, brightest
    // How a camera held by hand turned and zoomed for each frame (none for the darkest).
    std::optional<nvt_test::camera_turn> turns[3] = {};
    // Merged without alignment, to show how details look that stay apart by a known amount.
    bool apart = false;
};

// Hand-held brackets: the middle and the brightest frame, each with its turns (degrees about the
// horizontal, the vertical and the optical axis) and zoom, the lens's focal length two thirds of
// the frame's width.
const nvt_test::camera_turn k_hand_held[][2] = {
    { { 0.1, -0.2, 0.15, 0.002 }, { -0.2, 0.3, -0.1, 0.003 } },
    { { 0.3, 0.2, -0.4, 0.004 }, { -0.4, -0.5, 0.3, -0.004 } },
    { { -0.5, 0.4, 0.6, 0.005 }, { 0.6, -0.6, -0.8, 0.006 } },
    { { 0.8, -0.8, 0.5, 0.006 }, { -0.7, 0.8, 0.8, -0.006 } },
};

std::vector<std::string> split(const std::string& text)
{
    std::vector<std::string> out;
    std::stringstream in(text);
    for (std::string item; std::getline(in, item, ',');)
        if (!item.empty())
            out.push_back(item);
    return out;
}

bool wanted(const std::vector<std::string>& list, const std::string& name)
{
    return std::find(list.begin(), list.end(), name) != list.end();
}

std::vector<bracket_case> cases_of(const std::string& scene, const std::vector<std::string>& kinds, int step)
{
    std::vector<bracket_case> out;
    if (wanted(kinds, "sweep"))
        for (int d = 0; d <= 400; d += step)
            out.push_back({ scene, "sweep d=" + std::to_string(d),
                { { static_cast<double>(d), std::round(-0.6 * d) }, {},
                    { std::round(-0.7 * d), std::round(0.5 * d) } } });
    if (wanted(kinds, "seam"))
        for (int m = 90; m <= 130; m += 2)
            out.push_back({ scene, "seam m=" + std::to_string(m),
                { {}, {}, { -static_cast<double>(m), std::round(0.65 * m) } } });
    if (wanted(kinds, "turn"))
        out.push_back({ scene, "turn 2deg", { {}, {}, { 30, -20, 2.0 } } });
    if (wanted(kinds, "all3"))
        out.push_back({ scene, "all three moved", { { 40, -24 }, { -45, 30 }, { -68, 63 } } });
    if (wanted(kinds, "handheld"))
        for (std::size_t n = 0; n < std::size(k_hand_held); ++n) {
            bracket_case c { scene, "hand-held " + std::to_string(n + 1), {} };
            c.turns[1] = k_hand_held[n][0];
            c.turns[2] = k_hand_held[n][1];
            out.push_back(c);
        }
    if (wanted(kinds, "apart"))
        for (const double r : { 0.5, 0.75, 1.0, 1.5, 2.0, 3.0 })
            out.push_back(
                { scene, "apart " + std::to_string(r).substr(0, 4), { {}, {}, { 0.8 * r, 0.6 * r } }, {}, true });
    if (wanted(kinds, "foliage")) {
        out.push_back({ scene, "brightest moved 35x20", { {}, {}, { 35, 20 } } });
        out.push_back({ scene, "darkest moved 35x20", { { 35, 20 }, {}, {} } });
    }
    return out;
}

int int_tag(const qel::hdri::_raster& image, const std::string& name)
{
    return qel::image::read_int_tag(image.get_meta().get(name));
}

// The motion the merge logged for each aligned frame: file index → (shift_x, shift_y, angle).
struct logged_motion {
    double shift_x = 0;
    double shift_y = 0;
    double angle = 0;
    double match = 0;
};

std::map<int, logged_motion> logged_motions(const fs::path& log, std::size_t& seen)
{
    std::map<int, logged_motion> out;
    std::ifstream in(log);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    for (std::size_t n = seen; n < lines.size(); ++n) {
        const std::string& line = lines[n];
        const std::size_t at = line.find("Align images: frame ");
        const std::size_t aligned = line.find(") aligned: shift ");
        const std::size_t in_place = line.find(") left in place: match ");
        if (at == std::string::npos || (aligned == std::string::npos && in_place == std::string::npos))
            continue;
        int file = -1;
        logged_motion m;
        std::sscanf(line.c_str() + at, "Align images: frame %d", &file);
        // A frame left where it is has no motion.
        if (aligned != std::string::npos)
            std::sscanf(line.c_str() + aligned, ") aligned: shift %lf, %lf, angle %lf rad, match %lf", &m.shift_x,
                &m.shift_y, &m.angle, &m.match);
        else
            std::sscanf(line.c_str() + in_place, ") left in place: match %lf", &m.match);
        out[file] = m;
    }
    seen = lines.size();
    return out;
}

// How far, at worst over a grid of the base's points that the frame shows (within the middle
// `central` of the width and of the height), the logged motion puts the frame's image of a base
// point from where the frame shows it.
double motion_error(
    const logged_motion& m, const placement& base, const placement& frame, int w, int h, double central = 1.0)
{
    double worst = 0;
    for (int gy = 0; gy <= 16; ++gy)
        for (int gx = 0; gx <= 16; ++gx) {
            const double i = (w - 1) * (0.5 + central * (gx / 16.0 - 0.5));
            const double a = (h - 1) * (0.5 + central * (gy / 16.0 - 0.5));
            const auto [px, py] = nvt_test::canvas_point(base, w, h, i, a);
            const auto [fx, fy] = nvt_test::frame_point(frame, w, h, px, py);
            if (fx < 0 || fy < 0 || fx > w - 1 || fy > h - 1)
                continue;
            const double sx = i * std::cos(m.angle) + a * std::sin(m.angle) + m.shift_x;
            const double sy = -i * std::sin(m.angle) + a * std::cos(m.angle) + m.shift_y;
            worst = std::max(worst, std::hypot(sx - fx, sy - fy));
        }
    return worst;
}

// A crop of the merged picture beside the truth's, enlarged twice (nearest pixel) and brightened so
// that the truth's median in the crop shows as mid grey, as 8-bit sRGB PPM.
void write_crop(
    const fs::path& file, const qel::hdri::_raster& merged, const qel::hdri::_raster& truth, int x0, int y0, int side)
{
    const int w = truth.get_width();
    std::vector<float> greens;
    for (int y = 0; y < side; ++y)
        for (int x = 0; x < side; ++x)
            greens.push_back(truth.data()[(static_cast<std::size_t>(y0 + y) * w + x0 + x) * truth.channels() + 1]);
    std::nth_element(greens.begin(), greens.begin() + static_cast<std::ptrdiff_t>(greens.size() / 2), greens.end());
    const float gain = 0.18f / std::max(greens[greens.size() / 2], 1e-6f);
    std::ofstream out(file, std::ios::binary);
    out << "P6\n" << 2 * (2 * side) + 8 << ' ' << 2 * side << "\n255\n";
    const auto encode = [&](float v) {
        v = std::clamp(v * gain, 0.0f, 1.0f);
        v = v <= 0.0031308f ? 12.92f * v : 1.055f * std::pow(v, 1.0f / 2.4f) - 0.055f;
        return static_cast<char>(static_cast<unsigned char>(std::lround(v * 255)));
    };
    for (int y = 0; y < 2 * side; ++y) {
        for (const qel::hdri::_raster* r : { &merged, &truth }) {
            for (int x = 0; x < 2 * side; ++x) {
                const float* p = r->data() + (static_cast<std::size_t>(y0 + y / 2) * w + x0 + x / 2) * r->channels();
                out << encode(p[0]) << encode(p[1]) << encode(p[2]);
            }
            if (r == &merged)
                for (int x = 0; x < 8; ++x)
                    out << '\xff' << '\xff' << '\xff';
        }
    }
}

// The top-left corner of the side × side block, inside the area every frame covers, where the
// merged picture differs most from the truth (the sum of the log errors of the luminance).
std::pair<int, int> worst_block(
    const qel::hdri::_raster& merged, const qel::hdri::_raster& truth, const std::vector<placement>& frames, int side)
{
    const int w = truth.get_width();
    const int h = truth.get_height();
    std::pair<int, int> best { (w - side) / 2, (h - side) / 2 };
    double most = -1;
    const int step = side / 4;
    for (int y = 0; y + side <= h; y += step)
        for (int x = 0; x + side <= w; x += step) {
            if (!nvt_test::covered(frames, w, h, x, y, 2)
                || !nvt_test::covered(frames, w, h, x + side - 1, y + side - 1, 2)
                || !nvt_test::covered(frames, w, h, x + side - 1, y, 2)
                || !nvt_test::covered(frames, w, h, x, y + side - 1, 2))
                continue;
            double sum = 0;
            for (int j = 0; j < side; j += 2)
                for (int i = 0; i < side; i += 2) {
                    const std::size_t n = static_cast<std::size_t>(y + j) * w + x + i;
                    const float* m = merged.data() + n * merged.channels();
                    const float* t = truth.data() + n * truth.channels();
                    sum += std::fabs(std::log2(std::max(m[1], 1e-7f) / std::max(t[1], 1e-7f)));
                }
            if (sum > most) {
                most = sum;
                best = { x, y };
            }
        }
    return best;
}

// ---- the frame table ----

// The lines the log gained since line `seen`.
std::vector<std::string> new_log_lines(const fs::path& log, std::size_t& seen)
{
    std::ifstream in(log);
    std::vector<std::string> lines;
    std::size_t n = 0;
    for (std::string line; std::getline(in, line); ++n)
        if (n >= seen)
            lines.push_back(line);
    seen = n;
    return lines;
}

// Where --digest writes (null: nowhere).
std::FILE* g_digest = nullptr;

// The digest of the merge just made: an FNV-1a hash of the merged picture's samples, and the
// alignment lines the log gained since line `from`.
void write_digest(const std::string& label, const qel::hdri::_raster& merged, const fs::path& log, std::size_t from)
{
    if (!g_digest)
        return;
    std::uint64_t hash = 1469598103934665603ull;
    const auto* bytes = reinterpret_cast<const unsigned char*>(merged.data());
    const std::size_t count
        = static_cast<std::size_t>(merged.get_width()) * merged.get_height() * merged.channels() * sizeof(float);
    for (std::size_t n = 0; n < count; ++n)
        hash = (hash ^ bytes[n]) * 1099511628211ull;
    std::fprintf(g_digest, "%s\t%016llx\n", label.c_str(), static_cast<unsigned long long>(hash));
    std::ifstream in(log);
    std::size_t n = 0;
    for (std::string line; std::getline(in, line); ++n)
        if (n >= from && line.find("Align images:") != std::string::npos)
            std::fprintf(g_digest, "  %s\n", line.substr(line.find("Align images:")).c_str());
    std::fflush(g_digest);
}

const char* const k_frame_kinds[] = { "patterns", "handheld15", "zoomonly", "spoiled" };

struct table_case {
    std::string kind;
    nvt_test::bracket_spec spec;
};

// The brackets of the frame table of `kinds`; only those whose canvas names one of `canvases`
// (all for none) and whose canvas or name holds `match`.
std::vector<table_case> table_cases(
    const std::vector<std::string>& kinds, const std::vector<std::string>& canvases, const std::string& match)
{
    std::vector<table_case> out;
    const auto add = [&](const std::string& kind, const std::vector<nvt_test::bracket_spec>& specs) {
        if (!wanted(kinds, kind))
            return;
        for (const nvt_test::bracket_spec& s : specs)
            if ((match.empty() || s.label().find(match) != std::string::npos)
                && (canvases.empty() || std::any_of(canvases.begin(), canvases.end(), [&](const std::string& c) {
                       return s.canvas.find(c) != std::string::npos;
                   })))
                out.push_back({ kind, s });
    };
    add("patterns", nvt_test::pattern_cases());
    add("handheld15", nvt_test::hand_held_cases());
    add("zoomonly", nvt_test::zoom_cases());
    add("spoiled", nvt_test::spoiled_cases());
    return out;
}

std::string motion_text(const nvt_test::frame_report& f)
{
    if (!f.aligned())
        return "-";
    char text[96];
    std::snprintf(text, sizeof text, "%.2f,%.2f %.3fdeg", f.logged.motion.shift_x, f.logged.motion.shift_y,
        f.logged.motion.angle * 180 / 3.14159265358979);
    return text;
}

std::string said_text(const nvt_test::frame_report& f)
{
    std::string out;
    if (f.unaligned)
        out = *f.unaligned;
    if (f.told)
        out += (out.empty() ? "" : "; ") + f.told->note;
    return out.empty() ? "-" : out;
}

std::string told_text(const nvt_test::frame_report& f)
{
    if (!f.told)
        return "-";
    const auto figure = [](const std::optional<float>& v) { return v ? nvt_test::fixed(*v) : std::string("?"); };
    std::string out
        = nvt_test::fixed(f.told->pixels) + " / e " + figure(f.told->edges) + " / m " + figure(f.told->middle);
    if (f.told->in_place)
        out += " / in place";
    if (f.told->figures_from_note)
        out += " (words)";
    return out;
}

// How far the motion chosen lays the frame from the nearest shift and turn, against the pattern's
// period.
std::string period_text(int period, const nvt_test::frame_report& f, bool off)
{
    if (period == 0)
        return "-";
    if (!f.aligned())
        return "not aligned";
    return nvt_test::fixed(f.from_nearest) + (off ? (f.named() ? " PERIOD OFF, named" : " PERIOD OFF, silent") : " ok");
}

std::string verdict(const char* test, const std::string& fault)
{
    return std::string(test) + (fault.empty() ? " ok" : " FAIL: " + fault);
}

// One line of the frame table.
void print_frame(const table_case& c, const std::string& name, const nvt_test::bracket_report& r,
    const nvt_test::frame_report& f, double seconds, const std::string& main_verdict, std::map<std::string, int>& fails)
{
    const bool period_off = c.spec.period > 0 && f.aligned() && f.from_nearest >= c.spec.period;
    const std::string told = f.told || f.laid.worst > nvt_test::k_visible_apart ? nvt_test::told_fault(f) : "";
    if (main_verdict.find("FAIL") != std::string::npos)
        ++fails[main_verdict.substr(0, main_verdict.find(' '))];
    if (!told.empty() && c.kind != "zoomonly")
        ++fails["c"];
    std::printf("%s\t%s\t%s\t%d\t%s\t%s\t%s\t%s\t%.1f/%.1f\t%.1f/%.1f\t%.1f\t%s\t%.1f/%.1f\t%.1f/"
                "%.1f\t%.1f\t%.0f%%\t%.2f\t%s\t%s\n",
        c.kind.c_str(), c.spec.canvas.c_str(), name.c_str(), f.file, motion_text(f).c_str(),
        nvt_test::state_text(f).c_str(), said_text(f).c_str(), told_text(f).c_str(), f.laid.edges, f.laid.edges_median,
        f.laid.middle, f.laid.middle_median, f.laid.worst, period_text(c.spec.period, f, period_off).c_str(),
        f.nearest_whole.worst, f.nearest_whole.typical, f.in_place_whole.worst, f.in_place_whole.typical,
        f.nearest.worst, 100 * r.valid_share, seconds, main_verdict.c_str(),
        c.kind == "zoomonly" ? "-" : verdict("c", told).c_str());
    std::fflush(stdout);
}

std::string stem_of(const std::string& text)
{
    std::string stem = text;
    for (char& ch : stem)
        if (!std::isalnum(static_cast<unsigned char>(ch)) && ch != '-' && ch != '.')
            ch = '_';
    return stem;
}

// The frame table over `cases`, the photographs real-<name>.exr in `photos`.
void run_frame_table(const std::vector<table_case>& cases, const fs::path& photos, const fs::path& scratch,
    const fs::path& log, std::size_t& seen, const fs::path& keep, const fs::path& png, std::pair<int, int> crop_at)
{
    std::printf("kind\tcanvas\tcase\tframe\tmotion_given\tstate\tsaid\ttold_px/edges/middle\ttruth_edges_max/med\t"
                "truth_middle_max/med\tlaid_worst\tfrom_nearest_period_check\tnearest_worst/typ\tin_place_worst/typ\t"
                "nearest_worst_valid\tvalid_area\tseconds\tverdict\tverdict_c\n");
    const int w = nvt_test::k_reach_width;
    const int h = nvt_test::k_reach_height;
    std::map<std::string, int> fails;
    std::string canvas;
    std::unique_ptr<nvt_test::bracket_scene> scene;
    for (const table_case& c : cases) {
        if (c.spec.canvas != canvas) {
            scene.reset(); // one canvas in memory at a time
            scene = nvt_test::scene_for(c.spec.canvas, photos, w, h);
            canvas = c.spec.canvas;
        }
        // The bracket, and for a spoiled one the darkest and brightest frames alone.
        std::vector<nvt_test::bracket_spec> brackets = { c.spec };
        if (c.kind == "spoiled")
            brackets.push_back(nvt_test::without_middle(c.spec));
        for (const nvt_test::bracket_spec& b : brackets) {
            const std::vector<placement> at = nvt_test::placements(*scene, b);
            bool fits = true;
            for (const placement& p : at)
                fits = fits && scene->fits(p);
            if (!fits) {
                std::printf(
                    "%s\t%s\t%s\t(does not fit the canvas)\n", c.kind.c_str(), b.canvas.c_str(), b.name.c_str());
                continue;
            }
            new_log_lines(log, seen);
            const std::size_t before = seen;
            std::unique_ptr<qel::hdri::_raster> merged;
            const double seconds = nvt_bench::seconds_of(
                [&] { merged = scene->merge(scratch, at, nvt_test::exposures(b), true, nvt_test::k_camera_bits); });
            write_digest(c.kind + " " + b.canvas + " " + b.name, *merged, log, before);
            const nvt_test::bracket_report r = nvt_test::report_of(*merged, new_log_lines(log, seen), at, w, h);
            const bool alone = b.frames.size() == 2;
            for (const nvt_test::frame_report& f : r.frames) {
                std::string main;
                if (c.kind == "patterns")
                    main = verdict("a", nvt_test::pattern_fault(f, c.spec.period));
                else if (c.kind == "handheld15")
                    main = verdict("b", nvt_test::hand_held_fault(f));
                else if (c.kind == "zoomonly")
                    main = verdict("e", nvt_test::zoom_fault(f));
                else if (alone)
                    main = verdict("alone", nvt_test::aligned_fault(f));
                else if (f.file == 2)
                    main = verdict("d", nvt_test::aligned_fault(f));
                else
                    main = verdict("b", nvt_test::hand_held_fault(f));
                print_frame(c, b.name, r, f, seconds, main, fails);
            }
            const std::string stem = stem_of(b.canvas + "_" + b.name);
            if (!keep.empty()) {
                fs::create_directories(keep);
                for (const int e : nvt_test::exposures(b))
                    fs::copy_file(scratch / ("frame" + std::to_string(e) + ".tif"),
                        keep / (stem + "_" + std::to_string(e) + ".tif"), fs::copy_options::overwrite_existing);
            }
            if (!png.empty()) {
                // The truth: the same frames all where the base is, without alignment.
                const std::vector<placement> same(at.size(), at[0]);
                const auto truth = scene->merge(scratch, same, nvt_test::exposures(b), false, nvt_test::k_camera_bits);
                new_log_lines(log, seen);
                fs::create_directories(png);
                const int side = 200;
                const auto [x0, y0] = crop_at.first >= 0 ? crop_at : worst_block(*merged, *truth, at, side);
                std::printf("# crop %s at %d,%d\n", stem.c_str(), x0, y0);
                write_crop(png / (stem + ".ppm"), *merged, *truth, x0, y0, side);
            }
        }
    }
    std::printf("# %zu brackets; frames failing:", cases.size());
    for (const auto& [test, count] : fails)
        std::printf(" (%s) %d", test.c_str(), count);
    std::printf("\n");
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 2) {
        std::cerr << "usage: alignment_sweep <folder of .exr photographs> [--size full|small|native] [--scenes a,b] "
                     "[--cases sweep,seam,turn,all3,foliage,handheld,apart,patterns,handheld15,zoomonly,spoiled] "
                     "[--match text] [--step n] [--png folder] [--frames folder]\n";
        return 2;
    }
    const fs::path photos = argv[1];
    std::string size = "full";
    std::vector<std::string> scenes = { "interior", "courtyard", "studio", "sunrise" };
    std::vector<std::string> kinds = { "sweep", "seam", "turn", "all3" };
    int step = 20;
    fs::path png;
    fs::path keep;
    std::vector<std::string> bracket;
    std::pair<int, int> crop_at { -1, -1 };
    std::string match;
    bool scenes_given = false;
    for (int n = 2; n + 1 < argc; n += 2) {
        const std::string key = argv[n];
        const std::string value = argv[n + 1];
        if (key == "--size")
            size = value;
        else if (key == "--scenes") {
            scenes = split(value);
            scenes_given = true;
        } else if (key == "--match")
            match = value;
        else if (key == "--cases")
            kinds = split(value);
        else if (key == "--step")
            step = std::max(1, std::atoi(value.c_str()));
        else if (key == "--png")
            png = value;
        else if (key == "--frames")
            keep = value;
        else if (key == "--bracket")
            bracket = split(value);
        else if (key == "--digest")
            g_digest = std::fopen(value.c_str(), "w");
        else if (key == "--crop")
            std::sscanf(value.c_str(), "%d,%d", &crop_at.first, &crop_at.second);
    }

    nvt_bench::scratch_folder folder("ALIGNMENT_SWEEP_DIR", "alignment-sweep");
    const fs::path log = folder.path() / "core.log";
    setenv("NVT_LOG_FILE", log.c_str(), 1);
    setenv("NVT_OPENCL", "disabled", 0);
    qel::start_core();
    std::size_t seen = 0;

    if (!bracket.empty()) {
        // A real bracket: the motions the merge gave its frames, and the frames it names.
        std::list<std::wstring> files;
        for (const std::string& file : bracket)
            files.push_back(fs::path(file).wstring());
        std::unique_ptr<qel::hdri::_raster> merged;
        const double seconds = nvt_bench::seconds_of([&] {
            merged = qel::hdri::merge(
                files, {}, qel::hdri::_merge_options {}.set_raw_camwb(true), qel::dummy_task_controller);
        });
        for (const auto& [file, m] : logged_motions(log, seen))
            std::printf("frame %d aligned: shift %.3f, %.3f, angle %.5f degrees, match %.3f\n", file, m.shift_x,
                m.shift_y, m.angle * 180 / 3.14159265358979, m.match);
        for (const auto& [file, reason] : nvt_test::unaligned_frames(*merged))
            std::printf("frame %d left unaligned: %s\n", file, reason.c_str());
        std::printf("valid area %d,%d - %d,%d of %d x %d; %.2f s\n", int_tag(*merged, qel::hdri::bbox_left_tag_name()),
            int_tag(*merged, qel::hdri::bbox_top_tag_name()), int_tag(*merged, qel::hdri::bbox_right_tag_name()),
            int_tag(*merged, qel::hdri::bbox_bottom_tag_name()), merged->get_width(), merged->get_height(), seconds);
        qel::stop_core();
        return 0;
    }

    std::vector<std::string> frame_kinds;
    for (const char* kind : k_frame_kinds)
        if (wanted(kinds, kind))
            frame_kinds.push_back(kind);
    if (!frame_kinds.empty()) {
        run_frame_table(table_cases(frame_kinds, scenes_given ? scenes : std::vector<std::string> {}, match), photos,
            folder.path(), log, seen, keep, png, crop_at);
        if (frame_kinds.size() == kinds.size()) {
            qel::stop_core();
            return 0;
        }
    }

    std::printf("scene\tcase\tdarkest\tmiddle\tbrightest\tp95\tshadow_tiles\tshadow_med\tshadow_p90\tmid_tiles\t"
                "mid_med\tmid_p90\tmotion_err_middle\tmotion_err_brightest\tnamed\tbbox\tseconds\tverdict\t"
                "p95_central\tp95_central_nearest\tp95_central_nearest_central\tcentre_err_middle\tcentre_err_"
                "brightest\tcentral_tiles\t"
                "central_shift_med\twarned\n");
    int off = 0;
    int named_cases = 0;
    int total = 0;
    for (const std::string& name : scenes) {
        // "studio.exr", or as the test data names it, "real-studio.exr".
        const fs::path photo
            = fs::exists(photos / (name + ".exr")) ? photos / (name + ".exr") : photos / ("real-" + name + ".exr");
        const nvt_test::bracket_scene scene(photo,
            size == "native"      ? 1.0
                : size == "small" ? 2.5
                                  : 5.0,
            size == "native"      ? 960
                : size == "small" ? 1024
                                  : 3000,
            size == "native"      ? 480
                : size == "small" ? 640
                                  : 2000);
        // Truths by the base's place.
        std::map<std::pair<double, double>, std::unique_ptr<qel::hdri::_raster>> truths;
        for (const bracket_case& c : cases_of(name, kinds, step)) {
            placement at[3];
            // The frames as a shift and turn nearest each hand-held view would lay them.
            // The frames as the shift and turn nearest each hand-held view over the whole frame, and
            // over its central part, would lay them.
            placement nearest[3];
            placement nearest_central[3];
            bool hand_held = false;
            for (int n = 0; n < 3; ++n) {
                at[n] = scene.centred(c.moves[n]);
                nearest[n] = at[n];
                nearest_central[n] = at[n];
                if (c.turns[n]) {
                    hand_held = true;
                    const nvt_test::homography view = nvt_test::turned_view(*c.turns[n], 2.0 / 3.0 * scene.width());
                    at[n].view = view;
                    nearest[n].view
                        = view.after(nvt_test::nearest_shift_and_turn(view, scene.width(), scene.height()).inverse());
                    nearest_central[n].view = view.after(
                        nvt_test::nearest_shift_and_turn(view, scene.width(), scene.height(), 0.5).inverse());
                }
            }
            if (!scene.fits(at[0]) || !scene.fits(at[1]) || !scene.fits(at[2])) {
                std::printf("%s\t%s\t(does not fit the canvas)\n", name.c_str(), c.name.c_str());
                continue;
            }
            auto& truth = truths[{ at[0].left, at[0].top }];
            if (!truth) {
                const placement same[3] = { at[0], at[0], at[0] };
                truth = scene.merge(folder.path(), same, false);
            }
            logged_motions(log, seen);
            const std::size_t before = seen;
            std::unique_ptr<qel::hdri::_raster> merged;
            const double seconds = nvt_bench::seconds_of([&] { merged = scene.merge(folder.path(), at, !c.apart); });
            write_digest(name + " " + c.name, *merged, log, before);
            if (!keep.empty()) {
                fs::create_directories(keep);
                std::string stem = name + "_" + c.name;
                std::replace(stem.begin(), stem.end(), ' ', '_');
                std::replace(stem.begin(), stem.end(), '=', '_');
                for (int n = 0; n < 3; ++n)
                    fs::copy_file(folder.path() / ("frame" + std::to_string(n) + ".tif"),
                        keep / (stem + "_" + std::to_string(n) + ".tif"), fs::copy_options::overwrite_existing);
            }
            const nvt_test::merge_measure m = nvt_test::measure(*merged, *truth, { at[0], at[1], at[2] });
            const std::map<int, logged_motion> motions = logged_motions(log, seen);
            double err[3] = { 0, -1, -1 };
            double centre_err[3] = { 0, -1, -1 };
            for (const auto& [file, motion] : motions)
                if (file == 1 || file == 2) {
                    err[file] = motion_error(motion, at[0], at[file], scene.width(), scene.height());
                    centre_err[file] = motion_error(motion, at[0], at[file], scene.width(), scene.height(), 0.5);
                }
            // The central half (half the width and half the height): the merged picture, and the
            // frames merged where the shift and turn nearest their views put them.
            const nvt_test::merge_measure central = nvt_test::measure(*merged, *truth, { at[0], at[1], at[2] }, 0.5);
            double nearest_p95 = -1;
            double nearest_central_p95 = -1;
            if (hand_held) {
                const auto laid = scene.merge(folder.path(), nearest, false);
                nearest_p95 = nvt_test::measure(*laid, *truth, { nearest[0], nearest[1], nearest[2] }, 0.5).p95;
                const auto laid_central = scene.merge(folder.path(), nearest_central, false);
                nearest_central_p95 = nvt_test::measure(
                    *laid_central, *truth, { nearest_central[0], nearest_central[1], nearest_central[2] }, 0.5)
                                          .p95;
                logged_motions(log, seen);
            }
            std::string warned;
            for (const nvt_test::inexact_frame& f : nvt_test::inexact_frames(*merged))
                warned += (warned.empty() ? "" : "; ") + std::to_string(f.file) + ": " + f.note;
            std::string named;
            bool frame_named[3] = {};
            for (const auto& [file, reason] : nvt_test::unaligned_frames(*merged)) {
                if (file >= 0 && file < 3)
                    frame_named[file] = true;
                named += (named.empty() ? "" : "; ") + std::to_string(file) + ": " + reason;
            }
            // A frame is off when the motion it was given lies more than half a pixel from its
            // true one somewhere, and the result does not name it.
            bool frame_off = false;
            // No shift and turn lays a hand-held frame onto the base everywhere: it is off when the
            // middle of the merged picture is further from the truth than the frames laid by the
            // shift and turn nearest their views give.
            for (int n = 1; n < 3; ++n)
                frame_off
                    = frame_off || (!frame_named[n] && !c.turns[n] && !c.apart && !(err[n] >= 0 && err[n] <= 0.5));
            if (hand_held)
                frame_off = frame_off || !(central.p95 <= 1.1 * std::min(nearest_p95, nearest_central_p95) + 0.005);
            const char* verdict = frame_off ? "OFF" : named.empty() ? "ok" : "NAMED";
            off += frame_off;
            named_cases += !named.empty();
            ++total;
            const auto move = [](const placement& p) {
                char text[64];
                std::snprintf(
                    text, sizeof text, p.degrees != 0 ? "%+.0f,%+.0f@%g" : "%+.0f,%+.0f", p.left, p.top, p.degrees);
                return std::string(text);
            };
            std::printf(
                "%s\t%s\t%s\t%s\t%s\t%.3f\t%d\t%.2f\t%.2f\t%d\t%.2f\t%.2f\t%.2f\t%.2f\t%s\t%d,%d,%d,%d\t%.2f\t%s\t"
                "%.3f\t%.3f\t%.3f\t%.2f\t%.2f\t%d\t%.2f\t%s\n",
                name.c_str(), c.name.c_str(), move(c.moves[0]).c_str(), move(c.moves[1]).c_str(),
                move(c.moves[2]).c_str(), m.p95, m.shadows.tiles, m.shadows.median, m.shadows.high,
                m.middle_tones.tiles, m.middle_tones.median, m.middle_tones.high, err[1], err[2],
                named.empty() ? "-" : named.c_str(), int_tag(*merged, qel::hdri::bbox_left_tag_name()),
                int_tag(*merged, qel::hdri::bbox_top_tag_name()), int_tag(*merged, qel::hdri::bbox_right_tag_name()),
                int_tag(*merged, qel::hdri::bbox_bottom_tag_name()), seconds, verdict, central.p95, nearest_p95,
                nearest_central_p95, centre_err[1], centre_err[2], central.all.tiles, central.all.median,
                warned.empty() ? "-" : warned.c_str());
            std::fflush(stdout);
            if (!png.empty()) {
                fs::create_directories(png);
                std::string stem = name + "_" + c.name;
                std::replace(stem.begin(), stem.end(), ' ', '_');
                std::replace(stem.begin(), stem.end(), '=', '_');
                const int side = std::min(200, scene.height() / 4);
                const auto [x0, y0]
                    = crop_at.first >= 0 ? crop_at : worst_block(*merged, *truth, { at[0], at[1], at[2] }, side);
                std::printf("# crop %s at %d,%d\n", stem.c_str(), x0, y0);
                write_crop(png / (stem + ".ppm"), *merged, *truth, x0, y0, side);
            }
        }
    }
    qel::stop_core();
    std::printf("# %d cases: %d with a frame off and not named, %d naming a frame as left unaligned\n", total, off,
        named_cases);
    return 0;
}
