/*
 * Stores interleaved pixels in one flat sample block and converts runs of a row between the stored
 * type and float. A bitmap takes its size and channel count from its meta, so construction checks
 * the sides and the sample count before the block is allocated. Row reads and writes then only
 * compute an offset and scale, round or copy. Cloning rebuilds the meta first and copies the
 * samples into a new bitmap made from it. The 8-bit class also turns itself into a byte string
 * with a size header and back, checking the header against the bytes present before it allocates.
 */
#include "image/bitmap_image.h"

#include "runtime/channel.h"
#include "runtime/mformat.h"
#include "runtime/nvterror.h"

#include <climits>
#include <cstring>
#include <new>
#include <type_traits>

namespace qel::image {

namespace {

// Sample conversion of one stored type: the read scale and the write rounding.
template <class T> struct _sample_traits;

template <> struct _sample_traits<unsigned char> {
    static constexpr float scale = 0.003921569f; // 1/255 in single precision
    static constexpr float top = 255.f;
};

template <> struct _sample_traits<unsigned short> {
    static constexpr float scale = 1.5259022e-05f; // 1/65535 in single precision
    static constexpr float top = 65535.f;
};

// Rounds to nearest with halves up. NaN and values at or above the top store the top; negative values store 0
// (the small negatives that colour transforms produce for out-of-gamut colours must not wrap to near-white).
template <class T> T to_sample(float v)
{
    // For 8 bits, 0.5 gives 127.5 + 0.5 = 128 and is stored as 128, while 1.0 gives 255.5 and is
    // capped at 255.
    float s = v * _sample_traits<T>::top + 0.5f;
    // The negated test is deliberate: NaN fails every comparison, so it lands here too and never
    // reaches the integer cast, where it would be undefined.
    if (!(s < _sample_traits<T>::top))
        s = _sample_traits<T>::top;
    else if (s < 0.f)
        s = 0.f;
    return static_cast<T>(s);
}

// channels × width × height as the buffer's element count. A count beyond 32 bits can never be allocated, so it
// fails as out of memory; the pixel count is checked first, so the product cannot overflow either.
int sample_count(const _bitmap_image_meta& meta, int width, int height)
{
    // Widened before multiplying, since two int sides can overflow 32 bits. A zero side gives a
    // count of 0, an empty bitmap.
    const std::int64_t pixels = static_cast<std::int64_t>(width) * height;
    const std::int64_t channels = meta.get_colorspace().datacount();
    if (pixels < 0 || pixels > INT_MAX || pixels * channels > INT_MAX)
        throw std::bad_alloc();
    return static_cast<int>(pixels * channels);
}

// Runs inside the constructor's initialiser list, so a negative side throws before the samples are
// sized. The message names both sides whichever one failed.
int checked_side(int side)
{
    if (side < 0)
        throw_assertion(QEL_FILE, __LINE__, "Assertion '( width >= 0 ) && ( height >= 0 )'", "");
    return side;
}

// Each cast keeps only the low 8 bits, most significant byte first: 640 (0x280) becomes 00 00 02
// 80.
void put_be32(std::string& out, std::uint32_t value)
{
    out += static_cast<char>(value >> 24);
    out += static_cast<char>(value >> 16);
    out += static_cast<char>(value >> 8);
    out += static_cast<char>(value);
}

// Goes through unsigned char because plain char may be signed, and a byte such as 0x80 would then
// smear ones over the higher bits. The caller makes sure that four bytes exist from `at` on.
std::uint32_t get_be32(const std::string& in, std::size_t at)
{
    return static_cast<std::uint32_t>(static_cast<unsigned char>(in[at])) << 24
        | static_cast<std::uint32_t>(static_cast<unsigned char>(in[at + 1])) << 16
        | static_cast<std::uint32_t>(static_cast<unsigned char>(in[at + 2])) << 8
        | static_cast<std::uint32_t>(static_cast<unsigned char>(in[at + 3]));
}

} // namespace

// ---- _bitmap_image_meta ---------------------------------------------------------------------------------

_bitmap_image_meta::_bitmap_image_meta(
    std::int32_t width, std::int32_t height, std::unique_ptr<color::_colorspace> colorspace)
    : _generic_image_meta(width, height)
    , colorspace_(std::move(colorspace))
{
    // The getters dereference the pointer without a test, so null has to be stopped here.
    QEL_ASSERT(nullptr != colorspace_);
}

_bitmap_image_meta::~_bitmap_image_meta() = default;

const color::_colorspace& _bitmap_image_meta::get_colorspace() const
{
    return *colorspace_;
}

// A bitmap sizes its samples from this descriptor once, at construction, but asks it for the
// channel count on every row access. A change made through this reference must therefore keep the
// datacount.
color::_colorspace& _bitmap_image_meta::get_colorspace()
{
    return *colorspace_;
}

// ---- _bitmap_image_common<T> ----------------------------------------------------------------------------

template <class T>
_bitmap_image_common<T>::_bitmap_image_common(std::unique_ptr<_bitmap_image_meta> meta)
    : _generic_image(std::move(meta), k_kind_bitmap)
    , width_(checked_side(get_meta().get_width()))
    , height_(checked_side(get_meta().get_height()))
    , samples_(sample_count(get_bitmap_meta(), width_, height_))
{
}

template <class T> _bitmap_image_common<T>::~_bitmap_image_common() = default;

template <class T> _bitmap_image_meta& _bitmap_image_common<T>::get_bitmap_meta()
{
    // The downcast holds because the constructor accepts nothing but a _bitmap_image_meta.
    return static_cast<_bitmap_image_meta&>(get_meta());
}

template <class T> const _bitmap_image_meta& _bitmap_image_common<T>::get_bitmap_meta() const
{
    return static_cast<const _bitmap_image_meta&>(get_meta());
}

template <class T> int _bitmap_image_common<T>::channels() const
{
    return get_bitmap_meta().get_colorspace().datacount();
}

template <class T> void _bitmap_image_common<T>::read_scan(int y, int x, int n, _buffer<float>& buffer) const
{
    const int c = channels();
    // With width 100 and 3 channels, pixel (5, 2) starts at sample (2 × 100 + 5) × 3 = 615.
    const std::ptrdiff_t first = (static_cast<std::ptrdiff_t>(y) * width_ + x) * c;
    const std::ptrdiff_t count = static_cast<std::ptrdiff_t>(n) * c;
    const T* in = samples_.data() + first;
    float* out = buffer.data();
    // A compile-time branch, as _sample_traits has no specialisation for float and the other
    // branch would not compile for it.
    if constexpr (std::is_same_v<T, float>) {
        std::memcpy(out, in, static_cast<std::size_t>(count) * sizeof(float));
    } else {
        for (std::ptrdiff_t i = 0; i < count; ++i)
            out[i] = static_cast<float>(in[i]) * _sample_traits<T>::scale;
    }
}

// Inverse of read_scan: an 8-bit 128 reads as about 0.50196 and is written back as 128, the error
// of the scale being far below half a step.
template <class T> void _bitmap_image_common<T>::write_scan(int y, int x, int n, const _buffer<float>& buffer)
{
    const int c = channels();
    const std::ptrdiff_t first = (static_cast<std::ptrdiff_t>(y) * width_ + x) * c;
    const std::ptrdiff_t count = static_cast<std::ptrdiff_t>(n) * c;
    const float* in = buffer.data();
    T* out = samples_.data() + first;
    if constexpr (std::is_same_v<T, float>) {
        std::memcpy(out, in, static_cast<std::size_t>(count) * sizeof(float));
    } else {
        for (std::ptrdiff_t i = 0; i < count; ++i)
            out[i] = to_sample<T>(in[i]);
    }
}

template <class T> bool _bitmap_image_common<T>::is_hdr() const
{
    return std::is_same_v<T, float>;
}

template <class T> std::unique_ptr<_bitmap_image_meta> _bitmap_image_common<T>::clone_meta() const
{
    auto meta = std::make_unique<_bitmap_image_meta>(width_, height_, get_bitmap_meta().get_colorspace().clone());
    get_meta().copy_extra_to(*meta);
    return meta;
}

template <class T> std::unique_ptr<_bitmap_image_common<T>> _bitmap_image_common<T>::clone() const
{
    // Built from the cloned meta, the copy has the same sides and channel count, so both sample
    // blocks have the same length.
    auto copy = std::make_unique<_bitmap_image_common<T>>(clone_meta());
    // A bitmap with a zero side has no samples to copy.
    if (samples_.count() > 0)
        internal::copy_block(copy->data(), data(), static_cast<std::size_t>(samples_.byte_count()));
    return copy;
}

// The member bodies are visible only in this file, so each sample type needs its instantiation
// here, matching the extern declarations in the header. A further integer type would also need its
// _sample_traits.
template class _bitmap_image_common<unsigned char>;
template class _bitmap_image_common<unsigned short>;
template class _bitmap_image_common<float>;

// ---- _bitmap_image_uint8 --------------------------------------------------------------------------------

std::unique_ptr<_bitmap_image_common<unsigned char>> _bitmap_image_uint8::clone() const
{
    // Overridden because the base version would create a plain _bitmap_image_common, which cannot
    // be serialised.
    auto copy = std::make_unique<_bitmap_image_uint8>(clone_meta());
    if (samples().count() > 0)
        internal::copy_block(copy->data(), data(), static_cast<std::size_t>(samples().byte_count()));
    return copy;
}

std::string _bitmap_image_uint8::format_name() const
{
    return k_rgb24_format;
}

std::string _bitmap_image_uint8::serialise() const
{
    // The header has no field for a channel count, and the reader assumes three bytes per pixel.
    if (channels() != 3)
        throw_runtime_error(QEL_FILE, __LINE__, "Unsupported image format");
    std::string bytes;
    bytes.reserve(8 + static_cast<std::size_t>(samples().byte_count()));
    put_be32(bytes, static_cast<std::uint32_t>(get_width()));
    put_be32(bytes, static_cast<std::uint32_t>(get_height()));
    bytes.append(reinterpret_cast<const char*>(data()), static_cast<std::size_t>(samples().byte_count()));
    return bytes;
}

std::unique_ptr<_bitmap_image_uint8> _bitmap_image_uint8::deserialise(const std::string& bytes)
{
    // The bytes come from file metadata: the sizes are checked against what is there before anything is
    // allocated, so a damaged thumbnail can neither leave samples unset nor ask for a huge block.
    if (bytes.size() < 8)
        throw_runtime_error(QEL_FILE, __LINE__,
            _mformat<char>("Corrupted rgb24 image: {0} bytes are too short for its size header") % bytes.size());
    // Read as unsigned into 64 bits, a size such as 0xFFFFFFFF stays a large positive number and
    // fails the range test below instead of turning into -1.
    const std::int64_t width = get_be32(bytes, 0);
    const std::int64_t height = get_be32(bytes, 4);
    const std::int64_t present = static_cast<std::int64_t>(bytes.size()) - 8;
    if (width <= 0 || width > INT32_MAX || height <= 0 || height > INT32_MAX)
        throw_runtime_error(
            QEL_FILE, __LINE__, _mformat<char>("Corrupted rgb24 image: invalid size {0} x {1}") % width % height);
    // Both sides are below 2^31, so their product fits in 64 bits; three times it may not, so the present
    // bytes are divided instead.
    const std::int64_t pixels = width * height;
    // The remainder is tested as well because the division drops it: for 2 × 1 pixels, 7 bytes
    // would also give 7 / 3 = 2.
    if (present % 3 != 0 || pixels != present / 3)
        throw_runtime_error(QEL_FILE, __LINE__,
            _mformat<char>("Corrupted rgb24 image: {0} x {1} pixels need 3 bytes each, but {2} bytes are present")
                % width % height % present);

    // The colour space is not part of the bytes, so a bitmap serialised from another three-channel
    // space comes back labelled sRGB.
    auto meta = std::make_unique<_bitmap_image_meta>(
        static_cast<std::int32_t>(width), static_cast<std::int32_t>(height), color::_colorspace_sRGB::create(true));
    auto bitmap = std::make_unique<_bitmap_image_uint8>(std::move(meta));
    std::memcpy(bitmap->data(), bytes.data() + 8, static_cast<std::size_t>(present));
    return bitmap;
}

} // namespace qel::image
