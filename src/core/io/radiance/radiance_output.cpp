/*
 * Converts a library image to one linear colour space and streams it out as a Radiance picture.
 * The output file's one piece of state is an index into k_spaces: apply_options sets it, and write
 * uses it both for the conversion target and for the header, so the pixels agree with the stated
 * PRIMARIES. After the conversion each row is packed by encode_rgbe, offered to
 * encode_rle_scanline where the width allows it, and sent in the shorter form. The stream is
 * tested after the header, each row and the final flush, so a failure stops the work at once.
 */
#include "io/radiance/radiance_output.h"

#include "color/colorspace.h"
#include "image/bitmap_image.h"
#include "io/image_conversion.h"
#include "io/io_detail.h"
#include "io/radiance/radiance_input.h"
#include "runtime/buffer.h"
#include "runtime/meta/tone_applied.h"
#include "runtime/mformat.h"
#include "runtime/process_values.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace qel::io::radpic_output {

namespace {

constexpr char k_name[] = "pic";
constexpr char k_alias[] = "hdr";
constexpr char k_colorspace[] = "colorspace";

struct _space {
    const wchar_t* name;
    float chromaticities[8]; ///< red, green, blue, white as x, y
};

// The output spaces; the last one, XYZ, has no primaries.
constexpr _space k_spaces[] = {
    { L"sRGB", { 0.64f, 0.33f, 0.3f, 0.6f, 0.15f, 0.06f, 0.3127f, 0.3290f } },
    { L"Radiance", { 0.64f, 0.33f, 0.29f, 0.6f, 0.15f, 0.06f, 0.3333f, 0.3333f } },
    { L"Adobe", { 0.64f, 0.33f, 0.21f, 0.71f, 0.15f, 0.06f, 0.3127f, 0.3290f } },
    { L"ProPhoto", { 0.7347f, 0.2653f, 0.1596f, 0.8404f, 0.0366f, 0.0001f, 0.3457f, 0.3585f } },
    { L"WideGamut", { 0.7347f, 0.2653f, 0.1152f, 0.8264f, 0.1566f, 0.0177f, 0.3457f, 0.3585f } },
    { L"XYZ", {} },
};
// Must stay the index of the XYZ entry in k_spaces: target_space and header_text branch on it
// before they touch the chromaticities, which are all zero there.
constexpr int k_xyz = 5;

// The largest value RGBE holds: mantissa 255 at exponent byte 255.
const float k_max_rgbe = std::ldexp(255.f / 256.f, 127);

std::unique_ptr<color::_colorspace> target_space(int index)
{
    if (index == k_xyz)
        return color::_colorspace_XYZ::create();
    color::_colorspace_RGB::primaries_type primaries {};
    std::copy(std::begin(k_spaces[index].chromaticities), std::end(k_spaces[index].chromaticities), primaries.begin());
    return color::_colorspace_RGB::create_from_primaries(primaries);
}

// The header, byte for byte. The 19 blanks after the magic line have no line end of
// their own: they start the SOFTWARE line, so its key reads "<19 blanks>SOFTWARE" and
// readers that match keys exactly skip it. The layout is kept so that files stay byte
// for byte what this writer has always produced.
std::string header_text(int index, int width, int height, bool tone_applied)
{
    std::string text = "#?RADIANCE\n";
    text += std::string(19, ' ');
    text += (_mformat<char>("SOFTWARE={0}\n") % get_software_name()).str();
    // XYZE components are CIE XYZ already, so that branch writes no PRIMARIES line.
    if (index == k_xyz) {
        text += "FORMAT=32-bit_rle_xyze\n";
    } else {
        text += "FORMAT=32-bit_rle_rgbe\n";
        const float* c = k_spaces[index].chromaticities;
        text += (_mformat<char>("PRIMARIES={0} {1} {2} {3} {4} {5} {6} {7}\n") % c[0] % c[1] % c[2] % c[3] % c[4] % c[5]
            % c[6] % c[7])
                    .str();
    }
    // Only a rendered picture has it, so every other file keeps its bytes.
    if (tone_applied)
        text += std::string(radpic_input::k_radiance_tone_applied) + "=1\n";
    // The empty line ends the header variables; the resolution line has to follow it directly.
    text += "\n";
    // "-Y" first makes scanlines rows running from top to bottom and "+X" runs pixels left to
    // right, the order in which write walks the bitmap.
    text += (_mformat<char>("-Y {0} +X {1}\n") % height % width).str();
    return text;
}

void check(std::ostream& out)
{
    if (!out)
        detail::throw_write_error(QEL_FILE, __LINE__);
}

} // namespace

// The components share the exponent of the largest one. For 1, 0.5, 0.25 frexp gives f = 0.5 and e
// = 1, the scale is 128, and the bytes are 128, 64, 32, 129.
std::array<unsigned char, 4> encode_rgbe(float r, float g, float b)
{
    float c[3] = { r, g, b };
    for (float& v : c)
        v = v > 0.f ? std::min(v, k_max_rgbe) : 0.f; // NaN fails the test and counts as 0
    const float m = std::max({ c[0], c[1], c[2] });
    // 1e-32 lies just above 2^-107, so a pixel that passes has e of at least -106 and an exponent
    // byte of at least 22.
    if (!(m > 1e-32f))
        return { 0, 0, 0, 0 };
    int e = 0;
    const float f = std::frexp(m, &e);
    // Equals 256 / 2^e. As f lies in 0.5 to 1, the largest component lands in 128 to 255; the
    // clamps below catch a product that rounds up to 256.
    const float s = f * 256.f / m;
    return { static_cast<unsigned char>(std::min(c[0] * s, 255.f)),
        static_cast<unsigned char>(std::min(c[1] * s, 255.f)), static_cast<unsigned char>(std::min(c[2] * s, 255.f)),
        static_cast<unsigned char>(e + 128) };
}

bool rle_allowed(int width)
{
    return width >= 8 && width <= 8191;
}

// The four components are coded one after another, each across the whole row. A count byte up to
// 128 announces that many literal bytes; a larger one, less 128, repeats the single byte after it.
void encode_rle_scanline(const unsigned char* pixels, int width, std::vector<unsigned char>& out)
{
    out.push_back(2);
    out.push_back(2);
    // High byte first: width 1000 gives 3 and 232.
    out.push_back(static_cast<unsigned char>(width >> 8));
    out.push_back(static_cast<unsigned char>(width & 255));
    std::vector<int> run(static_cast<std::size_t>(width) + 1);
    for (int component = 0; component < 4; ++component) {
        auto at = [&](int j) { return pixels[std::size_t(j) * 4 + component]; };
        run[width - 1] = 1;
        // Filled from the right so that run[j] is the number of equal bytes starting at j: 5 5 5 9
        // gives 3 2 1 1.
        for (int j = width - 2; j >= 0; --j)
            run[j] = at(j) == at(j + 1) ? run[j + 1] + 1 : 1;
        int p = 0;
        while (p < width) {
            int k = p;
            // Runs of one or two stay among the literals: a pair coded as a run takes two bytes
            // anyway and would cut the literal block, costing another count byte.
            while (k < width && run[k] < 3)
                ++k;
            while (p < k) {
                const int n = std::min(k - p, 128);
                out.push_back(static_cast<unsigned char>(n));
                for (int i = 0; i < n; ++i)
                    out.push_back(at(p + i));
                p += n;
            }
            if (k < width) {
                const unsigned char value = at(k);
                for (int left = run[k]; left > 0;) {
                    // 128 + 127 is the largest count byte, so a run of 300 is split into 127, 127
                    // and 46.
                    const int n = std::min(left, 127);
                    out.push_back(static_cast<unsigned char>(128 + n));
                    out.push_back(value);
                    left -= n;
                }
                p = k + run[k];
            }
        }
    }
}

_config_node _factory::describe() const
{
    _config_node node(k_name, detail::translate("RADIANCE .pic/.hdr output driver"), { k_alias });
    node.add_string_parameter(
        k_colorspace, detail::translate("Colorspace, one of sRGB, Radiance, Adobe, ProPhoto, WideGamut, XYZ"), L"sRGB");
    return node;
}

std::unique_ptr<_output_file_itf> _factory::create(const image::_generic_image_meta&, bool) const
{
    return std::make_unique<_output_file>();
}

std::string _output_file::format_name() const
{
    return k_name;
}

void _output_file::apply_options(const _config_params& options)
{
    if (!options.is_set(k_colorspace))
        return;
    const std::wstring& value = options.get(k_colorspace);
    for (int i = 0; i < int(std::size(k_spaces)); ++i) {
        if (value == k_spaces[i].name) {
            colorspace_ = i;
            return;
        }
    }
    QEL_THROW_BAD_ARGUMENT(detail::translate("RADIANCE HDR output: Unsupported colorspace"));
}

void _output_file::write(const image::_generic_image& image, std::ostream& out, _task_controller& progress)
{
    const int width = image.get_meta().get_width();
    const int height = image.get_meta().get_height();
    image::_bitmap_image_float bitmap(
        std::make_unique<image::_bitmap_image_meta>(width, height, target_space(colorspace_)));
    {
        _task_controller_scaled converting(progress, 0.f, 0.5f);
        // Converting before the header is written means a conversion error leaves the output
        // stream untouched.
        convert_image(image, bitmap, converting, _config_params());
    }

    _task_controller_scaled writing(progress, 0.5f, 1.f);
    _task_step_counter steps(writing, height);
    const std::string header = header_text(colorspace_, width, height, image::is_tone_applied(image.get_meta()));
    out.write(header.data(), static_cast<std::streamsize>(header.size()));
    check(out);

    const bool rle = rle_allowed(width);
    _buffer<unsigned char> flat(width * 4);
    std::vector<unsigned char> encoded;
    encoded.reserve(rle ? std::size_t(width) * 8 + 4 : 0);
    const float* row = bitmap.data();
    for (int y = 0; y < height; ++y, row += std::size_t(width) * 3) {
        unsigned char* pixel = flat.data();
        for (int x = 0; x < width; ++x, pixel += 4) {
            const auto rgbe = encode_rgbe(row[x * 3], row[x * 3 + 1], row[x * 3 + 2]);
            std::memcpy(pixel, rgbe.data(), 4);
        }
        encoded.clear();
        if (rle)
            encode_rle_scanline(flat.data(), width, encoded);
        // The choice is made per row, so one file may mix both forms. A non-black flat pixel has a
        // mantissa of at least 128, so it cannot be mistaken for the 2, 2, high-byte start of an
        // encoded row.
        if (rle && encoded.size() < std::size_t(width) * 4)
            out.write(reinterpret_cast<const char*>(encoded.data()), static_cast<std::streamsize>(encoded.size()));
        else
            out.write(reinterpret_cast<const char*>(flat.data()), width * 4);
        check(out);
        steps.next();
    }
    // Buffered bytes may fail only when they are flushed, hence one more check.
    out.flush();
    check(out);
}

} // namespace qel::io::radpic_output
