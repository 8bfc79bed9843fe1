// The choice of the camera's field on made-up displacement maps (synthetic_maps.h), judged against
// the camera each map was made from: a table of the scenes that tell a subject from the scene, and a
// seeded sweep over cameras, subjects, plain parts, textures and noise.
//
// A map passes when the field that enough places agree on follows the camera within half a pixel
// over the scene's cells (or within what the scene's own places can tell, when their noise carried
// over the frame leaves more), or when the frame is refused where the scene holds too few places
// to tell its camera.
//
// NVT_MAP_SEED=n runs the sweep's map n alone and prints it; NVT_MAP_COUNT=n sweeps n maps.
// NVT_MAP_REPORT=DIR writes a line for each map (sweep and table) to files in DIR; NVT_MAP_BEFORE=DIR
// compares each map with what another build wrote there: a map that passed there must pass here,
// and its field may not lie further from the truth by more than a tenth of a pixel.

#include "core/hdri/align/camera_field_failing_seeds.h"
#include "core/hdri/align/synthetic_maps.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iomanip>
#include <iostream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

using namespace nvt_test::maps;

std::string fixed(double v, int digits = 2)
{
    std::ostringstream s;
    s << std::fixed << std::setprecision(digits) << v;
    return s.str();
}

std::string judgement_line(const judgement& j)
{
    std::ostringstream s;
    s << (j.pass ? "pass" : j.fault()) << ": "
      << (j.agreed          ? "agreed"
                 : j.fitted ? "refused (a field fitted, too few places agree)"
                            : "refused (no field fitted)")
      << ", " << j.consistent << " places consistent standing for " << fixed(100 * j.share, 0)
      << " %, scene field off by " << fixed(j.error) << " px (bar " << fixed(j.bar()) << ", its places tell it to "
      << fixed(j.best) << "); the scene holds " << j.scene_places << " places standing for "
      << fixed(100 * j.scene_share, 0) << " %";
    if (j.on_subject >= 0)
        s << "; the field follows subject " << j.on_subject + 1;
    return s.str();
}

// ---------------------------------------------------------------------------------------------------
// Map by map against another build.

// The directory named by environment variable `name`, or empty.
std::string env_dir(const char* name)
{
    const char* v = std::getenv(name);
    return v && *v ? std::string(v) : std::string();
}

// What a build made of one map, as its report holds it.
struct earlier_result {
    bool pass = false;
    bool agreed = false;
    double error = 0;
};

// The results of a report written by another build (its first column the map's key), by key; none
// when there is no such report.
std::map<std::string, earlier_result> read_report(const std::string& file)
{
    std::map<std::string, earlier_result> out;
    std::ifstream in(file);
    std::string line;
    std::vector<std::string> header;
    while (std::getline(in, line)) {
        std::vector<std::string> cells;
        std::istringstream fields(line);
        for (std::string cell; std::getline(fields, cell, '\t');)
            cells.push_back(cell);
        if (header.empty()) {
            header = cells;
            continue;
        }
        const auto at = [&](const std::string& name) {
            const auto k = std::find(header.begin(), header.end(), name);
            return k != header.end() && static_cast<std::size_t>(k - header.begin()) < cells.size()
                ? cells[static_cast<std::size_t>(k - header.begin())]
                : std::string();
        };
        out[cells.at(0)] = { at("verdict") == "pass", at("agreed") == "1", std::atof(at("error").c_str()) };
    }
    return out;
}

// How much further from the truth a map's field may lie than another build laid it, pixels.
constexpr double k_worse_by = 0.1;

// Checks `j` against what another build made of the same map (`before`, when it holds `key`): what
// passed there passes here, no further from the truth by more than k_worse_by. Counts the maps that
// got better and worse.
void compare_with_before(const std::map<std::string, earlier_result>& before, const std::string& key,
    const judgement& j, const std::string& what, int& better, int& worse)
{
    const auto it = before.find(key);
    if (it == before.end())
        return;
    const earlier_result& b = it->second;
    if (b.pass && !j.pass) {
        ++worse;
        ADD_FAILURE() << what << " passed in the build before and fails now: " << judgement_line(j);
        return;
    }
    if (b.pass && b.agreed && j.agreed && j.error > b.error + k_worse_by) {
        ++worse;
        ADD_FAILURE() << what << " lies " << fixed(j.error - b.error) << " px further from the truth than in the build "
                      << "before (" << fixed(b.error) << " px): " << judgement_line(j);
        return;
    }
    if (!b.pass && j.pass)
        ++better;
}

// ---------------------------------------------------------------------------------------------------
// The table.

// A camera held by hand: turned a little about each axis and zoomed 0.4 %, then shifted (12, −7).
map_plan hand_held(unsigned seed = 1)
{
    map_plan s;
    s.turn = { 0.3, -0.4, 0.3, 0.004 };
    s.tx = 12;
    s.ty = -7;
    s.texture = 0.6;
    s.noise = 0.15;
    s.ambiguous = 0.03;
    s.lost = 0.01;
    s.wrong = 0.01;
    s.seed = seed;
    return s;
}

struct table_row {
    std::string name;
    map_plan plan;
};

// A box of `share` of the frame centred on (cx, cy), `aspect` its width over its height in shares
// of the frame's.
box centred(double share, double cx, double cy, double aspect = 1.0)
{
    const double w = std::sqrt(share * aspect);
    const double h = share / w;
    return { cx - w / 2, cy - h / 2, cx + w / 2, cy + h / 2 };
}

std::vector<table_row> table_rows()
{
    std::vector<table_row> rows;
    // Each row's own draws come from its name, so that a row stays the same map when rows are added.
    const auto add = [&](std::string name, map_plan s) {
        unsigned hash = 2166136261u;
        for (const char c : name)
            hash = (hash ^ static_cast<unsigned char>(c)) * 16777619u;
        s.seed = hash;
        rows.push_back({ std::move(name), std::move(s) });
    };
    // A band of the scene's own content along each edge, moved 150 px.
    const char* edges[] = { "left", "right", "top", "bottom" };
    for (int edge = 0; edge < 4; ++edge)
        for (const double share : { 0.30, 0.40, 0.45 }) {
            map_plan s = hand_held();
            s.subjects.push_back({ placed_box(share, 0, edge, 1, 0, 0), 120, -90, s.texture });
            add(std::string("band ") + edges[edge] + " " + fixed(100 * share, 0) + "%", s);
        }
    // Bands twice as textured as the scene around them.
    for (const auto& [edge, share] :
        { std::pair { 0, 0.40 }, std::pair { 0, 0.45 }, std::pair { 3, 0.40 }, std::pair { 3, 0.45 } }) {
        map_plan s = hand_held();
        s.texture = 0.4;
        s.subjects.push_back({ placed_box(share, 0, edge, 1, 0, 0), 120, -90, 0.8 });
        add(std::string("band ") + edges[edge] + " " + fixed(100 * share, 0) + "% twice as textured", s);
    }
    // A subject in each corner.
    const char* corners[] = { "top left", "top right", "bottom left", "bottom right" };
    for (int corner = 0; corner < 4; ++corner) {
        map_plan s = hand_held();
        s.subjects.push_back({ placed_box(0.30, 1, corner, 1.5, 0, 0), -90, 120, s.texture });
        add(std::string("corner ") + corners[corner] + " 30%", s);
    }
    // A centred subject on a plainer scene.
    for (const double share : { 0.50, 0.55 }) {
        map_plan s = hand_held();
        s.texture = 0.3;
        s.subjects.push_back({ centred(share, 0.5, 0.5, 1.5), 150, 40, 0.85 });
        add("centred " + fixed(100 * share, 0) + "% on a plainer scene", s);
    }
    // Two subjects: one along the left edge, one in the bottom right corner; and two inside.
    {
        map_plan s = hand_held();
        s.subjects.push_back({ placed_box(0.22, 0, 0, 1, 0, 0), 150, 0, s.texture });
        s.subjects.push_back({ placed_box(0.20, 1, 3, 1.5, 0, 0), -60, 80, s.texture });
        add("two subjects, left band and corner", s);
    }
    {
        map_plan s = hand_held();
        s.subjects.push_back({ centred(0.22, 0.3, 0.45, 0.8), 90, 20, 0.9 });
        s.subjects.push_back({ centred(0.22, 0.72, 0.55, 0.8), -90, -20, 0.9 });
        add("two textured subjects moving apart", s);
    }
    // A textured subject on a plain sky over the upper 60 % of the frame, the scene below it.
    for (const double share : { 0.20, 0.30, 0.40 }) {
        map_plan s = hand_held();
        s.plains.push_back({ { 0, 0, 1, 0.6 }, false });
        const double w = std::sqrt(share * 1.5);
        const double h = share / w;
        s.subjects.push_back({ { 0.5 - w / 2, 0.04, 0.5 + w / 2, 0.04 + h }, 104, -150, 0.95 });
        s.texture = 0.4;
        add("textured subject " + fixed(100 * share, 0) + "% on a plain sky", s);
    }
    {
        map_plan s = hand_held();
        s.plains.push_back({ { 0, 0, 1, 0.6 }, false });
        s.subjects.push_back({ { 0.35, 0, 0.75, 0.5 }, -150, 60, 0.95 });
        s.texture = 0.4;
        add("textured subject 20% hanging from the top into a plain sky", s);
    }
    // A band of the scene along the bottom, moved, under a plain sky: the scene's detail is the
    // strip between them.
    for (const double band : { 0.30, 0.40 }) {
        map_plan s = hand_held();
        s.plains.push_back({ { 0, 0, 1, 0.45 }, false });
        s.subjects.push_back({ placed_box(band, 0, 3, 1, 0, 0), 150, 20, s.texture });
        add("bottom band " + fixed(100 * band, 0) + "% under a sky", s);
    }
    // The lower 60–70 % of the scene stirs (leaves, water) up to 4 px about where the camera puts it.
    for (const double share : { 0.60, 0.65, 0.70 }) {
        map_plan s = hand_held();
        s.stirs.push_back({ { 0, 1 - share, 1, 1 }, 4.0 });
        add("stirring " + fixed(100 * share, 0) + "%", s);
    }
    // A camera on a tripod, a subject moving.
    {
        map_plan s = hand_held();
        s.turn = {};
        s.tx = s.ty = 0;
        s.subjects.push_back({ placed_box(0.30, 1, 0, 1.5, 0, 0), 40, 25, s.texture });
        add("still camera, subject in a corner", s);
    }
    {
        map_plan s = hand_held();
        s.turn = {};
        s.tx = s.ty = 0;
        s.subjects.push_back({ placed_box(0.40, 0, 0, 1, 0, 0), 150, 0, s.texture });
        add("still camera, band left 40%", s);
    }
    {
        map_plan s = hand_held();
        s.turn = {};
        s.tx = s.ty = 0;
        s.texture = 0.4;
        s.subjects.push_back({ placed_box(0.45, 0, 0, 1, 0, 0), 150, 0, 0.8 });
        add("still camera, band left 45% twice as textured", s);
    }
    {
        map_plan s = hand_held();
        s.turn = {};
        s.tx = s.ty = 0;
        s.subjects.push_back({ centred(0.25, 0.5, 0.55, 1.2), 6, -3, 0.8 });
        add("still camera, subject inside moved 7 px", s);
    }
    return rows;
}

// The rows today's choice gets wrong; each is checked once it is mended (taken off this list).
const std::set<std::string> k_rows_failing_today = {
    "band bottom 45% twice as textured",
    "textured subject 20% on a plain sky",
    "textured subject 30% on a plain sky",
    "bottom band 30% under a sky",
    "bottom band 40% under a sky",
    "stirring 60%",
    "stirring 65%",
    "stirring 70%",
};

// Each row is made this many times, each time with its own draws (which cells are measured, the
// noise): a row passes only when every one of them does.
constexpr unsigned k_draws_per_row = 5;

TEST(CameraFieldChoice, TableOfScenes)
{
    std::ostringstream table;
    table << "\n"
          << std::left << std::setw(62) << "row" << std::setw(8) << "passed" << std::setw(10) << "worst px"
          << std::setw(9) << "bar" << std::setw(24) << "faults" << std::setw(14) << "scene places"
          << "ms each\n";
    const std::string report_dir = env_dir("NVT_MAP_REPORT");
    std::ofstream report;
    if (!report_dir.empty()) {
        report.open(report_dir + "/camera_field_table.tsv");
        report << "row\tagreed\terror\tbar\tverdict\n";
    }
    const std::string before_dir = env_dir("NVT_MAP_BEFORE");
    const auto before = before_dir.empty() ? std::map<std::string, earlier_result> {}
                                           : read_report(before_dir + "/camera_field_table.tsv");
    int better = 0;
    int worse = 0;
    for (const table_row& row : table_rows()) {
        int passed = 0;
        double worst = 0;
        double bar = INFINITY;
        double ms = 0;
        int least_places = INT_MAX;
        std::string faults;
        std::vector<std::string> failures;
        for (unsigned draw = 0; draw < k_draws_per_row; ++draw) {
            map_plan plan = row.plan;
            plan.seed += draw;
            const synthetic_map m = make_map(plan);
            ASSERT_TRUE(scene_holds_the_border(m)) << row.name << ": the scene holds more of the border";
            const auto start = std::chrono::steady_clock::now();
            const judgement j = judged(m);
            ms += std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
            worst = std::max(worst, j.error);
            bar = std::min(bar, j.bar());
            least_places = std::min(least_places, j.scene_places);
            // Every row gives the scene enough places to tell its camera: none of them may be refused.
            EXPECT_FALSE(j.scene_short) << row.name << ": " << judgement_line(j);
            const std::string key = row.name + " #" + std::to_string(draw);
            if (report.is_open())
                report << key << "\t" << j.agreed << "\t" << fixed(j.error, 3) << "\t" << fixed(j.bar(), 3) << "\t"
                       << (j.pass ? "pass" : j.fault()) << "\n";
            compare_with_before(before, key, j, key, better, worse);
            if (j.pass) {
                ++passed;
                continue;
            }
            if (faults.find(j.fault()) == std::string::npos)
                faults += (faults.empty() ? "" : ", ") + j.fault();
            failures.push_back("draw " + std::to_string(draw) + ": " + judgement_line(j) + "\n  " + described(m));
        }
        table << std::setw(62) << row.name << std::setw(8)
              << (std::to_string(passed) + "/" + std::to_string(k_draws_per_row)) << std::setw(10) << fixed(worst)
              << std::setw(9) << fixed(bar) << std::setw(24) << faults << std::setw(14) << least_places
              << fixed(ms / k_draws_per_row, 1) << "\n";
        if (k_rows_failing_today.count(row.name)) {
            if (failures.empty())
                std::cout << "now passes (take it off the list of rows failing today): " << row.name << "\n";
            continue;
        }
        for (const std::string& f : failures)
            ADD_FAILURE() << row.name << ", " << f;
    }
    std::cout << table.str();
    if (!before.empty())
        std::cout << "against the build before: " << better << " maps mended, " << worse << " worse\n";
}

// ---------------------------------------------------------------------------------------------------
// The sweep.

// How many maps the sweep makes, in how many parts (run side by side by the test runner).
constexpr int k_sweep_maps = 5000;
constexpr int k_sweep_parts = 10;

// The maps today's choice gets wrong (camera_field_failing_seeds.h).
const std::set<int> k_failing_today(k_seeds_failing_today.begin(), k_seeds_failing_today.end());

int env_int(const char* name, int otherwise)
{
    const char* v = std::getenv(name);
    return v && *v ? std::atoi(v) : otherwise;
}

// Where a subject lies: along a whole edge (a band), in a corner, touching one edge, or inside.
std::string placement_of(const box& b)
{
    const bool left = b.left <= 0;
    const bool right = b.right >= 1;
    const bool top = b.top <= 0;
    const bool bottom = b.bottom >= 1;
    if ((left && right) || (top && bottom))
        return "band";
    if ((left || right) && (top || bottom))
        return "corner";
    if (left || right || top || bottom)
        return "edge";
    return "inside";
}

class CameraFieldSweep : public ::testing::TestWithParam<int> { };

TEST_P(CameraFieldSweep, FollowsTheCameraOrRefusesForTooFewPlaces)
{
    const int part = GetParam();
    const int one = env_int("NVT_MAP_SEED", 0);
    const int maps = env_int("NVT_MAP_COUNT", k_sweep_maps);
    std::vector<int> seeds;
    if (one > 0) {
        if (part == 0)
            seeds.push_back(one);
    } else
        for (int seed = 1 + part; seed <= maps; seed += k_sweep_parts)
            seeds.push_back(seed);
    // NVT_MAP_REPORT=DIR: a line for each map in DIR/camera_field_sweep_<part>.tsv, for comparing
    // two builds map by map.
    std::ofstream report;
    if (const std::string dir = env_dir("NVT_MAP_REPORT"); !dir.empty()) {
        report.open(dir + "/camera_field_sweep_" + std::to_string(part) + ".tsv");
        report << "seed\tsize\tsubjects\tplain\tscene_texture\tsubject_texture\tnoise\tscene_places\tscene_"
                  "share\tagreed\tconsistent\tshare\terror\tbar\tverdict\tplacement\tpattern\tsubject_"
                  "places\tscene_border\tsubject_border\n";
    }
    const std::string before_dir = env_dir("NVT_MAP_BEFORE");
    const auto before = before_dir.empty()
        ? std::map<std::string, earlier_result> {}
        : read_report(before_dir + "/camera_field_sweep_" + std::to_string(part) + ".tsv");
    int better = 0;
    int worse = 0;
    int passed = 0;
    int refused = 0;
    std::map<std::string, std::vector<int>> faults;
    std::vector<int> mended;
    for (const int seed : seeds) {
        const synthetic_map m = make_map(random_plan(static_cast<unsigned>(seed)));
        const judgement j = judged(m);
        if (one > 0)
            std::cout << "map " << seed << ": " << described(m) << "\n  " << judgement_line(j) << "\n";
        if (report.is_open()) {
            double plain = 0;
            for (const plain_part& q : m.plan.plains)
                plain += q.where.area();
            double textured = 0;
            for (const subject& q : m.plan.subjects)
                textured = std::max(textured, q.texture / m.plan.texture);
            report << seed << "\t" << m.plan.width << "x" << m.plan.height << "\t" << m.plan.subjects.size() << "\t"
                   << fixed(plain) << "\t" << fixed(m.plan.texture) << "\t" << fixed(textured) << "\t"
                   << fixed(m.plan.noise) << "\t" << j.scene_places << "\t" << fixed(j.scene_share) << "\t" << j.agreed
                   << "\t" << j.consistent << "\t" << fixed(j.share) << "\t" << fixed(j.error, 3) << "\t"
                   << fixed(j.bar(), 3) << "\t" << (j.pass ? "pass" : j.fault()) << "\t";
            for (const subject& q : m.plan.subjects)
                report << placement_of(q.where) << (&q == &m.plan.subjects.back() ? "" : ",");
            report << "\t" << m.plan.patterns.size() << "\t" << j.subject_places << "\t" << j.scene_border << "\t"
                   << j.subject_border << "\n";
        }
        compare_with_before(before, std::to_string(seed), j,
            "map " + std::to_string(seed) + " (NVT_MAP_SEED=" + std::to_string(seed) + ")", better, worse);
        refused += j.agreed ? 0 : 1;
        if (j.pass) {
            ++passed;
            if (k_failing_today.count(seed))
                mended.push_back(seed);
            continue;
        }
        faults[j.fault()].push_back(seed);
        if (!k_failing_today.count(seed))
            ADD_FAILURE() << "map " << seed << " (NVT_MAP_SEED=" << seed << "): " << judgement_line(j) << "\n  "
                          << described(m);
    }
    std::cout << "part " << part << ": " << passed << " of " << seeds.size() << " maps pass, " << refused
              << " refused\n";
    if (!before.empty())
        std::cout << "  against the build before: " << better << " maps mended, " << worse << " worse\n";
    for (const auto& [fault, list] : faults) {
        std::cout << "  " << fault << " (" << list.size() << "):";
        for (const int seed : list)
            std::cout << " " << seed;
        std::cout << "\n";
    }
    if (!mended.empty()) {
        std::cout << "  now pass (take them off the list of seeds failing today):";
        for (const int seed : mended)
            std::cout << " " << seed;
        std::cout << "\n";
    }
}

INSTANTIATE_TEST_SUITE_P(Slice, CameraFieldSweep, ::testing::Range(0, k_sweep_parts));

// ---------------------------------------------------------------------------------------------------
// The generator itself: its maps are what they claim to be.

TEST(SyntheticMaps, PlacesLieWhereTheCameraAndTheSubjectsPutThem)
{
    map_plan s = hand_held(7);
    s.noise = 0.0;
    s.wrong = 0.0;
    s.subjects.push_back({ placed_box(0.3, 0, 0, 1, 0, 0), 50, -20, 0.9 });
    s.plains.push_back({ { 0.5, 0, 1, 0.3 }, false });
    s.plains.push_back({ { 0.5, 0.7, 1, 1 }, true });
    const synthetic_map m = make_map(s);
    EXPECT_EQ(m.columns, 20);
    EXPECT_EQ(m.rows, 13);
    // The camera: the view of nvt_test's turned camera about the frame's centre, then the shift.
    const nvt_test::homography view = nvt_test::turned_view(s.turn, 2000.0);
    const auto [vx, vy] = view(1000.0, -500.0);
    const auto [dx, dy] = m.truth_at(1499.5 + 1000.0, 999.5 - 500.0);
    EXPECT_NEAR(dx, vx + 12 - 1000.0, 1e-9);
    EXPECT_NEAR(dy, vy - 7 + 500.0, 1e-9);
    float area = 0;
    int measured = 0;
    for (std::size_t n = 0; n < m.places.size(); ++n) {
        const _place& p = m.places[n];
        area += p.area;
        const double fx = p.x / 3000.0;
        const double fy = p.y / 2000.0;
        EXPECT_FALSE(fx >= 0.5 && fy >= 0.7) << "a clipped part gives no place";
        if (fx >= 0.5 && fy < 0.3) {
            EXPECT_EQ(p.kind, _place_kind::no_detail);
        }
        if (p.kind != _place_kind::measured)
            continue;
        ++measured;
        auto [tx, ty] = m.truth_at(p.x, p.y);
        if (fx < 0.3) {
            EXPECT_EQ(m.place_owner[n], 0);
            tx += 50;
            ty -= 20;
        }
        EXPECT_NEAR(p.dx, tx, 1e-3);
        EXPECT_NEAR(p.dy, ty, 1e-3);
    }
    EXPECT_FLOAT_EQ(area, 260.0f) << "the matchable places share every cell";
    EXPECT_GT(measured, 100);
    EXPECT_NEAR(best_told(m), 0.0, 1e-3) << "noiseless places tell the camera exactly";
}

TEST(SyntheticMaps, TheJudgePassesTheCameraAndFailsEveryOtherAnswer)
{
    map_plan s = hand_held(11);
    s.subjects.push_back({ placed_box(0.3, 0, 0, 1, 0, 0), 50, -20, 0.9 });
    const synthetic_map m = make_map(s);
    // The places as a field of the camera would mark them: the scene's consistent.
    std::vector<_place> marked = m.places;
    for (std::size_t n = 0; n < marked.size(); ++n)
        marked[n].consistent = marked[n].kind == _place_kind::measured && m.place_owner[n] == k_scene;
    const _field camera = field_of(m.camera, s.width, s.height);
    const judgement right = judged(m, camera, marked);
    EXPECT_TRUE(right.pass) << judgement_line(right);
    EXPECT_LT(right.error, 1e-3);
    // The subject's motion over the whole frame.
    const nvt_test::homography moved { { 1, 0, 50, 0, 1, -20, 0, 0, 1 } };
    const judgement subject = judged(m, field_of(moved.after(m.camera), s.width, s.height), marked);
    EXPECT_FALSE(subject.pass);
    EXPECT_EQ(subject.fault(), "on a subject");
    // The camera a pixel off.
    const nvt_test::homography off { { 1, 0, 0.7, 0, 1, 0.7, 0, 0, 1 } };
    const judgement near = judged(m, field_of(off.after(m.camera), s.width, s.height), marked);
    EXPECT_FALSE(near.pass);
    EXPECT_EQ(near.fault(), "off");
    // No field, though the scene holds enough places.
    _field none;
    none.fitted = false;
    const judgement refused = judged(m, none, m.places);
    EXPECT_FALSE(refused.pass);
    EXPECT_EQ(refused.fault(), "refused");
    // A scene with too few places of its own may be refused: a sky with a few details under it.
    map_plan sky = hand_held(12);
    sky.plains.push_back({ { 0, 0, 1, 0.9 }, false });
    sky.texture = 0.2;
    const synthetic_map few = make_map(sky);
    const judgement refused_rightly = judged(few, none, few.places);
    EXPECT_TRUE(refused_rightly.scene_short) << judgement_line(refused_rightly);
    EXPECT_TRUE(refused_rightly.pass);
}

TEST(SyntheticMaps, TheSweepStaysInsideItsSpace)
{
    int subjects[3] = { 0, 0, 0 };
    int touching = 0;
    // The far ends of the space are reached too.
    int far_shifts = 0; // beyond 250 px
    int turned = 0; // beyond 0.8° in the plane
    int mostly_plain = 0; // 60 % of the frame or more
    int much_textured = 0; // a subject 4 times as textured as the scene or more
    int large_subjects = 0; // 40 % or more
    int small_moves = 0; // under 6 px
    int repeating = 0;
    for (int seed = 1; seed <= 300; ++seed) {
        const map_plan s = random_plan(static_cast<unsigned>(seed));
        const synthetic_map m = make_map(s);
        ASSERT_LE(s.subjects.size(), 2u);
        ++subjects[s.subjects.size()];
        double together = 0;
        for (const subject& q : s.subjects) {
            const double share = q.where.area();
            EXPECT_GE(share, 0.03 - 1e-9) << seed;
            EXPECT_LE(share, 0.45 + 1e-9) << seed;
            together += share;
            const double move = std::hypot(q.mx, q.my);
            EXPECT_GE(move, 3 - 1e-9) << seed;
            EXPECT_LE(move, 250 + 1e-9) << seed;
            EXPECT_LE(q.texture, 5 * s.texture + 1e-9) << seed;
            touching += q.where.left <= 0 || q.where.top <= 0 || q.where.right >= 1 || q.where.bottom >= 1;
            much_textured += q.texture >= 4 * s.texture;
            large_subjects += share >= 0.4;
            small_moves += move < 6;
        }
        far_shifts += std::hypot(s.tx, s.ty) > 250;
        turned += std::fabs(s.turn.roll) > 0.8;
        repeating += !s.patterns.empty();
        EXPECT_LE(together, 0.5 + 1e-9) << seed;
        EXPECT_TRUE(scene_holds_the_border(m)) << seed;
        EXPECT_LE(std::hypot(s.tx, s.ty), 300 + 1e-9) << seed;
        EXPECT_LE(std::fabs(s.turn.roll), 1.0) << seed;
        EXPECT_LE(std::fabs(s.turn.zoom), 0.01) << seed;
        EXPECT_GE(s.noise, 0.05) << seed;
        EXPECT_LE(s.noise, 0.5) << seed;
        double plain = 0;
        for (const plain_part& q : s.plains)
            plain += q.where.area();
        EXPECT_LE(plain, 0.7 + 1e-9) << seed;
        mostly_plain += plain >= 0.6;
    }
    // Each count of subjects is drawn, and subjects touch the frame's edges.
    EXPECT_GT(subjects[0], 50);
    EXPECT_GT(subjects[1], 50);
    EXPECT_GT(subjects[2], 50);
    std::cout << "of 300 maps: " << subjects[0] << ", " << subjects[1] << ", " << subjects[2]
              << " with no, one, two subjects; " << touching << " subjects touch an edge; " << far_shifts
              << " shifts beyond 250 px; " << turned << " turns beyond 0.8°; " << mostly_plain << " 60 % plain; "
              << much_textured << " subjects 4 times as textured; " << large_subjects << " subjects of 40 %; "
              << small_moves << " moves under 6 px; " << repeating << " with a part that repeats\n";
    EXPECT_GT(touching, 100);
    EXPECT_GT(far_shifts, 5);
    EXPECT_GT(turned, 20);
    EXPECT_GT(mostly_plain, 10);
    EXPECT_GT(much_textured, 5);
    EXPECT_GT(large_subjects, 5);
    EXPECT_GT(small_moves, 10);
    EXPECT_GT(repeating, 40);
}

} // namespace
