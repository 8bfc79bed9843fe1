#pragma once
// The brackets on which the merge's alignment is judged at 3000 × 2000, shared by the alignment
// tests of the release tree and the alignment sweep of bench/ (whose tables run all of them; the
// tests a few of each kind):
// - repeated patterns (support/pattern_scene.h): a facade of identical windows, a fence, tiles,
//   each filling the frame or pasted over the middle 60 % of a real photograph, still and with a
//   camera held by hand turned 0.1 to 0.3 degrees about each axis and zoomed 0.2 to 0.3 %;
// - hand-held brackets of the project's real photographs, turned up to 1.5 degrees about each
//   axis and zoomed up to 1 %, the middle frame, the brightest or both;
// - zoom alone, 0.6 to 1 %, which no shift and turn helps;
// - brackets whose middle frame no shift and turn lays onto the base (a firm hand-held move) and
//   whose brightest frame, merged with the base alone, is aligned: the middle frame merged
//   inexactly must not keep the brightest from its motion.
// The photographs (tests/data/hdr/real-<name>.exr) are enlarged 5 times; the frames are cut from
// the middle of the canvas, the darkest (the merge's base) where it is, and written as 8-bit
// sRGB-encoded TIFFs, -2, 0 and +2 EV; the lens's focal length is two thirds of the frame's width.

#include "support/bracket_truth.h"
#include "support/camera_turn.h"
#include "support/pattern_scene.h"

#include <cctype>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace nvt_test {

inline constexpr int k_reach_width = 3000;
inline constexpr int k_reach_height = 2000;
inline constexpr double k_photo_scale = 5.0;
/// The frames are written as a camera writes them: 8 bits a channel, sRGB-encoded, each channel
/// clipped at white. The shadows of the darkest frame and the highlights of the brightest keep
/// only the steps (and the clipping) a real bracket has.
inline constexpr int k_camera_bits = 8;
/// Room around the frame on a canvas of a pattern alone.
inline constexpr int k_pattern_margin = 400;

/// One frame of a bracket: its exposure (0 the darkest, -2 EV; 1 the middle; 2 the brightest,
/// +2 EV), its place from the middle of the canvas and the camera's turn, if any.
struct frame_spec {
    int exposure = 0;
    placement move {};
    std::optional<camera_turn> turn {};
};

/// A bracket: the canvas it is cut from ("studio": the photograph; "facade": the pattern alone;
/// "facade on city": the pattern pasted onto the photograph), its frames (the base first) and, for
/// a pattern, its shorter period.
struct bracket_spec {
    std::string canvas;
    std::string name;
    std::vector<frame_spec> frames;
    int period = 0;

    std::string label() const { return canvas + ", " + name; }
};

/// The canvas a bracket is cut from, frames of width × height; `photos` holds real-<name>.exr.
inline std::unique_ptr<bracket_scene> scene_for(
    const std::string& canvas, const std::filesystem::path& photos, int width, int height)
{
    const auto photo = [&](const std::string& name) {
        return bracket_scene::enlarged_photo(photos / ("real-" + name + ".exr"), k_photo_scale);
    };
    for (const pattern p : { pattern::facade, pattern::fence, pattern::tiles }) {
        const std::string kind = name_of(p);
        if (canvas == kind)
            return std::make_unique<bracket_scene>(
                pattern_canvas(p, width + 2 * k_pattern_margin, height + 2 * k_pattern_margin), width, height);
        if (canvas.rfind(kind + " on ", 0) == 0) {
            auto on = photo(canvas.substr(kind.size() + 4));
            // The middle 60 % of a frame in the middle of the canvas.
            const int left = (on->get_width() - width) / 2 + width / 5;
            const int top = (on->get_height() - height) / 2 + height / 5;
            paste_pattern(*on, p, left, top, width * 3 / 5, height * 3 / 5);
            return std::make_unique<bracket_scene>(std::move(on), width, height);
        }
    }
    return std::make_unique<bracket_scene>(photo(canvas), width, height);
}

/// The frames' places on the scene's canvas.
inline std::vector<placement> placements(const bracket_scene& scene, const bracket_spec& spec)
{
    std::vector<placement> at;
    for (const frame_spec& f : spec.frames) {
        placement p = scene.centred(f.move);
        if (f.turn)
            p.view = turned_view(*f.turn, 2.0 / 3.0 * scene.width());
        at.push_back(p);
    }
    return at;
}

inline std::vector<int> exposures(const bracket_spec& spec)
{
    std::vector<int> out;
    for (const frame_spec& f : spec.frames)
        out.push_back(f.exposure);
    return out;
}

/// A test's name from a case's label: its letters and digits, anything else between them as one "_".
inline std::string test_name_of(const std::string& label)
{
    std::string out;
    for (const char c : label) {
        if (std::isalnum(static_cast<unsigned char>(c)))
            out += c;
        else if (!out.empty() && out.back() != '_')
            out += '_';
    }
    while (!out.empty() && out.back() == '_')
        out.pop_back();
    return out;
}

namespace cases_detail {

inline bracket_spec three(std::string canvas, std::string name, std::optional<camera_turn> middle,
    std::optional<camera_turn> brightest, int period = 0)
{
    return { std::move(canvas), std::move(name), { { 0 }, { 1, {}, middle }, { 2, {}, brightest } }, period };
}

} // namespace cases_detail

/// The photographs of the hand-held tables.
inline const std::vector<std::string>& hand_held_photos()
{
    static const std::vector<std::string> names = { "courtyard", "interior", "studio", "sunrise", "city" };
    return names;
}

/// Repeated patterns: for each pattern alone and pasted onto a photograph, still, and three camera
/// moves of 0.1 to 0.3 degrees and 0.2 to 0.3 % (degrees about the horizontal, the vertical and the
/// optical axis, then the zoom).
inline std::vector<bracket_spec> pattern_cases()
{
    const std::pair<pattern, const char*> kinds[]
        = { { pattern::facade, "city" }, { pattern::fence, "courtyard" }, { pattern::tiles, "interior" } };
    struct move {
        const char* name;
        std::optional<camera_turn> middle;
        std::optional<camera_turn> brightest;
    };
    const move moves[] = {
        { "still", std::nullopt, std::nullopt },
        { "turned 1", camera_turn { 0.1, -0.2, 0.15, 0.002 }, camera_turn { -0.2, 0.3, -0.1, 0.003 } },
        { "turned 2", camera_turn { -0.3, 0.1, -0.2, -0.0025 }, camera_turn { 0.25, -0.15, 0.3, 0.002 } },
        { "turned 3", std::nullopt, camera_turn { 0.3, 0.3, -0.3, 0.003 } },
    };
    std::vector<bracket_spec> out;
    for (const auto& [p, photo] : kinds)
        for (const std::string& canvas : { name_of(p), name_of(p) + " on " + photo })
            for (const move& m : moves)
                out.push_back(cases_detail::three(canvas, m.name, m.middle, m.brightest, period_of(p).shorter()));
    return out;
}

/// A camera held by hand, up to 1.5 degrees about each axis and 1 % zoom: six mixes on each
/// photograph.
inline std::vector<bracket_spec> hand_held_cases()
{
    struct mix {
        const char* name;
        std::optional<camera_turn> middle;
        std::optional<camera_turn> brightest;
    };
    const mix mixes[] = {
        { "brightest -1.0,1.4,0.3 0.6%", std::nullopt, camera_turn { -1.0, 1.4, 0.3, 0.006 } },
        { "middle 1.2,-0.8,-1.0 -0.8%", camera_turn { 1.2, -0.8, -1.0, -0.008 }, std::nullopt },
        { "both, brightest 1.5 deg 1%", camera_turn { 0.5, 0.9, -0.4, 0.004 }, camera_turn { -1.5, -1.2, 1.5, 0.01 } },
        { "both, middle 1.5 deg -1%", camera_turn { -1.5, 1.5, 0.8, -0.01 }, camera_turn { 1.0, -0.5, -1.5, 0.007 } },
        { "brightest 1.5,1.5,-1.5 -1%", std::nullopt, camera_turn { 1.5, 1.5, -1.5, -0.01 } },
        { "both, pan 1.5 deg", camera_turn { -0.3, -1.5, 0.2, 0.002 }, camera_turn { 0.8, 0.2, 1.0, 0.005 } },
    };
    std::vector<bracket_spec> out;
    for (const std::string& photo : hand_held_photos())
        for (const mix& m : mixes)
            out.push_back(cases_detail::three(photo, m.name, m.middle, m.brightest));
    return out;
}

/// Zoom alone, 0.6 to 1 %: two brackets on each photograph.
inline std::vector<bracket_spec> zoom_cases()
{
    std::vector<bracket_spec> out;
    for (const std::string& photo : hand_held_photos()) {
        out.push_back(cases_detail::three(
            photo, "middle 0.6%, brightest -0.8%", camera_turn { 0, 0, 0, 0.006 }, camera_turn { 0, 0, 0, -0.008 }));
        out.push_back(cases_detail::three(photo, "brightest 1%", std::nullopt, camera_turn { 0, 0, 0, 0.01 }));
    }
    return out;
}

/// A middle frame that no shift and turn lays onto the base (a firm hand-held move), and a
/// brightest frame that a shift and turn does: three brackets on each photograph.
inline std::vector<bracket_spec> spoiled_cases()
{
    struct mix {
        const char* name;
        camera_turn middle;
        frame_spec brightest;
    };
    const mix mixes[] = {
        { "middle 1.0,-1.2,0.8 0.8%, brightest moved 25,-15", { 1.0, -1.2, 0.8, 0.008 }, { 2, { 25, -15 } } },
        { "middle -1.2,1.0,-1.0 -0.8%, brightest 0.3 deg 0.3%", { -1.2, 1.0, -1.0, -0.008 },
            { 2, {}, camera_turn { 0.3, -0.4, 0.3, 0.003 } } },
        { "middle 1.5,1.5,1.0 1%, brightest moved -40,30 turned 1 deg", { 1.5, 1.5, 1.0, 0.01 },
            { 2, { -40, 30, 1.0 } } },
    };
    std::vector<bracket_spec> out;
    for (const std::string& photo : hand_held_photos())
        for (const mix& m : mixes)
            out.push_back({ photo, m.name, { { 0 }, { 1, {}, m.middle }, m.brightest } });
    return out;
}

/// The darkest and the brightest frame of a bracket alone.
inline bracket_spec without_middle(const bracket_spec& spec)
{
    bracket_spec out = spec;
    out.name += " (darkest and brightest alone)";
    out.frames = { spec.frames.front(), spec.frames.back() };
    return out;
}

} // namespace nvt_test
