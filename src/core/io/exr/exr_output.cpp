#include "io/exr/exr_output.h"

#include "color/colorspace.h"
#include "image/bitmap_image.h"
#include "io/exr/exr_detail.h"
#include "io/exr/exr_streams.h"
#include "io/image_conversion.h"
#include "io/io_detail.h"
#include "io/thumbnail.h"
#include "runtime/buffer.h"
#include "runtime/meta/tone_applied.h"
#include "runtime/mformat.h"
#include "runtime/threads.h"

#include <OpenEXR/ImfHeader.h>
#include <OpenEXR/ImfIntAttribute.h>
#include <OpenEXR/ImfPreviewImage.h>
#include <OpenEXR/ImfRgbaFile.h>

#include <algorithm>
#include <exception>
#include <iterator>
#include <new>

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#include <immintrin.h>
#define QEL_EXR_F16C 1
#endif

namespace qel::io {

namespace {

constexpr char k_name[] = "exr";
constexpr char k_compression[] = "compression";

// In the order of the library's compression numbers.
constexpr const wchar_t* k_compression_names[] = { L"no", L"rle", L"zips", L"zip", L"piz", L"pxr24", L"b44", L"b44a" };
// The scan lines of one chunk of each compression, which the file format fixes.
constexpr int k_chunk_rows[] = { 1, 1, 1, 16, 32, 16, 32, 32 };
static_assert(std::size(k_chunk_rows) == std::size(k_compression_names));

[[noreturn]] void fail(int line, const std::string& reason)
{
    throw_runtime_error(QEL_FILE, line, _mformat<char>(detail::translate("OpenEXR output: {0}")) % reason);
}

// Scan lines per call to the library: whole chunks of the compression, enough of them that
// every worker has several to compress before the library waits for the last of a call.
int block_rows(int compression, int thread_count)
{
    return k_chunk_rows[compression] * 4 * std::max(1, thread_count);
}

#ifdef QEL_EXR_F16C
bool has_f16c()
{
    // The VEX-coded conversion needs the instructions and the system's support of AVX state.
    static const bool supported = [] {
        unsigned a = 0, b = 0, c = 0, d = 0;
        return __get_cpuid(1, &a, &b, &c, &d) != 0 && (c & bit_F16C) != 0 && (c & bit_AVX) != 0
            && (c & bit_OSXSAVE) != 0;
    }();
    return supported;
}

// The processor's conversion rounds to nearest even, as the library's half does, so both
// paths store the same bits. It converts four lanes at once: alpha gets 1, which the
// RGB-only file never holds.
__attribute__((target("f16c"))) void to_half_f16c(const float* in, Imf::Rgba* out, int n)
{
    for (int i = 0; i < n; ++i, in += 3) {
        const __m128i half = _mm_cvtps_ph(_mm_set_ps(1.f, in[2], in[1], in[0]), _MM_FROUND_TO_NEAREST_INT);
        _mm_storel_epi64(reinterpret_cast<__m128i*>(out + i), half);
    }
}
#endif

// The destination of the colour conversion: rows of float RGB stored as half RGBA in
// the layout the library writes from. The file has no alpha channel.
class _exr_image : public image::_generic_image, public image::_bitmap_image_dest {
public:
    _exr_image(int width, int height)
        : _generic_image(
            std::make_unique<image::_bitmap_image_meta>(width, height, color::_colorspace_sRGB::create(false)),
            image::k_kind_bitmap)
        , width_(width)
        , pixels_(checked_count(width, height))
    {
    }

    void write_scan(int y, int x, int n, const _buffer<float>& buffer) override
    {
        Imf::Rgba* pixel = pixels_.data() + std::size_t(y) * width_ + x;
        const float* in = buffer.data();
#ifdef QEL_EXR_F16C
        if (has_f16c()) {
            to_half_f16c(in, pixel, n);
            return;
        }
#endif
        for (int i = 0; i < n; ++i, ++pixel, in += 3) {
            pixel->r = in[0];
            pixel->g = in[1];
            pixel->b = in[2];
        }
    }

    Imf::Rgba* pixels()
    {
        return pixels_.data();
    }

private:
    // Half RGBA of the whole image in one block of the allocator (std::bad_alloc beyond).
    static int checked_count(int width, int height)
    {
        const std::int64_t count = std::int64_t(width) * height;
        if (width < 1 || height < 1 || count * std::int64_t(sizeof(Imf::Rgba)) > INT32_MAX)
            throw std::bad_alloc();
        return static_cast<int>(count);
    }

    int width_;
    _buffer<Imf::Rgba> pixels_;
};

class _output_file : public _output_file_itf {
public:
    std::string format_name() const override { return k_name; }

    void apply_options(const _config_params& options) override
    {
        // An unknown name keeps the compression chosen so far.
        if (options.is_set(k_compression)) {
            const int compression = exr_compression_from_name(options.get(k_compression));
            if (compression >= 0)
                compression_ = compression;
        }
    }

    void write(const image::_generic_image& image, std::ostream& out, _task_controller& progress) override;

private:
    int compression_ = Imf::ZIP_COMPRESSION;
};

void _output_file::write(const image::_generic_image& image, std::ostream& out, _task_controller& progress)
{
    const int width = image.get_meta().get_width();
    const int height = image.get_meta().get_height();
    _exr_image pixels(width, height);
    {
        _task_controller_scaled converting(progress, 0.f, 0.5f);
        convert_image(image, pixels, converting, _config_params());
    }
    // Only a working image has a thumbnail; anything else fails here, before a byte is written.
    const std::unique_ptr<image::_bitmap_image_uint8> thumbnail = make_thumbnail(image);

    Imf::Header header(width, height);
    header.compression() = static_cast<Imf::Compression>(compression_);
    Imf::PreviewImage preview(
        static_cast<unsigned>(thumbnail->get_width()), static_cast<unsigned>(thumbnail->get_height()));
    const unsigned char* in = thumbnail->data();
    Imf::PreviewRgba* target = preview.pixels();
    const std::size_t count = std::size_t(thumbnail->get_width()) * thumbnail->get_height();
    for (std::size_t i = 0; i < count; ++i, in += 3)
        target[i] = Imf::PreviewRgba(in[0], in[1], in[2], 255);
    header.setPreviewImage(preview);
    if (image::is_tone_applied(image.get_meta()))
        header.insert(k_exr_tone_applied_attribute, Imf::IntAttribute(1));

    // The library compresses the chunks of a block on its workers and writes them in order on
    // this thread, so the file holds the same bytes whatever the thread count.
    const int thread_count = openexr_detail::library_thread_count();
    const int rows = block_rows(compression_, thread_count);
    _task_controller_scaled writing(progress, 0.5f, 1.f);
    _task_step_counter steps(writing, (height + rows - 1) / rows);
    openexr_detail::_imf_ostream stream(out);
    try {
        // The library completes the file (its chunk table) when the file object goes.
        Imf::RgbaOutputFile file(stream, header, Imf::WRITE_RGB, thread_count);
        file.setFrameBuffer(pixels.pixels(), 1, std::size_t(width));
        for (int y = 0; y < height; y += rows) {
            steps.next();
            file.writePixels(std::min(rows, height - y));
        }
    } catch (const _nvterror&) {
        throw;
    } catch (const std::bad_alloc&) {
        throw;
    } catch (const std::exception& e) {
        if (stream.failed())
            detail::throw_write_error(QEL_FILE, __LINE__);
        fail(__LINE__, e.what());
    }
    // Errors while the library completed the file were swallowed by its destructor.
    if (stream.failed())
        detail::throw_write_error(QEL_FILE, __LINE__);
    out.flush();
    if (!out)
        detail::throw_write_error(QEL_FILE, __LINE__);
}

} // namespace

int exr_compression_from_name(const std::wstring& name)
{
    for (int i = 0; i < int(std::size(k_compression_names)); ++i)
        if (name == k_compression_names[i])
            return i;
    return -1;
}

_config_node _openexr_output_factory::describe() const
{
    _config_node node(k_name, detail::translate("OpenEXR output driver"));
    node.add_string_parameter(
        k_compression, detail::translate("Compression type -  no, rle, zips, zip, piz, pxr24, b44, b44a"), L"zip");
    return node;
}

std::unique_ptr<_output_file_itf> _openexr_output_factory::create(const image::_generic_image_meta&, bool) const
{
    return std::make_unique<_output_file>();
}

} // namespace qel::io
