#include "cmss/converter.h"

#include "cmss/converter_detail.h"
#include "cmss/pixel_buffer.h"
#include "cmss/transformation.h"
#include "color/colorspace.h"
#include "image/bitmap_image.h"
#include "image/internal_image.h"
#include "runtime/buffer.h"
#include "runtime/charconv.h"
#include "runtime/intl.h"
#include "runtime/logger.h"
#include "runtime/meta/meta_adapter.h"
#include "runtime/mformat.h"
#include "runtime/nvterror.h"
#include "runtime/threads.h"

#include "platform/virtual_memory.h"

#include <oneapi/tbb/enumerable_thread_specific.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <optional>
#include <type_traits>
#include <vector>

namespace qel::cmss {

using color::_colorspace;

class _converter::_impl {
public:
    _impl(const _colorspace& from, const _colorspace& to, const _config_params& params);

    const _colorspace& from() const { return *m_from; }
    const _colorspace& to() const { return *m_to; }

    // Declared in this order so that the transformation goes first, then m_to, then m_from.
    std::unique_ptr<_colorspace> m_from;
    std::unique_ptr<_colorspace> m_to;
    int intent = k_intent_perceptual;
    bool rendering = true;
    std::unique_ptr<_transformation> transformation;
};

namespace {

const intl::_text_domain& cmss_domain()
{
    static const intl::_text_domain domain(intl::k_domain_cmss);
    return domain;
}

[[noreturn]] void fail_assertion(int line, const char* condition)
{
    throw_assertion(QEL_FILE, line, condition, "");
}

// Pixels per pass of the transformation: 512 slots are 32 KiB, so a chunk stays in the
// first-level cache while op after op runs over it.
constexpr int k_chunk_pixels = 512;

// What one worker thread converts with, made once per thread and conversion: the float
// samples of a chunk on each bitmap side and the pixel slots of a chunk.
struct _row_scratch {
    _row_scratch(int in_channels, int out_channels)
        : in(k_chunk_pixels * std::max(in_channels, 1))
        , out(k_chunk_pixels * std::max(out_channels, 1))
        , pixels(k_chunk_pixels)
    {
    }

    _buffer<float> in;
    _buffer<float> out;
    _pixel_buffer pixels;
};

using _scratch_store = tbb::enumerable_thread_specific<_row_scratch, threads::_container_allocator<_row_scratch>>;

// A pass over fewer pixels than the buffer holds (the last chunk of a row) shows the
// transformation only those; the full count comes back afterwards.
class _pass_count {
public:
    _pass_count(_pixel_buffer& pixels, int count)
        : pixels_(pixels)
        , full_(pixels.count)
    {
        pixels_.count = static_cast<std::uint64_t>(count);
    }
    ~_pass_count() { pixels_.count = full_; }
    _pass_count(const _pass_count&) = delete;
    _pass_count& operator=(const _pass_count&) = delete;

private:
    _pixel_buffer& pixels_;
    std::uint64_t full_;
};

// Copies n pixels of `channels` interleaved floats into the first floats of their slots.
void interleaved_to_slots(const float* in, int channels, int n, _pixel_buffer& pixels)
{
    float* slot = pixels.data;
    if (channels == 3) {
        for (int i = 0; i < n; ++i, slot += k_pixel_floats, in += 3) {
            slot[0] = in[0];
            slot[1] = in[1];
            slot[2] = in[2];
        }
        return;
    }
    for (int i = 0; i < n; ++i, slot += k_pixel_floats, in += channels)
        for (int c = 0; c < channels; ++c)
            slot[c] = in[c];
}

// Copies the first `channels` floats of n slots into interleaved floats.
void slots_to_interleaved(const _pixel_buffer& pixels, int channels, int n, float* out)
{
    const float* slot = pixels.data;
    if (channels == 3) {
        for (int i = 0; i < n; ++i, slot += k_pixel_floats, out += 3) {
            out[0] = slot[0];
            out[1] = slot[1];
            out[2] = slot[2];
        }
        return;
    }
    for (int i = 0; i < n; ++i, slot += k_pixel_floats, out += channels)
        for (int c = 0; c < channels; ++c)
            out[c] = slot[c];
}

// Row adapters. Each reads or writes `count` pixels of a row from column x0 on, chunk by
// chunk: load(y, i, n) fills slots 0 .. n-1 with pixels x0 + i .. x0 + i + n - 1 of row y,
// store(y, i, n) writes them back. They hold no buffers; the scratch is the worker's.

class _input_bitmap_adapter {
public:
    _input_bitmap_adapter(const image::_bitmap_image_source& rows, int x0, int channels)
        : rows_(&rows)
        , x0_(x0)
        , channels_(channels)
    {
    }
    void load(int y, int i, int n, _row_scratch& scratch) const
    {
        rows_->read_scan(y, x0_ + i, n, scratch.in);
        interleaved_to_slots(scratch.in.data(), channels_, n, scratch.pixels);
    }

private:
    const image::_bitmap_image_source* rows_;
    int x0_;
    int channels_;
};

class _output_bitmap_adapter {
public:
    _output_bitmap_adapter(image::_bitmap_image_dest& rows, int x0, int channels)
        : rows_(&rows)
        , x0_(x0)
        , channels_(channels)
    {
    }
    void store(int y, int i, int n, _row_scratch& scratch) const
    {
        slots_to_interleaved(scratch.pixels, channels_, n, scratch.out.data());
        rows_->write_scan(y, x0_ + i, n, scratch.out);
    }

private:
    image::_bitmap_image_dest* rows_;
    int x0_;
    int channels_;
};

class _input_qoz_adapter {
public:
    _input_qoz_adapter(const image::_internal_image& image, int x0, float e, float f)
        : b_(image.chnb().data())
        , e_(image.chne().data())
        , f_(image.chnf().data())
        , width_(image.chnb().width())
        , x0_(x0)
        , e_value_(e)
        , f_value_(f)
        // Chroma strictly inside (-1, 1) on both axes replaces the planes' chroma.
        , constant_chroma_(e > -1.0f && e < 1.0f && f > -1.0f && f < 1.0f)
    {
    }
    void load(int y, int i, int n, _row_scratch& scratch) const
    {
        const std::ptrdiff_t first = static_cast<std::ptrdiff_t>(y) * width_ + x0_ + i;
        const float* b = b_ + first;
        float* slot = scratch.pixels.data;
        if (constant_chroma_) {
            for (int k = 0; k < n; ++k, slot += k_pixel_floats) {
                slot[0] = b[k];
                slot[1] = e_value_;
                slot[2] = f_value_;
            }
            return;
        }
        const float* e = e_ + first;
        const float* f = f_ + first;
        for (int k = 0; k < n; ++k, slot += k_pixel_floats) {
            slot[0] = b[k];
            slot[1] = e[k];
            slot[2] = f[k];
        }
    }

private:
    const float* b_;
    const float* e_;
    const float* f_;
    int width_;
    int x0_;
    float e_value_;
    float f_value_;
    bool constant_chroma_;
};

class _output_qoz_adapter {
public:
    _output_qoz_adapter(image::_internal_image& image, int x0, int y0)
        : b_(image.chnb().data())
        , e_(image.chne().data())
        , f_(image.chnf().data())
        , width_(image.chnb().width())
        , x0_(x0)
        , y0_(y0)
    {
    }
    // The samples of the three planes at row y, column i of the region.
    std::array<float*, 3> samples_at(int y, int i) const
    {
        const std::ptrdiff_t first = static_cast<std::ptrdiff_t>(y0_ + y) * width_ + x0_ + i;
        return { b_ + first, e_ + first, f_ + first };
    }
    void store(int y, int i, int n, _row_scratch& scratch) const
    {
        const std::ptrdiff_t first = static_cast<std::ptrdiff_t>(y0_ + y) * width_ + x0_ + i;
        float* b = b_ + first;
        float* e = e_ + first;
        float* f = f_ + first;
        const float* slot = scratch.pixels.data;
        for (int k = 0; k < n; ++k, slot += k_pixel_floats) {
            b[k] = slot[0];
            e[k] = slot[1];
            f[k] = slot[2];
        }
    }

private:
    float* b_;
    float* e_;
    float* f_;
    int width_;
    int x0_;
    int y0_;
};

// The row loop's body: rows [from, to) of the region, chunk by chunk through the calling
// thread's scratch. Copies share the transformation, the scratch store and the step counter.
template <class Input, class Output> class _cmss_converter {
public:
    _cmss_converter(const Input& input, const Output& output, const _transformation& transformation, int count,
        _scratch_store& scratch, const _config_params& params, _task_step_counter& steps)
        : input_(input)
        , output_(output)
        , transformation_(&transformation)
        , count_(count)
        , scratch_(&scratch)
        , params_(&params)
        , steps_(&steps)
    {
    }

    void operator()(int from, int to) const
    {
        _row_scratch& scratch = scratch_->local();
        for (int y = from; y < to; ++y) {
            for (int i = 0; i < count_; i += k_chunk_pixels) {
                const int n = std::min(k_chunk_pixels, count_ - i);
                const _pass_count pass(scratch.pixels, n);
                input_.load(y, i, n, scratch);
                transformation_->apply(scratch.pixels, *params_);
                output_.store(y, i, n, scratch);
            }
            steps_->next();
        }
    }

private:
    Input input_;
    Output output_;
    const _transformation* transformation_;
    int count_;
    _scratch_store* scratch_;
    const _config_params* params_;
    _task_step_counter* steps_;
};

template <class Input, class Output>
void run_rows(int top, int bottom, const Input& input, const Output& output, const _transformation& transformation,
    int count, int in_channels, int out_channels, _task_step_counter& steps)
{
    _scratch_store scratch(in_channels, out_channels);
    const _config_params empty;
    threads::parallel_for(
        top, bottom, _cmss_converter<Input, Output>(input, output, transformation, count, scratch, empty, steps));
}

// Colours of 8-bit three-channel bitmaps repeat a great deal (smooth skin, sky, walls), so
// each worker remembers the converted values of the colours it has met in a direct-mapped
// table, and only the colours it does not find there go through the transformation. The
// transformation works on each pixel alone, so the values are bit for bit those of
// converting every pixel.
constexpr int k_memo_bits = 16;
constexpr std::uint32_t k_memo_empty = 0xffffffffu; // no 24-bit colour has this key
// Below this many pixels filling the tables costs more than they save.
constexpr std::int64_t k_memo_min_pixels = std::int64_t(1) << 18;

struct _memo_entry {
    std::uint32_t key;
    float value[3];
};

struct _memo_scratch {
    _memo_scratch()
        : row(3, 3)
        , missed(k_chunk_pixels)
        , table(new _memo_entry[k_memo_entries])
    {
        // A megabyte of fresh pages for each worker of each conversion: brought in at once
        // rather than faulted in entry by entry.
        nvt::platform::populate_pages(table.get(), k_memo_entries * sizeof(_memo_entry));
        std::fill_n(table.get(), k_memo_entries, _memo_entry { k_memo_empty, { 0.f, 0.f, 0.f } });
    }

    static constexpr std::size_t k_memo_entries = std::size_t(1) << k_memo_bits;

    _row_scratch row; // the chunk's converted values, in the layout the output adapters read
    _pixel_buffer missed; // the colours of a chunk not found in the table, packed
    std::array<int, k_chunk_pixels> column {}; // where in the chunk each missed colour sits
    std::unique_ptr<_memo_entry[]> table;
};

using _memo_store = tbb::enumerable_thread_specific<_memo_scratch, threads::_container_allocator<_memo_scratch>>;

// The float an 8-bit sample reads as (see image::_bitmap_image_common::read_scan).
const std::array<float, 256>& sample_levels()
{
    static const std::array<float, 256> levels = [] {
        std::array<float, 256> l {};
        for (int i = 0; i < 256; ++i)
            l[static_cast<std::size_t>(i)] = static_cast<float>(i) * 0.003921569f;
        return l;
    }();
    return levels;
}

std::size_t memo_slot(std::uint32_t key)
{
    return static_cast<std::size_t>((key * 0x9e3779b1u) >> (32 - k_memo_bits));
}

// The row loop of an 8-bit three-channel source into an output of three channels. The values
// of a chunk go straight into the planes of a working image, or into the pixel slots the
// bitmap adapters store from. The table lookup has no branch: every pixel takes its entry's
// value and is written down as missed, and only a missed one moves the miss count on (its
// value is then replaced once the missed colours are converted).
template <class Output> class _memo_converter {
public:
    _memo_converter(const unsigned char* samples, int width, int x0, const Output& output,
        const _transformation& transformation, int count, _memo_store& store, _task_step_counter& steps)
        : samples_(samples)
        , width_(width)
        , x0_(x0)
        , output_(output)
        , transformation_(&transformation)
        , count_(count)
        , store_(&store)
        , steps_(&steps)
    {
    }

    void operator()(int from, int to) const
    {
        _memo_scratch& scratch = store_->local();
        const float* levels = sample_levels().data();
        const _memo_entry* table = scratch.table.get();
        int* column = scratch.column.data();
        for (int y = from; y < to; ++y) {
            const unsigned char* row = samples_ + (static_cast<std::ptrdiff_t>(y) * width_ + x0_) * 3;
            for (int i = 0; i < count_; i += k_chunk_pixels) {
                const int n = std::min(k_chunk_pixels, count_ - i);
                const unsigned char* chunk = row + static_cast<std::ptrdiff_t>(i) * 3;
                const _targets targets = targets_of(y, i, scratch);
                float* missed = scratch.missed.data;
                int misses = 0;
                const unsigned char* p = chunk;
                for (int k = 0; k < n; ++k, p += 3) {
                    const std::uint32_t key = colour_key(p);
                    const _memo_entry& entry = table[memo_slot(key)];
                    targets.put(k, entry.value);
                    float* m = missed + static_cast<std::ptrdiff_t>(misses) * k_pixel_floats;
                    m[0] = levels[p[0]];
                    m[1] = levels[p[1]];
                    m[2] = levels[p[2]];
                    column[misses] = k;
                    misses += entry.key != key ? 1 : 0;
                }
                if (misses > 0)
                    convert_missed(scratch, targets, chunk, misses);
                if constexpr (!k_planes) {
                    const _pass_count pass(scratch.row.pixels, n);
                    output_.store(y, i, n, scratch.row);
                }
            }
            steps_->next();
        }
    }

private:
    static constexpr bool k_planes = std::is_same_v<Output, _output_qoz_adapter>;

    // Where the values of a chunk's pixels go: three planes, or the slots of the scratch.
    struct _targets {
        float* first[3];
        int step;
        void put(int k, const float* value) const
        {
            const std::ptrdiff_t at = static_cast<std::ptrdiff_t>(k) * step;
            first[0][at] = value[0];
            first[1][at] = value[1];
            first[2][at] = value[2];
        }
    };

    _targets targets_of(int y, int i, _memo_scratch& scratch) const
    {
        if constexpr (k_planes) {
            const std::array<float*, 3> planes = output_.samples_at(y, i);
            return { { planes[0], planes[1], planes[2] }, 1 };
        } else {
            float* slot = scratch.row.pixels.data;
            return { { slot, slot + 1, slot + 2 }, k_pixel_floats };
        }
    }

    static std::uint32_t colour_key(const unsigned char* p)
    {
        return (std::uint32_t(p[0]) << 16) | (std::uint32_t(p[1]) << 8) | p[2];
    }

    // Converts the packed colours, puts their values where they belong in the chunk and
    // remembers them.
    void convert_missed(_memo_scratch& scratch, const _targets& targets, const unsigned char* chunk, int misses) const
    {
        {
            const _pass_count pass(scratch.missed, misses);
            transformation_->apply(scratch.missed);
        }
        const float* value = scratch.missed.data;
        for (int m = 0; m < misses; ++m, value += k_pixel_floats) {
            const int k = scratch.column[static_cast<std::size_t>(m)];
            targets.put(k, value);
            const std::uint32_t key = colour_key(chunk + static_cast<std::ptrdiff_t>(k) * 3);
            _memo_entry& entry = scratch.table[memo_slot(key)];
            entry.key = key;
            entry.value[0] = value[0];
            entry.value[1] = value[1];
            entry.value[2] = value[2];
        }
    }

    const unsigned char* samples_;
    int width_;
    int x0_;
    Output output_;
    const _transformation* transformation_;
    int count_;
    _memo_store* store_;
    _task_step_counter* steps_;
};

// Rows [top, bottom) of a bitmap source, `count` pixels from column x0, into `output`. An
// 8-bit source of three channels into three goes through the workers' colour tables: those
// in `memo` when given (kept from one call to the next), else tables of this call alone.
template <class Output>
void run_bitmap_rows(int top, int bottom, const image::_bitmap_image_source& source, int x0, const Output& output,
    const _transformation& transformation, int count, int in_channels, int out_channels, _task_step_counter& steps,
    _memo_store* memo = nullptr)
{
    const auto* bytes = dynamic_cast<const image::_bitmap_image_common<unsigned char>*>(&source);
    const std::int64_t pixels = std::int64_t(bottom - top) * count;
    if (bytes && in_channels == 3 && out_channels == 3 && bytes->channels() == 3
        && (memo || pixels >= k_memo_min_pixels)) {
        std::optional<_memo_store> own;
        if (!memo)
            memo = &own.emplace();
        threads::parallel_for(top, bottom,
            _memo_converter<Output>(
                bytes->data(), bytes->get_width(), x0, output, transformation, count, *memo, steps));
        return;
    }
    run_rows(top, bottom, _input_bitmap_adapter(source, x0, in_channels), output, transformation, count, in_channels,
        out_channels, steps);
}

struct _region {
    int left;
    int right;
    int top;
    int bottom;
    int width() const { return right - left; }
};

_region read_region(const _config_params& params, int width, int height)
{
    const _region r { params.get_int_or(k_param_left, 0), params.get_int_or(k_param_right, width),
        params.get_int_or(k_param_top, 0), params.get_int_or(k_param_bottom, height) };
    if (r.left < 0 || r.left > r.right || r.right > width || r.top < 0 || r.top > r.bottom || r.bottom > height) {
        throw_bad_argument(QEL_FILE, __LINE__,
            (_mformat<char>(cmss_domain().translate(
                 "Conversion region left {0}, right {1}, top {2}, bottom {3} does not lie inside the {4} x {5} "
                 "image"))
                % r.left % r.right % r.top % r.bottom % width % height)
                .str());
    }
    return r;
}

void require_resident(const image::_internal_image& image, int line, const char* condition)
{
    if (!image.is_resident())
        fail_assertion(line, condition);
}

void log_conversion(const image::_generic_image& src, const std::string& from, const std::string& to)
{
    utils::logger::log_image((_mformat<char>("cmss convert {0} -> {1}") % from % to).str(), &src);
}

void copy_plane(const _channel<float>& from, _channel<float>& to)
{
    std::memcpy(to.data(), from.data(), static_cast<std::size_t>(from.size()) * sizeof(float));
}

// Order-preserving integer keys of floats: negative numbers below positive ones, -0 just
// below +0, every NaN above +inf.
constexpr std::uint32_t k_nan_key = 0xffffffffu;

std::uint32_t order_key(float v)
{
    if (std::isnan(v))
        return k_nan_key;
    const auto bits = std::bit_cast<std::uint32_t>(v);
    return (bits & 0x80000000u) ? ~bits : (bits | 0x80000000u);
}

float from_order_key(std::uint32_t key)
{
    if (key == k_nan_key)
        return std::numeric_limits<float>::quiet_NaN();
    return std::bit_cast<float>((key & 0x80000000u) ? (key & 0x7fffffffu) : ~key);
}

// Counts the keys whose bits above `shift + width` equal `prefix`, by the `width` bits
// at `shift`. The range of the parallel reduction is blocks of samples.
constexpr std::int64_t k_count_block = 1 << 16;

template <int Bits> class _key_histogram {
public:
    _key_histogram(const float* samples, std::int64_t n, int shift, std::uint32_t prefix, bool whole)
        : samples_(samples)
        , n_(n)
        , shift_(shift)
        , prefix_(prefix)
        , whole_(whole)
    {
        counts_.fill(0);
    }
    _key_histogram(_key_histogram& other, threads::split)
        : _key_histogram(other.samples_, other.n_, other.shift_, other.prefix_, other.whole_)
    {
    }

    void operator()(int first_block, int end_block)
    {
        constexpr std::uint32_t mask = (1u << Bits) - 1;
        const std::int64_t first = first_block * k_count_block;
        const std::int64_t end = std::min<std::int64_t>(n_, end_block * k_count_block);
        for (std::int64_t i = first; i < end; ++i) {
            const std::uint32_t key = order_key(samples_[i]);
            if (whole_ || (key >> (shift_ + Bits)) == prefix_)
                ++counts_[(key >> shift_) & mask];
        }
    }
    void join(_key_histogram& other)
    {
        for (std::size_t i = 0; i < counts_.size(); ++i)
            counts_[i] += other.counts_[i];
    }

    // The bin that holds the element of the given rank among the counted keys; the rank
    // becomes the rank inside that bin.
    std::uint32_t find(std::int64_t& rank) const
    {
        for (std::uint32_t bin = 0; bin < counts_.size(); ++bin) {
            if (rank < counts_[bin])
                return bin;
            rank -= counts_[bin];
        }
        return static_cast<std::uint32_t>(counts_.size() - 1); // not reached for rank < count
    }

private:
    const float* samples_;
    std::int64_t n_;
    int shift_;
    std::uint32_t prefix_;
    bool whole_;
    std::array<std::int64_t, (1u << Bits)> counts_;
};

template <int Bits>
std::uint32_t histogram_pass(
    const float* samples, std::int64_t n, int shift, std::uint32_t prefix, bool whole, std::int64_t& rank)
{
    _key_histogram<Bits> histogram(samples, n, shift, prefix, whole);
    const auto blocks = static_cast<int>((n + k_count_block - 1) / k_count_block);
    threads::parallel_reduce(0, blocks, histogram);
    return histogram.find(rank);
}

} // namespace

namespace detail {

std::string state_name(int state)
{
    switch (state) {
    case _colorspace::STATE_EXTERNAL:
        return "external";
    case _colorspace::STATE_LINEARIZED:
        return "linearized";
    case _colorspace::STATE_INTERNAL:
        return "internal";
    default:
        return "unknown";
    }
}

std::string describe_bnoise(const image::_generic_image_meta& meta)
{
    const auto tag = meta.find(image::_internal_image_meta::bnoise_tag_name());
    if (tag == meta.end())
        return "unknown";
    try {
        return (_mformat<char>("{0}") % image::read_float_tag(tag->second)).str();
    } catch (const _nvterror&) {
        return "unknown";
    }
}

std::string describe_bitmap_source(const image::_generic_image& image, const image::_bitmap_image_source& rows)
{
    const _colorspace& cs = image.get_meta().get_colorspace();
    return (_mformat<char>("bitmap(bnoise {0}, {1} {2}, {3}, highlight {4} EV)") % describe_bnoise(image.get_meta())
        % cs.get_name() % state_name(cs.get_state()) % (rows.is_hdr() ? "hdr" : "non-hdr") % cs.get_highlight())
        .str();
}

std::string describe_bitmap_dest(const image::_generic_image& image)
{
    const _colorspace& cs = image.get_meta().get_colorspace();
    return (_mformat<char>("bitmap(bnoise {0}, {1} {2}, highlight {3} EV)") % describe_bnoise(image.get_meta())
        % cs.get_name() % state_name(cs.get_state()) % cs.get_highlight())
        .str();
}

std::string describe_internal(const image::_internal_image& image)
{
    return (_mformat<char>("internal(bnoise {0}, highlight {1} EV)") % describe_bnoise(image.get_meta())
        % image.get_meta().get_colorspace().get_highlight())
        .str();
}

float first_percentile(const float* samples, std::int64_t n)
{
    QEL_ASSERT(n > 0);
    // Radix selection on the 32-bit order keys: the top 12 bits, then the next 12 among the
    // keys of the chosen bin, then the last 8.
    std::int64_t rank = n / 100;
    const std::uint32_t high = histogram_pass<12>(samples, n, 20, 0, true, rank);
    const std::uint32_t middle = histogram_pass<12>(samples, n, 8, high, false, rank);
    const std::uint32_t low = histogram_pass<8>(samples, n, 0, (high << 12) | middle, false, rank);
    return from_order_key((high << 20) | (middle << 8) | low);
}

float noise_floor_from_percentile(float p)
{
    const float floor = static_cast<float>(-10.0 * std::log(2.0));
    return std::isnan(p) ? floor : std::max(p, floor);
}

} // namespace detail

int parse_intent(const std::wstring& word)
{
    if (word == L"perceptual")
        return k_intent_perceptual;
    if (word == L"relative")
        return k_intent_relative;
    if (word == L"saturation")
        return k_intent_saturation;
    if (word == L"absolute")
        return k_intent_absolute;
    throw_bad_argument(QEL_FILE, __LINE__,
        (_mformat<char>(cmss_domain().translate(
             "Unknown rendering intent ''{0}'': use perceptual, relative, saturation or absolute"))
            % utils::wide_to_utf8(word))
            .str());
}

_converter::_impl::_impl(const _colorspace& from, const _colorspace& to, const _config_params& params)
    : m_from(from.clone())
    , m_to(to.clone())
{
    intent = parse_intent(params.get_wstring_or(k_param_intent, L"perceptual"));
    rendering = params.get_bool_or(k_param_rendering, true);
    if (m_from->get_state() == _colorspace::STATE_UNKNOWN)
        fail_assertion(__LINE__, "Assertion 'm_from->get_state() != _colorspace::STATE_UNKNOWN'");
    if (m_to->get_state() == _colorspace::STATE_UNKNOWN)
        fail_assertion(__LINE__, "Assertion 'm_to->get_state() != _colorspace::STATE_UNKNOWN'");
    transformation = std::make_unique<_transformation>(intent, *m_from, *m_to, rendering);
}

_converter::_converter(const _colorspace& from, const _colorspace& to, const _config_params& params)
    : m_impl(std::make_unique<_impl>(from, to, params))
{
}

_converter::~_converter() = default;

const _colorspace& _converter::from() const
{
    return m_impl->from();
}

const _colorspace& _converter::to() const
{
    return m_impl->to();
}

int _converter::intent() const
{
    return m_impl->intent;
}

bool _converter::rendering() const
{
    return m_impl->rendering;
}

void _converter::convert(const image::_generic_image& src, image::_generic_image& dest, _task_controller& controller,
    const _config_params& params) const
{
    const int width = src.get_meta().get_width();
    const int height = src.get_meta().get_height();
    if (width != dest.get_meta().get_width())
        fail_assertion(__LINE__, "Assertion 'src.get_width() == dest.get_width()'");
    if (height != dest.get_meta().get_height())
        fail_assertion(__LINE__, "Assertion 'src.get_height() == dest.get_height()'");

    const auto* src_internal = dynamic_cast<const image::_internal_image*>(&src);
    const auto* src_rows = dynamic_cast<const image::_bitmap_image_source*>(&src);
    auto* dest_internal = dynamic_cast<image::_internal_image*>(&dest);
    auto* dest_rows = dynamic_cast<image::_bitmap_image_dest*>(&dest);
    const _transformation& transformation = *m_impl->transformation;

    if (src_internal && dest_internal) {
        if (utils::logger::logging_enabled())
            log_conversion(src, detail::describe_internal(*src_internal), detail::describe_internal(*dest_internal));
        require_resident(*src_internal, __LINE__, "Assertion 'src.is_resident()'");
        require_resident(*dest_internal, __LINE__, "Assertion 'dest.is_resident()'");
        _task_step_counter steps(controller, 3);
        copy_plane(src_internal->chnb(), dest_internal->chnb());
        steps.next();
        copy_plane(src_internal->chne(), dest_internal->chne());
        steps.next();
        copy_plane(src_internal->chnf(), dest_internal->chnf());
        steps.next();
        return;
    }

    if (src_rows && dest_internal) {
        const _band_conversion whole(*this, src, *dest_internal);
        _task_step_counter steps(controller, height);
        whole.convert_band(src, height, 0, steps);
        whole.finish();
        return;
    }

    if (src_internal && dest_rows) {
        if (utils::logger::logging_enabled())
            log_conversion(src, detail::describe_internal(*src_internal), detail::describe_bitmap_dest(dest));
        require_resident(*src_internal, __LINE__, "Assertion 'src.is_resident()'");
        const int channels = m_impl->to().datacount();
        if (dest.get_meta().get_colorspace().datacount() != channels)
            fail_assertion(__LINE__, "Assertion 'dest_meta.get_colorspace().datacount() == m_impl->to().datacount()'");
        const float e = params.get_float_or(k_param_e, -1.0f);
        const float f = params.get_float_or(k_param_f, -1.0f);
        // The region only concerns a bitmap target; a working image is always converted whole.
        const _region region = read_region(params, width, height);

        _task_step_counter steps(controller, height);
        run_rows(region.top, region.bottom, _input_qoz_adapter(*src_internal, region.left, e, f),
            _output_bitmap_adapter(*dest_rows, region.left, channels), transformation, region.width(), 3, channels,
            steps);
        return;
    }

    if (src_rows && dest_rows) {
        if (utils::logger::logging_enabled())
            log_conversion(src, detail::describe_bitmap_source(src, *src_rows), detail::describe_bitmap_dest(dest));
        const int in_channels = m_impl->from().datacount();
        const int out_channels = m_impl->to().datacount();
        if (src.get_meta().get_colorspace().datacount() != in_channels)
            fail_assertion(__LINE__, "Assertion 'src_meta.get_colorspace().datacount() == m_impl->from().datacount()'");
        if (dest.get_meta().get_colorspace().datacount() != out_channels)
            fail_assertion(__LINE__, "Assertion 'dest_meta.get_colorspace().datacount() == m_impl->to().datacount()'");
        const _region region = read_region(params, width, height);

        _task_step_counter steps(controller, height);
        run_bitmap_rows(region.top, region.bottom, *src_rows, region.left,
            _output_bitmap_adapter(*dest_rows, region.left, out_channels), transformation, region.width(), in_channels,
            out_channels, steps);
        return;
    }

    utils::logger::log_image("cmss convert failed - can't find suitable convertion", &src);
    throw_logic_error(QEL_FILE, __LINE__, cmss_domain().translate("Can't find suitable color spaces conversion."));
}

struct _band_conversion::_memo {
    _memo_store store;
};

_band_conversion::_band_conversion(
    const _converter& converter, const image::_generic_image& band, image::_internal_image& dst)
    : converter_(&converter)
    , dst_(&dst)
{
    const auto* rows = dynamic_cast<const image::_bitmap_image_source*>(&band);
    if (!rows)
        fail_assertion(__LINE__, "Assertion 'band is a bitmap'");
    if (band.get_meta().get_width() != dst.get_meta().get_width())
        fail_assertion(__LINE__, "Assertion 'src.get_width() == dest.get_width()'");
    if (utils::logger::logging_enabled())
        log_conversion(band, detail::describe_bitmap_source(band, *rows), detail::describe_internal(dst));
    require_resident(dst, __LINE__, "Assertion 'dest.is_resident()'");
    bnoise_ = dst.get_bnoise();
    channels_ = band.get_meta().get_colorspace().datacount();
    if (channels_ != converter.m_impl->from().datacount())
        fail_assertion(__LINE__, "Assertion 'src_meta.get_colorspace().datacount() == m_impl->from().datacount()'");
    dst.get_meta().external_blocks()[k_external_colorspace_block] = converter.m_impl->from().get_meta();
    if (std::int64_t(dst.get_meta().get_width()) * dst.get_meta().get_height() >= k_memo_min_pixels)
        memo_ = std::make_unique<_memo>();
}

_band_conversion::~_band_conversion() = default;

void _band_conversion::convert_band(
    const image::_generic_image& band, int rows, int top, _task_step_counter& steps) const
{
    const auto* source = dynamic_cast<const image::_bitmap_image_source*>(&band);
    const int width = dst_->get_meta().get_width();
    if (!source || band.get_meta().get_width() != width)
        fail_assertion(__LINE__, "Assertion 'src.get_width() == dest.get_width()'");
    if (rows < 0 || rows > band.get_meta().get_height() || top < 0 || top > dst_->get_meta().get_height() - rows)
        fail_assertion(__LINE__, "Assertion 'band rows inside both images'");
    // The band's row y lands on the target's row top + y.
    run_bitmap_rows(0, rows, *source, 0, _output_qoz_adapter(*dst_, 0, top), *converter_->m_impl->transformation, width,
        channels_, 3, steps, memo_ ? &memo_->store : nullptr);
}

void _band_conversion::finish() const
{
    if (bnoise_ < -20.0f) {
        const _channel<float>& b = dst_->chnb();
        const float floor = detail::noise_floor_from_percentile(detail::first_percentile(b.data(), b.size()));
        dst_->get_meta().set(image::_internal_image_meta::bnoise_tag_name(), image::make_float_tag(floor));
    }
}

void convert(const image::_generic_image& src, image::_generic_image& dst, _task_controller& controller,
    const _config_params& params)
{
    const _converter converter(src.get_meta().get_colorspace(), dst.get_meta().get_colorspace(), params);
    converter.convert(src, dst, controller, params);
}

} // namespace qel::cmss
