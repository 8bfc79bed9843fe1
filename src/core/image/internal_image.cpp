/*
 * Holds the working image's three sample planes together with the meta that describes them, and
 * keeps the two in step. The size exists twice, in the meta's tags and in the planes, so the
 * operations that change it make their checks and allocations first, then store the tags, then
 * move the planes in. Range checking and clamping run as parallel reductions over one flat index
 * shared by the planes, which works because these have equal sizes. Planes may be swapped out to
 * files; the operations that walk or copy whole planes assert that they are resident first.
 */
#include "image/internal_image.h"

#include "color/ccs2ccs.h"
#include "color/color.h"
#include "runtime/channel.h"
#include "runtime/meta/meta_adapter.h"
#include "runtime/nvterror.h"
#include "runtime/threads.h"

#include <cfloat>
#include <cmath>
#include <cstring>
#include <utility>

namespace qel::image {

namespace {

constexpr char k_bnoise_tag[] = "NVT::bnoise";
// The lowest valid b. Samples exactly at this value pass the range check but are left out of the
// mean.
constexpr float k_b_floor = -30.f;
constexpr float k_eps = 1.1920929e-7f; // 2^-23

// The brightness noise of an 8-bit sRGB step at black, for images that never had theirs measured.
constexpr float k_default_bnoise = 22.661951f / (256.f * 12.92f);

float max_b()
{
    // Computed on the first call and then shared; initialisation of a local static is thread-safe.
    static const float value = std::log(FLT_MAX); // ln(FLT_MAX) in single precision: 88.72284
    return value;
}

// A zero-filled plane of the meta's size; the size is checked before anything is allocated.
_channel<float> make_plane(const _generic_image_meta& meta, bool touch_fresh_pages = true)
{
    const int width = meta.get_width();
    const int height = meta.get_height();
    if (!(width > 0 && height > 0))
        throw_assertion(QEL_FILE, __LINE__, "Assertion '( get_width() > 0 ) && ( get_height() > 0 )'", "");
    // Both forms have the same size; the flag only selects the constructor that leaves fresh pages
    // for the caller's threads to touch.
    if (!touch_fresh_pages)
        return _channel<float>(width, height, untouched_pages);
    return _channel<float>(width, height);
}

// Replaces the values of the meta's "width" and "height" tags. Both tags are built before either is
// stored, and storing into existing entries only moves, so the meta never holds half a new size.
void set_size_tags(_generic_image_meta& meta, int width, int height)
{
    _meta_tag width_tag = make_int_tag(width);
    _meta_tag height_tag = make_int_tag(height);
    auto w = meta.find("width");
    auto h = meta.find("height");
    // If either entry is missing there is nothing to move into, so both go through set.
    if (w == meta.end() || h == meta.end()) {
        meta.set("width", width_tag);
        meta.set("height", height_tag);
        return;
    }
    w->second = std::move(width_tag);
    h->second = std::move(height_tag);
}

void copy_samples(const _channel<float>& from, _channel<float>& to)
{
    // A plane given as its own source is skipped, since its samples are already in place.
    if (&from != &to && from.size() > 0)
        internal::copy_block(to.data(), from.data(), static_cast<std::size_t>(from.size()) * sizeof(float));
}

// Counts the samples outside their tolerated ranges over an index range of the three planes.
class _range_checker {
public:
    // The chroma limit is 1 % wider than the one the fixer clamps to. With a maximum of 0.96 it is
    // 0.9696, so a sample of 0.965 passes here although fix_ranges would still rewrite it.
    _range_checker(const float* b, const float* e, const float* f)
        : b_(b)
        , e_(e)
        , f_(f)
        , max_b_(max_b())
        , chroma_limit_(1.01f * color::ef_max())
    {
    }
    // A split-off body shares the planes but starts with a count of zero. Copying the count would
    // add it twice at the join.
    _range_checker(_range_checker& other, threads::split)
        : _range_checker(other.b_, other.e_, other.f_)
    {
    }

    void operator()(int from, int to)
    {
        std::uint64_t count = 0;
        for (int i = from; i < to; ++i) {
            const float b = b_[i];
            count += b < k_b_floor;
            // NaN fails every ordinary comparison, so it needs its own test. Near 88.72
            // neighbouring floats lie 2^-17 apart, more than the tolerance, so in practice the
            // next float above the maximum already counts.
            count += b - max_b_ > k_eps || std::isnan(b);
            count += chroma_out(e_[i]);
            count += chroma_out(f_[i]);
        }
        // Added rather than assigned, so a body that is run over several ranges keeps its earlier
        // total.
        count_ += count;
    }
    void join(_range_checker& other) { count_ += other.count_; }
    std::uint64_t count() const { return count_; }

private:
    int chroma_out(float x) const
    {
        // The two terms exclude each other, so a sample adds at most 1. NaN makes the first
        // comparison false and is counted by the second term.
        return (x + chroma_limit_ < -k_eps) + (x - chroma_limit_ > k_eps || std::isnan(x));
    }

    const float* b_;
    const float* e_;
    const float* f_;
    float max_b_;
    float chroma_limit_;
    std::uint64_t count_ = 0;
};

// Clamps the samples of an index range of the three planes and counts the writes.
class _range_fixer {
public:
    // Clamps to the exact limits, without the checker's tolerance. An image that has_valid_ranges
    // accepts can therefore still give a count above zero.
    _range_fixer(float* b, float* e, float* f)
        : b_(b)
        , e_(e)
        , f_(f)
        , max_b_(max_b())
        , v_(color::ef_max())
    {
    }
    // Starts from zero like the checker's split; join brings the partial counts together.
    _range_fixer(_range_fixer& other, threads::split)
        : _range_fixer(other.b_, other.e_, other.f_)
    {
    }

    // Each index range is written by the body that was given it, and no sample depends on a
    // neighbour, so the ranges can run in any order.
    void operator()(int from, int to)
    {
        std::uint64_t count = 0;
        for (int i = from; i < to; ++i) {
            const float b = b_[i];
            if (b < k_b_floor) {
                b_[i] = k_b_floor;
                ++count;
            }
            // Compared with the value read before the floor, so that NaN ends up at the maximum.
            if (!(max_b_ >= b)) {
                b_[i] = max_b_;
                ++count;
            }
            count += clamp_chroma(e_[i]);
            count += clamp_chroma(f_[i]);
        }
        count_ += count;
    }
    void join(_range_fixer& other) { count_ += other.count_; }
    std::uint64_t count() const { return count_; }

private:
    int clamp_chroma(float& x) const
    {
        if (x < -v_) {
            x = -v_;
            return 1;
        }
        // Written as a negated >= so that NaN takes this branch as well: with a limit of 0.96,
        // -1.2 becomes -0.96, while 1.2 and NaN become 0.96.
        if (!(v_ >= x)) {
            x = v_;
            return 1;
        }
        return 0;
    }

    float* b_;
    float* e_;
    float* f_;
    float max_b_;
    float v_;
    std::uint64_t count_ = 0;
};

} // namespace

// ---- _internal_image_meta -------------------------------------------------------------------------------

_internal_image_meta::_internal_image_meta(std::int32_t width, std::int32_t height, float bnoise)
    : _generic_image_meta(width, height)
{
    set(k_bnoise_tag, make_float_tag(bnoise));
}

_internal_image_meta::~_internal_image_meta() = default;

std::string _internal_image_meta::bnoise_tag_name()
{
    return k_bnoise_tag;
}

// ---- _internal_image ------------------------------------------------------------------------------------

_internal_image::_internal_image(std::unique_ptr<_internal_image_meta> meta)
    : _generic_image(std::move(meta), k_kind_internal)
    , b_(make_plane(get_meta()))
    , e_(make_plane(get_meta()))
    , f_(make_plane(get_meta()))
{
}

// Until the caller has written every sample, the contents of these planes must not be relied on.
_internal_image::_internal_image(std::unique_ptr<_internal_image_meta> meta, _untouched_pages_t)
    : _generic_image(std::move(meta), k_kind_internal)
    , b_(make_plane(get_meta(), false))
    , e_(make_plane(get_meta(), false))
    , f_(make_plane(get_meta(), false))
{
}

_internal_image::_internal_image(int width, int height, float bnoise)
    : _internal_image(std::make_unique<_internal_image_meta>(width, height, bnoise))
{
}

_internal_image::~_internal_image() = default;

_internal_image_meta& _internal_image::get_internal_meta()
{
    // The cast is unchecked. It rests on the constructors, which accept no other kind of meta.
    return static_cast<_internal_image_meta&>(get_meta());
}

const _internal_image_meta& _internal_image::get_internal_meta() const
{
    return static_cast<const _internal_image_meta&>(get_meta());
}

int _internal_image::get_width() const
{
    return get_meta().get_width();
}

int _internal_image::get_height() const
{
    return get_meta().get_height();
}

float _internal_image::get_bnoise() const
{
    return read_float_tag(get_meta().get(k_bnoise_tag));
}

float _internal_image::get_effective_bnoise() const
{
    const float bnoise = get_bnoise();
    // The -30 of an unmeasured image is negative and gives the default of about 0.00685, while a
    // stored 0 counts as measured and is returned.
    return bnoise < 0.f ? k_default_bnoise : bnoise;
}

color::_color _internal_image::get_pixel(int x, int y) const
{
    if (x < 0 || x >= b_.width())
        throw_assertion(QEL_FILE, __LINE__, "Assertion '( x >= 0 ) && ( x < get_width() )'", "");
    // The offset is worked out on plane b and reused for e and f, which is valid because the three
    // have the same layout. In an image 100 wide, x = 5 and y = 2 give index 205.
    const std::ptrdiff_t i = b_.row(y) - b_.data() + x;
    return color::_color(color::ccs_qoz, b_.data()[i], e_.data()[i], f_.data()[i]);
}

float _internal_image::compute_mean_b() const
{
    QEL_ASSERT(is_resident());
    double total = 0.0;
    int count = 0;
    for (int y = 0; y < b_.height(); ++y) {
        const float* row = b_.row(y);
        double sum = 0.0;
        int row_count = 0;
        for (int x = 0; x < b_.width(); ++x) {
            // NaN also fails this comparison, so neither floor samples nor NaN enter the sum or
            // the count: a row of -30, 1 and 3 has a mean of 2.
            if (row[x] > k_b_floor) {
                sum += row[x];
                ++row_count;
            }
        }
        total += sum;
        count += row_count;
    }
    // The double total makes this a floating-point division, so a count of zero gives NaN instead
    // of an integer division fault.
    return static_cast<float>(total / count);
}

bool _internal_image::has_valid_ranges() const
{
    QEL_ASSERT(is_resident());
    _range_checker checker(b_.data(), e_.data(), f_.data());
    // The parts' counts are joined back into checker, so the total is read from it after the call.
    threads::parallel_reduce(0, b_.size(), checker);
    return checker.count() == 0;
}

// The result counts writes, not pixels: a pixel with all three samples out of range adds 3. A
// second call returns 0, because the limits themselves are in range.
std::uint64_t _internal_image::fix_ranges()
{
    QEL_ASSERT(is_resident());
    _range_fixer fixer(b_.data(), e_.data(), f_.data());
    threads::parallel_reduce(0, b_.size(), fixer);
    return fixer.count();
}

void _internal_image::resize(int new_width, int new_height)
{
    QEL_ASSERT(0 != new_width);
    QEL_ASSERT(0 != new_height);
    if (new_width < 0 || new_height < 0)
        throw_assertion(QEL_FILE, __LINE__, "Assertion '( width >= 0 ) && ( height >= 0 )'", "");
    // An image of the right size that is swapped out does not take this path, as its blocks are
    // not in memory; it gets new planes below.
    if (new_width == b_.width() && new_height == b_.height() && is_resident()) {
        // All-zero bytes are 0.f in IEEE single precision, so memset clears the samples.
        for (_channel<float>* plane : { &b_, &e_, &f_ })
            std::memset(plane->data(), 0, static_cast<std::size_t>(plane->size()) * sizeof(float));
        set_size_tags(get_meta(), new_width, new_height);
        return;
    }
    // All three planes first: an allocation failure leaves the image as it was.
    _channel<float> b(new_width, new_height);
    _channel<float> e(new_width, new_height);
    _channel<float> f(new_width, new_height);
    // Building the tags can still fail, so this happens while the old planes are in place.
    set_size_tags(get_meta(), new_width, new_height);
    b_ = std::move(b);
    e_ = std::move(e);
    f_ = std::move(f);
}

void _internal_image::assign(int new_width, int new_height, const _channel<float>& new_chnb,
    const _channel<float>& new_chne, const _channel<float>& new_chnf)
{
    QEL_ASSERT(0 != new_width);
    QEL_ASSERT(0 != new_height);
    QEL_ASSERT(new_width == new_chnb.width());
    QEL_ASSERT(new_width == new_chne.width());
    QEL_ASSERT(new_width == new_chnf.width());
    QEL_ASSERT(new_height == new_chnb.height());
    QEL_ASSERT(new_height == new_chne.height());
    QEL_ASSERT(new_height == new_chnf.height());
    // Tested before anything changes, because a swapped-out source has no samples in memory to
    // copy.
    QEL_ASSERT(!new_chnb.buffer().is_swapped_out() && !new_chne.buffer().is_swapped_out()
        && !new_chnf.buffer().is_swapped_out());
    // With equal sizes the existing blocks are reused and no plane is allocated.
    if (new_width == b_.width() && new_height == b_.height() && is_resident()) {
        copy_samples(new_chnb, b_);
        copy_samples(new_chne, e_);
        copy_samples(new_chnf, f_);
        set_size_tags(get_meta(), new_width, new_height);
        return;
    }
    // The new planes are allocated and filled completely before the image is touched, so a failed
    // allocation leaves the old samples and size.
    _channel<float> b(new_width, new_height);
    _channel<float> e(new_width, new_height);
    _channel<float> f(new_width, new_height);
    copy_samples(new_chnb, b);
    copy_samples(new_chne, e);
    copy_samples(new_chnf, f);
    set_size_tags(get_meta(), new_width, new_height);
    b_ = std::move(b);
    e_ = std::move(e);
    f_ = std::move(f);
}

void _internal_image::take_planes(_channel<float>&& new_chnb, _channel<float>&& new_chne, _channel<float>&& new_chnf)
{
    const int width = new_chnb.width();
    const int height = new_chnb.height();
    QEL_ASSERT(0 != width);
    QEL_ASSERT(0 != height);
    QEL_ASSERT(width == new_chne.width() && width == new_chnf.width());
    QEL_ASSERT(height == new_chne.height() && height == new_chnf.height());
    QEL_ASSERT(!new_chnb.buffer().is_swapped_out() && !new_chne.buffer().is_swapped_out()
        && !new_chnf.buffer().is_swapped_out());
    // All checks are done by now, and the tags are stored before the first plane moves. A failure
    // while building them leaves the caller's planes untouched.
    set_size_tags(get_meta(), width, height);
    b_ = std::move(new_chnb);
    e_ = std::move(new_chne);
    f_ = std::move(new_chnf);
}

std::unique_ptr<_internal_image> _internal_image::clone() const
{
    QEL_ASSERT(is_resident());
    // The size comes from the planes. The -30 is a placeholder that copy_extra_to replaces with
    // the source's own noise level.
    auto meta = std::make_unique<_internal_image_meta>(b_.width(), b_.height(), k_unset_noise_floor);
    get_meta().copy_extra_to(*meta);
    auto copy = std::make_unique<_internal_image>(std::move(meta));
    copy_samples(b_, copy->b_);
    copy_samples(e_, copy->e_);
    copy_samples(f_, copy->f_);
    return copy;
}

// Stopping part-way leaves a mix, for example b on disk with e and f in memory. is_resident is
// then false, and swap_in restores the whole image.
void _internal_image::swap_out()
{
    b_.buffer().swap_out();
    e_.buffer().swap_out();
    f_.buffer().swap_out();
}

void _internal_image::swap_in()
{
    b_.buffer().swap_in();
    e_.buffer().swap_in();
    f_.buffer().swap_in();
}

bool _internal_image::is_resident() const
{
    // One swapped-out plane is enough to make the whole image non-resident, since the sample loops
    // read all three.
    return !b_.buffer().is_swapped_out() && !e_.buffer().is_swapped_out() && !f_.buffer().is_swapped_out();
}

std::unique_ptr<_internal_image> create_internal_image(const _generic_image& source)
{
    const _generic_image_meta& source_meta = source.get_meta();
    auto meta = std::make_unique<_internal_image_meta>(
        source_meta.get_width(), source_meta.get_height(), k_unset_noise_floor);
    // Only meta is taken from the source. Its pixels are not read, so the caller has to fill the
    // zeroed planes.
    source_meta.copy_extra_to(*meta);
    return std::make_unique<_internal_image>(std::move(meta));
}

} // namespace qel::image
