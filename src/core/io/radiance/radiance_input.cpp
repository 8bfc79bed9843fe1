#include "io/radiance/radiance_input.h"

#include "color/colorspace.h"
#include "image/bitmap_image.h"
#include "image/internal_image.h"
#include "io/io_detail.h"
#include "runtime/buffer.h"
#include "runtime/charconv.h"
#include "runtime/meta/meta_adapter.h"
#include "runtime/meta/tone_applied.h"
#include "runtime/mformat.h"

#include <algorithm>
#include <array>
#include <climits>
#include <cmath>
#include <cstring>
#include <exception>
#include <locale>
#include <sstream>
#include <vector>

namespace qel::io::radpic_input {

namespace {

constexpr char k_name[] = "pic";
constexpr char k_alias[] = "hdr";
constexpr char k_srgb[] = "srgb";

// The largest block the core allocator hands out; the float picture must fit in one.
constexpr std::int64_t k_max_block_bytes = INT32_MAX;

// Run-length scanlines carry their length in 15 bits.
constexpr std::uint32_t k_max_rle_length = 32767;

[[noreturn]] void fail(int line, const std::string& detail)
{
    throw_runtime_error(QEL_FILE, line, _mformat<char>(detail::translate("RADIANCE HDR input: {0}")) % detail);
}

[[noreturn]] void fail(int line, const char* detail)
{
    fail(line, detail::translate(detail));
}

// One header line: up to a line feed, or a carriage return whose next byte (the line
// feed of a CR LF pair) is dropped, or the end of the stream.
bool read_line(std::istream& in, std::string& line)
{
    line.clear();
    std::streambuf* buffer = in.rdbuf();
    bool any = false;
    for (;;) {
        const int c = buffer->sbumpc();
        if (c == std::char_traits<char>::eof()) {
            in.setstate(std::ios::eofbit);
            return any;
        }
        any = true;
        if (c == '\n')
            return true;
        if (c == '\r') {
            buffer->sbumpc();
            return true;
        }
        line.push_back(static_cast<char>(c));
    }
}

bool only_blanks_left(std::istream& in)
{
    in >> std::ws;
    return in.peek() == std::char_traits<char>::eof();
}

// A number field: one float, blanks around it allowed, nothing else.
float read_number(const std::string& key, const std::string& value)
{
    std::istringstream in(value);
    in.imbue(std::locale::classic());
    float number = 0.f;
    if (!(in >> number) || !only_blanks_left(in))
        fail(__LINE__, (_mformat<char>(detail::translate("Can''t get value for variable ''{0}''")) % key).str());
    return number;
}

// COLORCORR: writers put one correction per primary ("1 1 1"); one number is read
// as the same correction for all three. The metadata keeps a single value, so three
// numbers are recorded as their mean. The pixels are not corrected.
float read_colour_correction(const std::string& key, const std::string& value)
{
    std::istringstream in(value);
    in.imbue(std::locale::classic());
    float numbers[3] = {};
    int count = 0;
    while (count < 3 && in >> numbers[count])
        ++count;
    if ((count != 1 && count != 3) || (!in && !in.eof()) || !only_blanks_left(in))
        fail(__LINE__, (_mformat<char>(detail::translate("Can''t get value for variable ''{0}''")) % key).str());
    return count == 1 ? numbers[0] : (numbers[0] + numbers[1] + numbers[2]) / 3.f;
}

float cross(const float* p, const float* q, const float* w)
{
    return (q[1] - p[1]) * (w[0] - p[0]) - (q[0] - p[0]) * (w[1] - p[1]);
}

// PRIMARIES: eight numbers, kept only when the white point lies strictly inside the
// triangle of the primaries (other values describe no usable RGB space).
void read_primaries(const std::string& value, _radpic_header& header)
{
    std::istringstream in(value);
    in.imbue(std::locale::classic());
    std::array<float, 8> v {};
    for (float& number : v)
        if (!(in >> number))
            fail(__LINE__, "Can't parse PRIMARIES");
    if (!only_blanks_left(in))
        fail(__LINE__, "Can't parse PRIMARIES");
    const float* r = &v[0];
    const float* g = &v[2];
    const float* b = &v[4];
    const float* w = &v[6];
    if (cross(r, g, w) * cross(g, b, w) > 0.f && cross(b, r, w) * cross(r, g, w) > 0.f)
        header.primaries.assign(v.begin(), v.end());
}

void skip_blanks(const std::string& text, std::size_t& at)
{
    while (at < text.size() && std::isspace(static_cast<unsigned char>(text[at])))
        ++at;
}

// One "<sign><axis> <number>" item of the resolution line.
bool read_axis(const std::string& text, std::size_t& at, char& sign, char& axis, std::uint32_t& number)
{
    skip_blanks(text, at);
    if (at >= text.size() || (text[at] != '+' && text[at] != '-'))
        return false;
    sign = text[at++];
    skip_blanks(text, at);
    if (at >= text.size() || (text[at] != 'X' && text[at] != 'Y'))
        return false;
    axis = text[at++];
    skip_blanks(text, at);
    std::uint64_t value = 0;
    const std::size_t first_digit = at;
    while (at < text.size() && text[at] >= '0' && text[at] <= '9') {
        value = value * 10 + static_cast<std::uint64_t>(text[at++] - '0');
        if (value > UINT32_MAX)
            return false; // does not fit the number read
    }
    number = static_cast<std::uint32_t>(value);
    return at > first_digit;
}

void read_resolution(const std::string& line, _radpic_header& header)
{
    std::size_t at = 0;
    char sign[2], axis[2];
    std::uint32_t count[2];
    if (!read_axis(line, at, sign[0], axis[0], count[0]) || !read_axis(line, at, sign[1], axis[1], count[1])
        || axis[0] == axis[1])
        fail(__LINE__, "Can't parse sizes string");
    skip_blanks(line, at);
    if (at != line.size())
        fail(__LINE__, "Can't parse sizes string");

    // Sizes are kept signed, so each must fit in 31 bits; an empty picture is refused
    // too, and the float picture must fit in one block of the allocator.
    const std::uint64_t scanlines = count[0];
    const std::uint64_t length = count[1];
    if (scanlines == 0 || length == 0 || scanlines > INT32_MAX || length > INT32_MAX
        || scanlines * length * 3 * sizeof(float) > static_cast<std::uint64_t>(k_max_block_bytes))
        fail(__LINE__,
            (_mformat<char>(detail::translate("Unsupported image size {0} x {1}")) % count[axis[0] == 'X' ? 0 : 1]
                % count[axis[0] == 'X' ? 1 : 0])
                .str());

    header.x_major = axis[0] == 'X';
    header.first_count = count[0];
    header.second_count = count[1];
    for (int i = 0; i < 2; ++i) {
        const std::int32_t value = static_cast<std::int32_t>(count[i]) * (sign[i] == '-' ? -1 : 1);
        (axis[i] == 'X' ? header.x_size : header.y_size) = value;
    }
}

// Scanline bytes through a read-ahead buffer of one flat scanline.
class _scan_source {
public:
    _scan_source(std::istream& in, int capacity)
        : in_(in)
        , buffer_(capacity)
    {
    }

    void read(unsigned char* target, std::size_t n)
    {
        while (n > 0) {
            if (at_ == end_)
                refill();
            const std::size_t take = std::min(n, end_ - at_);
            std::memcpy(target, buffer_.data() + at_, take);
            target += take;
            at_ += take;
            n -= take;
        }
    }

    unsigned char byte()
    {
        unsigned char value;
        read(&value, 1);
        return value;
    }

private:
    void refill()
    {
        in_.read(reinterpret_cast<char*>(buffer_.data()), buffer_.count());
        at_ = 0;
        end_ = static_cast<std::size_t>(in_.gcount());
        if (end_ == 0)
            fail(__LINE__, "Insufficient data in Radiance stream");
    }

    std::istream& in_;
    _buffer<unsigned char> buffer_;
    std::size_t at_ = 0;
    std::size_t end_ = 0;
};

// New run-length form: the four components one after the other, each as literal
// chunks (count ≤ 128) and runs (128 + n, byte). Chunks that pass the end of the
// scanline are cut there; their bytes are still consumed.
void decode_new_form(_scan_source& source, unsigned char* scanline, std::uint32_t length)
{
    unsigned char literal[128];
    for (int component = 0; component < 4; ++component) {
        std::uint32_t position = 0;
        while (position < length) {
            const unsigned count = source.byte();
            if (count > 128) {
                const unsigned char value = source.byte();
                const std::uint32_t end = std::min<std::uint32_t>(position + (count - 128), length);
                for (; position < end; ++position)
                    scanline[position * 4 + component] = value;
            } else {
                source.read(literal, count);
                const std::uint32_t end = std::min<std::uint32_t>(position + count, length);
                for (unsigned i = 0; position < end; ++position, ++i)
                    scanline[position * 4 + component] = literal[i];
            }
        }
    }
}

// Old form: four-byte pixels; 1, 1, 1, n repeats the previous pixel n << shift times,
// the shift growing by 8 with each marker that directly follows another.
void decode_old_form(_scan_source& source, unsigned char* scanline, std::uint32_t length)
{
    int shift = 0;
    std::uint32_t position = 1; // the first pixel is already in place
    while (position < length) {
        unsigned char* pixel = scanline + std::size_t(position) * 4;
        source.read(pixel, 4);
        if (pixel[0] == 1 && pixel[1] == 1 && pixel[2] == 1) {
            // A count shifted by 32 or more does not fit in 32 bits: the file is damaged.
            if (shift >= 32)
                fail(__LINE__, "Invalid RLE stream");
            const std::uint64_t repeat = std::uint64_t(pixel[3]) << shift;
            const std::uint64_t end = std::min<std::uint64_t>(position + repeat, length);
            for (; position < end; ++position)
                std::memcpy(scanline + std::size_t(position) * 4, scanline + (std::size_t(position) - 1) * 4, 4);
            shift += 8;
        } else {
            ++position;
            shift = 0;
        }
    }
}

void decode_scanline(_scan_source& source, unsigned char* scanline, std::uint32_t length)
{
    source.read(scanline, 4);
    if (length >= 3 && length <= k_max_rle_length && scanline[0] == 2 && scanline[1] == 2 && scanline[2] < 128) {
        if (((std::uint32_t(scanline[2]) << 8) | scanline[3]) != length)
            fail(__LINE__, "Invalid RLE stream");
        decode_new_form(source, scanline, length);
    } else {
        decode_old_form(source, scanline, length);
    }
}

// Bytes left in the stream from its current position, or -1 when it cannot tell.
std::int64_t bytes_left(std::istream& in)
{
    const std::streampos here = in.tellg();
    if (here == std::streampos(-1))
        return -1;
    in.seekg(0, std::ios::end);
    const std::streampos end = in.tellg();
    in.clear();
    in.seekg(here);
    if (end == std::streampos(-1) || !in)
        return -1;
    return static_cast<std::int64_t>(end - here);
}

std::unique_ptr<color::_colorspace> make_colorspace(const _radpic_header& header, bool srgb)
{
    if (header.format == 0)
        return color::_colorspace_XYZ::create();
    if (!header.primaries.empty()) {
        color::_colorspace_RGB::primaries_type primaries {};
        std::copy(header.primaries.begin(), header.primaries.end(), primaries.begin());
        return color::_colorspace_RGB::create_from_primaries(primaries);
    }
    if (srgb)
        return color::_colorspace_sRGB::create(false);
    // The primaries Radiance assumes when a file names none.
    return color::_colorspace_RGB::create_from_primaries(
        { 0.64f, 0.33f, 0.29f, 0.60f, 0.15f, 0.06f, 0.3330f, 0.3330f });
}

std::unique_ptr<image::_bitmap_image_meta> make_meta(const _radpic_header& header, bool srgb)
{
    const std::int32_t width = std::abs(header.x_size);
    const std::int32_t height = std::abs(header.y_size);
    auto meta = std::make_unique<image::_bitmap_image_meta>(width, height, make_colorspace(header, srgb));
    image::_meta_collection& block = meta->external_blocks()[k_radiance_block];
    block.set("COLORCORR", image::make_float_tag(header.colorcorr));
    block.set("EXPOSURE", image::make_float_tag(header.exposure));
    block.set("PIXELASPECT", image::make_float_tag(header.pixel_aspect));
    block.set("Height", image::make_int_tag(height));
    block.set("Width", image::make_int_tag(width));
    block.set("VIEW", image::make_string_tag(utils::latin1_to_wide(header.view)));
    block.set("SOFTWARE", image::make_string_tag(utils::latin1_to_wide(header.software)));
    static const wchar_t* const formats[] = { L"XYZE", L"RGBE", L"" };
    block.set("FORMAT", image::make_string_tag(formats[header.format]));
    if (!header.primaries.empty())
        block.set("PRIMARIES", image::make_float_vector_tag(header.primaries));
    if (header.tone_applied)
        image::set_tone_applied(*meta);
    return meta;
}

} // namespace

_radpic_header read_radpic_header(std::istream& in)
{
    _radpic_header header;
    bool magic = false;
    std::string line;
    while (read_line(in, line) && !line.empty()) {
        if (line == "#?RADIANCE") {
            magic = true;
            continue;
        }
        if (line[0] == '#')
            continue;
        const std::size_t equals = line.find('=');
        if (equals == std::string::npos)
            continue;
        const std::string key = line.substr(0, equals);
        const std::string value = line.substr(equals + 1);
        if (key == "FORMAT") {
            if (value == "32-bit_rle_rgbe")
                header.format = 1;
            else if (value == "32-bit_rle_xyze")
                header.format = 0;
            else
                fail(__LINE__, "Invalid datatype");
        } else if (key == "EXPOSURE") {
            header.exposure *= read_number(key, value);
        } else if (key == "COLORCORR") {
            header.colorcorr *= read_colour_correction(key, value);
        } else if (key == "SOFTWARE") {
            header.software = value;
        } else if (key == "PIXELASPECT") {
            header.pixel_aspect = read_number(key, value);
        } else if (key == "VIEW") {
            header.view = value;
        } else if (key == "PRIMARIES") {
            read_primaries(value, header);
        } else if (key == k_radiance_tone_applied) {
            header.tone_applied = value == "1";
        }
    }
    if (!magic)
        fail(__LINE__, "Format identifier not found");
    read_line(in, line);
    read_resolution(line, header);
    // A header that ends with the stream leaves it at its end; the position is still wanted.
    in.clear();
    header.data_position = in.tellg();
    return header;
}

_config_node _input_radpic_factory::describe() const
{
    _config_node node(k_name, detail::translate("RADIANCE .pic/.hdr input driver"), { k_alias });
    node.add_bool_parameter(k_srgb, detail::translate("assume RGB data is sRGB"), true);
    return node;
}

bool _input_radpic_factory::probe(std::istream& in) const
{
    try {
        char magic[2] = { 0, 0 };
        in.read(magic, sizeof magic);
        return !in.fail() && magic[0] == '#' && magic[1] == '?';
    } catch (const std::exception&) {
        return false;
    }
}

std::unique_ptr<_input_file_itf> _input_radpic_factory::create(std::istream& in) const
{
    _radpic_header header = read_radpic_header(in);
    return std::make_unique<_input_radpic_file>(in, std::move(header));
}

_input_radpic_file::_input_radpic_file(std::istream& in, _radpic_header header)
    : in_(in)
    , header_(std::move(header))
{
}

std::string _input_radpic_file::format_name() const
{
    return k_name;
}

void _input_radpic_file::apply_options(const _config_params& options)
{
    srgb_ = options.get_bool_or(k_srgb, true);
}

std::unique_ptr<image::_generic_image_meta> _input_radpic_file::get_meta()
{
    return make_meta(header_, srgb_);
}

std::unique_ptr<image::_generic_image> _input_radpic_file::open_image(_task_controller& progress)
{
    const std::uint32_t scanlines = header_.first_count;
    const std::uint32_t length = header_.second_count;

    in_.clear();
    in_.seekg(header_.data_position);
    if (!in_)
        fail(__LINE__, "Insufficient data in Radiance stream");
    // Every scanline begins with four bytes, whatever its form: a file shorter than that
    // cannot hold the picture its header announces.
    const std::int64_t left = bytes_left(in_);
    if (left >= 0 && left < std::int64_t(scanlines) * 4)
        fail(__LINE__, "Insufficient data in Radiance stream");

    // The scanlines are kept as they decode and the picture is made once they all have:
    // memory follows the data the file really holds, not the size its header claims.
    std::unique_ptr<image::_bitmap_image_float> bitmap;
    int min_exponent = 255;
    {
        std::vector<unsigned char> pixels;
        {
            _task_controller_scaled reading(progress, 0.f, 0.66f);
            _task_step_counter steps(reading, static_cast<int>(scanlines));
            // Read ahead by one flat scanline, or a mebibyte for longer ones.
            _scan_source source(in_, static_cast<int>(std::min<std::int64_t>(std::int64_t(length) * 4, 1 << 20)));
            const std::size_t scanline_bytes = std::size_t(length) * 4;
            for (std::uint32_t s = 0; s < scanlines; ++s) {
                if (pixels.size() == pixels.capacity())
                    pixels.reserve(std::max(pixels.capacity() * 2, scanline_bytes));
                pixels.resize(pixels.size() + scanline_bytes);
                decode_scanline(source, pixels.data() + std::size_t(s) * scanline_bytes, length);
                steps.next();
            }
        }
        bitmap = std::make_unique<image::_bitmap_image_float>(make_meta(header_, srgb_));
        const int width = bitmap->get_width();
        const int height = bitmap->get_height();

        _task_controller_scaled converting(progress, 0.66f, 1.f);
        _task_step_counter steps(converting, height);
        float* out = bitmap->data();
        for (int i = 0; i < height; ++i) {
            const int row = header_.y_size < 0 ? i : height - 1 - i;
            for (int k = 0; k < width; ++k, out += 3) {
                const int column = header_.x_size > 0 ? k : width - 1 - k;
                const std::size_t index = header_.x_major ? std::size_t(column) * length + std::size_t(row)
                                                          : std::size_t(row) * length + std::size_t(column);
                const unsigned char* pixel = pixels.data() + index * 4;
                const int exponent = pixel[3];
                if (exponent == 0) {
                    out[0] = out[1] = out[2] = 0.f;
                    continue;
                }
                for (int c = 0; c < 3; ++c)
                    out[c] = std::ldexp(static_cast<float>(pixel[c]), exponent - 136);
                if ((pixel[0] | pixel[1] | pixel[2]) != 0)
                    min_exponent = std::min(min_exponent, exponent);
            }
            steps.next();
        }
    }

    // The noise floor follows from the exponent of the darkest pixel that is not black.
    const float bnoise = static_cast<float>(std::log(std::ldexp(1.0, min_exponent - 124)));
    bitmap->get_meta().set(image::_internal_image_meta::bnoise_tag_name(), image::make_float_tag(bnoise));
    return bitmap;
}

} // namespace qel::io::radpic_input
