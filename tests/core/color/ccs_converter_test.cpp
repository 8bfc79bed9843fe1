// The coordinate-system converter: round trips of every pair in the four layouts,
// the copies and temporaries around the chain, in-place conversion, progress,
// temporaries beyond the allocator's 32-bit byte counts, and out-of-memory.

#include "color/ccs_converter.h"
#include "color/color.h"
#include "color/conv_map.h"
#include "color/locus.h"
#include "runtime/allocator.h"
#include "runtime/nvterror.h"
#include "runtime/task_controller.h"

#include "support/color_model.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <mutex>
#include <numbers>
#include <random>
#include <string>
#include <vector>

namespace qel::color {
namespace {

// Samples colours in Qoz, carries them into a source system one by one, and runs the batch
// converter over them in four combinations of interleaved and planar storage. Results come back as
// items of four floats whatever the layout, so one comparison routine serves them all. Later tests
// swap the process's allocator and the cap on temporary items through scope objects, which restore
// the old values at the end of the test. The array is indexed by system id, so its order must
// follow the ids: 0 is XYZ, 2 is Qoz, 6 is ef.
const std::array<const char*, ccs_count> k_names = { "XYZ", "DEF", "Qoz", "Bch", "qoz", "bch", "ef", "ch" };

// Both legs of a round trip need the same B0: B → ln(B / B0) → B0 × e^b returns to B only then.
constexpr float k_B0 = 1.5f;

class Converter : public nvt_test::color_model_suite { };

/// Counts progress reports and keeps the highest value.
class _progress_probe final : public _task_controller {
public:
    void set_progress(float x) override
    {
        // Takes the lock and keeps the maximum, so reports may come from several threads and out
        // of order.
        std::lock_guard<std::mutex> hold(lock_);
        last = std::max(last, x);
        ++reports;
    }
    // Read without the lock, so look at it only after the conversion has returned.
    float last = 0.f;
    int reports = 0;

private:
    std::mutex lock_;
};

/// Colours in a system, held as interleaved items of four floats (the fourth unused).
using _items = std::vector<std::array<float, 4>>;

// Qoz colours with brightness 0.05..4 and chroma radius 0.02..0.55 (inside the
// locus in every hue), converted into `system` one by one.
_items sample(int system, int count, unsigned seed)
{
    std::mt19937 random(seed);
    // Hue stops at ±3.1, short of ±π, so no sampled colour sits on the seam where the sign of the
    // angle flips.
    std::uniform_real_distribution<float> B(0.05f, 4.f), r(0.02f, 0.55f), h(-3.1f, 3.1f);
    _items items(static_cast<std::size_t>(count));
    for (auto& item : items) {
        // Radius and hue are drawn in their own declarators before B, so the sequence of draws
        // does not hang on the order in which arguments are evaluated.
        const float rad = r(random), hue = h(random);
        const _color qoz(ccs_Qoz, B(random), rad * std::cos(hue), rad * std::sin(hue));
        _color out = qoz;
        if (system != ccs_Qoz) {
            // The id tells convert which system to produce, so it has to be set before the call.
            out.id = system;
            convert(qoz, out, k_B0);
        }
        // For ef and ch the third component is forced to 0; otherwise a value with no meaning in
        // that system would travel on in the item.
        item = { out.c0, out.c1, system == ccs_ef || system == ccs_ch ? 0.f : out.c2, 0.f };
    }
    return items;
}

bool is_hue(int system, int component)
{
    // Hue is the last component of each polar system: index 2 after brightness and chroma, index 1
    // in ch, which has no brightness.
    return ((system == ccs_Bch || system == ccs_bch) && component == 2) || (system == ccs_ch && component == 1);
}

// Largest difference of the meaningful components, hue differences taken round the circle.
float max_difference(int system, const _items& a, const _items& b)
{
    float worst = 0.f;
    for (std::size_t i = 0; i < a.size(); ++i) {
        for (int k = 0; k < ccs_components(system); ++k) {
            // The loop runs over the size of a, so b must hold at least as many items.
            float d = std::fabs(a[i][static_cast<std::size_t>(k)] - b[i][static_cast<std::size_t>(k)]);
            // Example: hues 3.1 and -3.1 differ by 6.2, but round the circle by |6.2 - 6.283| =
            // 0.083.
            if (is_hue(system, k))
                d = std::min(d, std::fabs(d - 2.f * std::numbers::pi_v<float>));
            // The error is absolute for values up to 1 and relative above: an error of 2e-4 on a
            // value of 4 counts as 5e-5. The scale comes from a, so a is the reference side.
            worst = std::max(worst, d / std::max(1.f, std::fabs(a[i][static_cast<std::size_t>(k)])));
        }
    }
    return worst;
}

_items to_ef(int system, const _items& items)
{
    _items ef(items.size());
    for (std::size_t i = 0; i < items.size(); ++i) {
        const _color c(system, items[i][0], items[i][1], items[i][2]);
        // Reduces each colour through the single-colour type, so this yardstick does not depend on
        // the batch converter being tested.
        const _ef out(c, k_B0);
        ef[i] = { out.c0, out.c1, 0.f, 0.f };
    }
    return ef;
}

// A name gives the source layout first and the destination second; a single word covers both.
enum class _layout { interleaved, interleaved_to_planar, planar_to_interleaved, planar };

// All three planes are allocated for every system. For a two-component system third() still passes
// null, so the converter is told that there is no third plane although the memory exists.
struct _planes {
    std::vector<float> p[3];
    explicit _planes(std::size_t n)
    {
        for (auto& plane : p)
            plane.assign(n, 0.f);
    }
    // The third plane only when the system has three components.
    float* third(int system) { return ccs_components(system) == 3 ? p[2].data() : nullptr; }
};

_planes to_planes(const _items& items)
{
    _planes planes(items.size());
    for (std::size_t i = 0; i < items.size(); ++i) {
        for (std::size_t k = 0; k < 3; ++k)
            planes.p[k][i] = items[i][k];
    }
    return planes;
}

_items from_planes(const _planes& planes, int system)
{
    _items items(planes.p[0].size());
    for (std::size_t i = 0; i < items.size(); ++i)
        items[i] = { planes.p[0][i], planes.p[1][i], ccs_components(system) == 3 ? planes.p[2][i] : 0.f, 0.f };
    // A two-component result gets 0 as its third value, the same filler the interleaved path uses,
    // so items from different layouts can be compared.
    return items;
}

// Converts `items` of system `from` into system `to` in the given layout and returns the
// result as items. Interleaved destinations use five floats per item, so source and
// destination strides differ.
_items convert_in(_layout layout, int from, int to, const _items& items)
{
    // The items must not be empty, because items[0] is taken for the source pointer.
    const _ccs_converter converter(from, to);
    const int n = static_cast<int>(items.size());
    // Strides are in bytes: 16 for the source and 20 for the destination.
    constexpr std::ptrdiff_t src_stride = sizeof(std::array<float, 4>);
    constexpr std::ptrdiff_t dst_stride = 5 * sizeof(float);
    std::vector<float> wide(5 * items.size(), 0.f);
    // Picks the results out of the wide buffer: item 2 starts at float 10. It captures by
    // reference, so it must be called after the conversion has filled the buffer.
    const auto from_wide = [&] {
        _items out(items.size());
        for (std::size_t i = 0; i < out.size(); ++i)
            out[i] = { wide[5 * i], wide[5 * i + 1], ccs_components(to) == 3 ? wide[5 * i + 2] : 0.f, 0.f };
        return out;
    };
    switch (layout) {
    case _layout::interleaved:
        converter.convert_interleaved(
            items[0].data(), src_stride, wide.data(), dst_stride, n, k_B0, dummy_task_controller);
        return from_wide();
    case _layout::interleaved_to_planar: {
        _planes out(items.size());
        converter.convert_interleaved_to_planar(items[0].data(), src_stride, out.p[0].data(), out.p[1].data(),
            out.third(to), n, k_B0, dummy_task_controller);
        return from_planes(out, to);
    }
    case _layout::planar_to_interleaved: {
        _planes in = to_planes(items);
        converter.convert_planar_to_interleaved(
            in.p[0].data(), in.p[1].data(), in.third(from), wide.data(), dst_stride, n, k_B0, dummy_task_controller);
        return from_wide();
    }
    case _layout::planar: {
        _planes in = to_planes(items);
        _planes out(items.size());
        converter.convert_planar(in.p[0].data(), in.p[1].data(), in.third(from), out.p[0].data(), out.p[1].data(),
            out.third(to), n, k_B0, dummy_task_controller);
        return from_planes(out, to);
    }
    }
    return {};
}

// Round trip A → B → A of every pair in every layout (the way back in the mirrored layout).
// Tolerance: 5e-5 relative to max(1, |value|) (the worst seen is about 8e-6); hue compared round the circle. A
// three-component system through a two-component one loses its brightness, so those trips compare chroma (ef).
TEST_F(Converter, EveryPairRoundTripsInAllLayouts)
{
    constexpr float tolerance = 5e-5f;
    const std::array<std::pair<_layout, _layout>, 4> layouts = { {
        { _layout::interleaved, _layout::interleaved },
        { _layout::interleaved_to_planar, _layout::planar_to_interleaved },
        { _layout::planar_to_interleaved, _layout::interleaved_to_planar },
        { _layout::planar, _layout::planar },
    } };
    float worst = 0.f;
    for (int a = 0; a < ccs_count; ++a) {
        // Each source system has its own fixed seed, so a failure repeats with the same colours.
        const _items original = sample(a, 1500, 100 + static_cast<unsigned>(a));
        for (int b = 0; b < ccs_count; ++b) {
            for (std::size_t l = 0; l < layouts.size(); ++l) {
                SCOPED_TRACE(std::string(k_names[static_cast<std::size_t>(a)]) + " to "
                    + k_names[static_cast<std::size_t>(b)] + ", layout " + std::to_string(l));
                const _items there = convert_in(layouts[l].first, a, b, original);
                const _items back = convert_in(layouts[l].second, b, a, there);
                // Only the way from three components to two loses something. Qoz → ef → Qoz keeps
                // e and f but not the brightness, while ef → Qoz → ef loses nothing and is
                // compared in full.
                const bool loses_brightness = ccs_components(a) == 3 && ccs_components(b) == 2;
                const float d = loses_brightness ? max_difference(ccs_ef, to_ef(a, original), to_ef(a, back))
                                                 : max_difference(a, original, back);
                EXPECT_LE(d, tolerance);
                worst = std::max(worst, d);
                // The way there agrees with converting item by item.
                const _items reference = convert_in(_layout::interleaved, a, b, original);
                // The reference always uses the interleaved layout. For l = 0 and l = 1 the source
                // is interleaved as well; the other two also check that reading from planes gives
                // the same numbers.
                EXPECT_LE(max_difference(b, reference, there), 1e-6f);
            }
        }
    }
    // Puts the largest error into the test report, which shows how much of the tolerance is used
    // even when everything passes.
    RecordProperty("worst_round_trip", std::to_string(worst));
}

TEST_F(Converter, SameSystemCopiesAndInPlaceDoesNothing)
{
    for (const int system : { ccs_Qoz, ccs_ef }) {
        SCOPED_TRACE(k_names[static_cast<std::size_t>(system)]);
        const _ccs_converter converter(system, system);
        // Two items of four floats each, with a stride of 16 bytes.
        float src[8] = { 1, 2, 3, 4, 5, 6, 7, 8 };
        float dst[8] = { -1, -1, -1, -1, -1, -1, -1, -1 };
        _progress_probe progress;
        converter.convert_interleaved(src, 16, dst, 16, 2, k_B0, progress);
        const int k = ccs_components(system);
        for (int i = 0; i < 2; ++i) {
            // Only the system's own components are copied. Qoz gives 1, 2, 3, -1, 5, 6, 7, -1 and
            // ef gives 1, 2, -1, -1, 5, 6, -1, -1, so padding in the destination survives.
            for (int c = 0; c < 4; ++c)
                EXPECT_EQ(dst[4 * i + c], c < k ? src[4 * i + c] : -1.f);
        }
        converter.convert_interleaved(src, 16, src, 16, 2, k_B0, progress);
        for (int i = 0; i < 8; ++i)
            EXPECT_EQ(src[i], static_cast<float>(i + 1));
        // Neither the copy nor the in-place call reports progress, so a caller cannot wait for a
        // final 1 when both systems are the same.
        EXPECT_EQ(progress.reports, 0);
    }
}

TEST_F(Converter, TwoComponentTargetUsesATemporaryOfThreeFloats)
{
    // Qoz into packed ef pairs (stride 8): the chain needs three floats per item, the
    // destination holds two. 300,000 items run over two blocks.
    constexpr int count = 300000;
    const _items qoz = sample(ccs_Qoz, count, 5);
    // The one extra float is a guard. Written straight into pairs, the third float of the last
    // item, number 299,999, would land at index 600,000, which is exactly this slot.
    std::vector<float> ef(2 * count + 1, -7.f);
    _progress_probe progress;
    _ccs_converter(ccs_Qoz, ccs_ef).convert_interleaved(qoz[0].data(), 16, ef.data(), 8, count, k_B0, progress);
    for (int i = 0; i < count; ++i) {
        // e and f pass from Qoz to ef unchanged, so exact equality holds.
        ASSERT_EQ(ef[2 * static_cast<std::size_t>(i)], qoz[static_cast<std::size_t>(i)][1]) << i;
        ASSERT_EQ(ef[2 * static_cast<std::size_t>(i) + 1], qoz[static_cast<std::size_t>(i)][2]) << i;
    }
    EXPECT_EQ(ef.back(), -7.f);
    EXPECT_FLOAT_EQ(progress.last, 1.f);

    // Into planes with no third plane: only the two given planes are written.
    const _items ch = convert_in(_layout::interleaved, ccs_Qoz, ccs_ch, qoz);
    std::vector<float> c(count), h(count);
    _ccs_converter(ccs_Qoz, ccs_ch)
        .convert_interleaved_to_planar(
            qoz[0].data(), 16, c.data(), h.data(), nullptr, count, k_B0, dummy_task_controller);
    // A stride of 997 keeps the check short and still reaches item 299,100, near the end of the
    // data.
    for (int i = 0; i < count; i += 997) {
        EXPECT_EQ(c[static_cast<std::size_t>(i)], ch[static_cast<std::size_t>(i)][0]);
        EXPECT_EQ(h[static_cast<std::size_t>(i)], ch[static_cast<std::size_t>(i)][1]);
    }
}

TEST_F(Converter, TwoPlanesIntoThree)
{
    // ef → qoz: the third destination plane receives the chain's third component.
    const float e[2] = { 0.3f, -0.1f }, f[2] = { -0.2f, 0.25f };
    float b[2] = { 0, 0 }, oe[2] = { 0, 0 }, of[2] = { 0, 0 };
    // The source planes hold e and f first, while the target puts b in front, so each component
    // moves one plane on. ef carries no brightness; b comes out as exactly 1 although B0 is 5.
    _ccs_converter(ccs_ef, ccs_qoz).convert_planar(e, f, nullptr, b, oe, of, 2, 5.f, dummy_task_controller);
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(b[i], 1.f);
        EXPECT_EQ(oe[i], e[i]);
        EXPECT_EQ(of[i], f[i]);
    }
}

TEST_F(Converter, InPlaceInterleavedAndPlanar)
{
    const _items qoz = sample(ccs_Qoz, 1000, 9);
    const _items expected = convert_in(_layout::interleaved, ccs_Qoz, ccs_XYZ, qoz);
    _items data = qoz;
    _ccs_converter(ccs_Qoz, ccs_XYZ)
        .convert_interleaved(data[0].data(), 16, data[0].data(), 16, 1000, k_B0, dummy_task_controller);
    // Zero tolerance: reading and writing the same memory must give the very same bits as a
    // separate destination.
    EXPECT_EQ(max_difference(ccs_XYZ, expected, data), 0.f);

    _planes planes = to_planes(qoz);
    // The target has two components, yet a third destination plane is accepted. e and f move from
    // planes 1 and 2 into planes 0 and 1, so plane 1 is both read and overwritten, and no e may be
    // lost before it has been read.
    _ccs_converter(ccs_Qoz, ccs_ef)
        .convert_planar(planes.p[0].data(), planes.p[1].data(), planes.p[2].data(), planes.p[0].data(),
            planes.p[1].data(), planes.p[2].data(), 1000, k_B0, dummy_task_controller);
    for (std::size_t i = 0; i < qoz.size(); ++i) {
        EXPECT_EQ(planes.p[0][i], qoz[i][1]);
        EXPECT_EQ(planes.p[1][i], qoz[i][2]);
    }
}

TEST_F(Converter, EmptyOrNegativeCountTouchesNothing)
{
    const _ccs_converter converter(ccs_XYZ, ccs_qoz);
    float src[3] = { 1, 1, 1 }, dst[3] = { 9, 9, 9 };
    _progress_probe progress;
    for (const int count : { 0, -1, -262145 }) {
        converter.convert_interleaved(src, 12, dst, 12, count, k_B0, progress);
        converter.convert_interleaved_to_planar(src, 12, &dst[0], &dst[1], &dst[2], count, k_B0, progress);
        converter.convert_planar_to_interleaved(&src[0], &src[1], &src[2], dst, 12, count, k_B0, progress);
        converter.convert_planar(&src[0], &src[1], &src[2], &dst[0], &dst[1], &dst[2], count, k_B0, progress);
    }
    EXPECT_EQ(dst[0], 9.f);
    EXPECT_EQ(dst[1], 9.f);
    EXPECT_EQ(dst[2], 9.f);
    // Unlike the brightness arrays, which report 1 for an empty input, the converter reports
    // nothing here.
    EXPECT_EQ(progress.reports, 0);
}

TEST_F(Converter, UnknownSystemFailsWithTheAssertion)
{
    // A try block instead of EXPECT_THROW, because the message and the location text are compared
    // as well. Id 8 is one past the last system, ch.
    try {
        _ccs_converter converter(8, ccs_XYZ);
        FAIL() << "no exception";
    } catch (const _nvterror_logic& e) {
        EXPECT_STREQ(e.what(), "Assertion 'iter != g_conv_map->end()'");
        EXPECT_STREQ(e.location(), "src/qellib/qellibsrc/color, 920");
    }
    // The target id is checked too, already in the constructor and before any data is passed.
    EXPECT_THROW(_ccs_converter(ccs_XYZ, 8), _nvterror_logic);
}

TEST_F(Converter, MissingThirdPlaneOfAThreeComponentSystemIsRefused)
{
    float a[1] = { 1 }, b[1] = { 0 }, c[1] = { 0 };
    EXPECT_THROW(
        _ccs_converter(ccs_XYZ, ccs_DEF).convert_planar(a, b, nullptr, a, b, c, 1, k_B0, dummy_task_controller),
        _nvterror_logic);
    // The null source plane is legal here since ef has two components; the refusal comes from the
    // missing third destination plane of XYZ.
    EXPECT_THROW(
        _ccs_converter(ccs_ef, ccs_XYZ).convert_planar(a, b, nullptr, a, b, nullptr, 1, k_B0, dummy_task_controller),
        _nvterror_logic);
}

TEST_F(Converter, OperationKeyNamesBothSystems)
{
    // The key holds the numeric ids, not the names. Settings such as ".opencl.use" are appended to
    // it, so a changed format would detach them from their conversions.
    EXPECT_EQ(operation_key(ccs_Qoz, ccs_ef), "color.convert_2_to_6");
    EXPECT_EQ(operation_key(ccs_XYZ, ccs_qoz), "color.convert_0_to_4");
}

// --- temporaries ----------------------------------------------------------------------------

/// Hands out heap blocks, keeps the largest request, and fails every request when told.
class _watching_allocator final : public utils::_allocator {
public:
    void* alloc(int bytes) override
    {
        std::lock_guard<std::mutex> hold(lock_);
        // The request is recorded before the failure check, so refused sizes count as well.
        largest = std::max(largest, bytes);
        ++requests;
        // A byte count that wrapped past 32 bits can arrive as a negative number; it is refused
        // like any request that cannot be met.
        if (fail || bytes < 0)
            return nullptr;
        // At least one byte is requested, because malloc(0) may return null and would then look
        // like exhausted memory.
        return std::malloc(bytes > 0 ? static_cast<std::size_t>(bytes) : 1);
    }
    void free(void* block, int) override { std::free(block); }

    bool fail = false;
    int largest = 0;
    int requests = 0;

private:
    std::mutex lock_;
};

// Installs an allocator for the lifetime of the object and puts the previous one back. The
// allocator must outlive the scope, so declare it first. Copying is disabled because a second
// destructor would restore again.
class _allocator_scope {
public:
    explicit _allocator_scope(utils::_allocator& allocator)
        : previous_(utils::exchange_allocator_for_testing(&allocator))
    {
    }
    ~_allocator_scope() { utils::exchange_allocator_for_testing(previous_); }
    _allocator_scope(const _allocator_scope&) = delete;
    _allocator_scope& operator=(const _allocator_scope&) = delete;

private:
    utils::_allocator* previous_;
};

// Does the same for the cap on items per temporary, which lets a small array go through the
// chunked path.
class _cap_scope {
public:
    explicit _cap_scope(int items)
        : previous_(exchange_temporary_item_cap_for_testing(items))
    {
    }
    ~_cap_scope() { exchange_temporary_item_cap_for_testing(previous_); }
    _cap_scope(const _cap_scope&) = delete;
    _cap_scope& operator=(const _cap_scope&) = delete;

private:
    int previous_;
};

TEST(TemporaryLimit, ByteCountsNeverWrap)
{
    // Three floats per item: 2^31 - 1 bytes hold 178,956,970 items; whole blocks of them.
    EXPECT_EQ(temporary_item_limit(12), 682 * k_block_length);
    // The product is formed in 64 bits; in int it could itself overflow and hide the very error
    // being tested.
    EXPECT_LE(static_cast<long long>(temporary_item_limit(12)) * 12, 2147483647LL);
    // One float per item allows 536,870,911 items before rounding down to whole blocks.
    EXPECT_EQ(temporary_item_limit(4), 2047 * k_block_length);
    EXPECT_LE(static_cast<long long>(temporary_item_limit(4)) * 4, 2147483647LL);
    // Small items never exceed the count an int holds.
    EXPECT_EQ(temporary_item_limit(1), 8191 * k_block_length);
}

// A conversion larger than one temporary runs in chunks through one temporary of the
// largest size, with the same results as in one piece.
TEST_F(Converter, LargeTemporariesRunInChunks)
{
    constexpr int count = 20000;
    // The cap does not divide the count: 20,000 items make six chunks of 3,001 and a last one of
    // 1,994, so a short final chunk is covered.
    constexpr int cap_items = 3001;
    const _items qoz = sample(ccs_Qoz, count, 21);
    // Computed before the cap and the allocator are swapped, so the reference does not come from
    // the capped path.
    const _items expected = convert_in(_layout::interleaved, ccs_Qoz, ccs_ch, qoz);
    _planes planes = to_planes(qoz);

    _watching_allocator allocator;
    _allocator_scope allocator_scope(allocator);
    _cap_scope cap(cap_items);
    const _ccs_converter converter(ccs_Qoz, ccs_ch);

    _progress_probe progress;
    std::vector<float> packed(2 * static_cast<std::size_t>(count));
    converter.convert_interleaved(qoz[0].data(), 16, packed.data(), 8, count, k_B0, progress);
    // Three floats per item, so the largest request is exactly 3,001 × 12 = 36,012 bytes: the
    // chunk fills the cap and does not exceed it.
    EXPECT_EQ(allocator.largest, cap_items * 12);
    // Progress has to run over all the chunks together and end at 1.
    EXPECT_FLOAT_EQ(progress.last, 1.f);

    std::vector<float> c(count), h(count), c2(count), h2(count), c3(2 * static_cast<std::size_t>(count));
    converter.convert_interleaved_to_planar(
        qoz[0].data(), 16, c.data(), h.data(), nullptr, count, k_B0, dummy_task_controller);
    converter.convert_planar(planes.p[0].data(), planes.p[1].data(), planes.p[2].data(), c2.data(), h2.data(), nullptr,
        count, k_B0, dummy_task_controller);
    converter.convert_planar_to_interleaved(
        planes.p[0].data(), planes.p[1].data(), planes.p[2].data(), c3.data(), 8, count, k_B0, dummy_task_controller);
    // The maximum is never reset, so this bound covers the three later layouts as well as the
    // first call.
    EXPECT_LE(allocator.largest, cap_items * 12);

    for (std::size_t i = 0; i < expected.size(); ++i) {
        ASSERT_EQ(packed[2 * i], expected[i][0]) << i;
        ASSERT_EQ(packed[2 * i + 1], expected[i][1]) << i;
        ASSERT_EQ(c3[2 * i], expected[i][0]) << i;
        ASSERT_EQ(c3[2 * i + 1], expected[i][1]) << i;
        // Planar output is held to the interleaved result within 1e-6, while the two planar
        // outputs must equal each other exactly, whichever layout they were read from.
        ASSERT_NEAR(c[i], expected[i][0], 1e-6f) << i;
        ASSERT_NEAR(h[i], expected[i][1], 1e-6f) << i;
        ASSERT_EQ(c2[i], c[i]) << i;
        ASSERT_EQ(h2[i], h[i]) << i;
    }
}

TEST_F(Converter, NoTemporaryLeavesTheDestinationUntouched)
{
    const _items qoz = sample(ccs_Qoz, 100, 3);
    _watching_allocator allocator;
    allocator.fail = true;
    _allocator_scope scope(allocator);
    // The converter is built while every request fails, so construction itself must not need a
    // temporary.
    const _ccs_converter converter(ccs_Qoz, ccs_ef);

    std::vector<float> packed(200, -3.f), e(100, -3.f), f(100, -3.f);
    // A packed pair has no room for the third float of the chain, so a temporary is needed and its
    // failure has to surface as bad_alloc.
    EXPECT_THROW(converter.convert_interleaved(qoz[0].data(), 16, packed.data(), 8, 100, k_B0, dummy_task_controller),
        std::bad_alloc);
    EXPECT_THROW(converter.convert_interleaved_to_planar(
                     qoz[0].data(), 16, e.data(), f.data(), nullptr, 100, k_B0, dummy_task_controller),
        std::bad_alloc);
    // The temporary must be obtained before the first write; otherwise a failed call would leave a
    // half-converted destination.
    for (const float v : packed)
        EXPECT_EQ(v, -3.f);
    for (std::size_t i = 0; i < e.size(); ++i) {
        EXPECT_EQ(e[i], -3.f);
        EXPECT_EQ(f[i], -3.f);
    }
}

} // namespace
} // namespace qel::color
