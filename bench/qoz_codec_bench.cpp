// The Qoz LinLog codec on a 6000 x 4000 real HDR photograph at precision 1, all worker threads:
// megapixels per second each way, and the coded size in bits per pixel beside the same image
// written by OpenEXR as half-float RGB with PIZ compression.
//
// The photograph is a CC0 panorama read with OpenEXR (NVT_QOZ_BENCH_EXR, default the "city"
// panorama of the shared test data), tiled with mirroring up to 6000 x 4000 so that the pixel
// statistics stay those of the photograph, converted from linear sRGB to the working colour space.
// The coded size counts the tables, the miniature and the tiles, not the file's preview and meta.
//
// The codec keeps its large scratch blocks for the next image; the "Cold" variants free them before
// every iteration, as for the first image a process codes, so that fresh pages are faulted in again.

#include "color/ccs2ccs.h"
#include "color/ccs_converter.h"
#include "color/conv_map.h"
#include "color/locus.h"
#include "image/internal_image.h"
#include "qoz/llq/scratch.h"
#include "qoz/llq/sqoz_compressor.h"
#include "qoz/llq/sqoz_decompressor.h"
#include "runtime/threads.h"

#include "bench_support.h"
#include <ImfArray.h>
#include <ImfIO.h>
#include <ImfRgbaFile.h>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

const int k_width = nvt_bench::pick(6000, 96);
const int k_height = nvt_bench::pick(4000, 64);
constexpr float k_precision = 1.0f;
constexpr float k_bnoise = -6.9f; // linear below about 1/1000 of the reference brightness

// An OpenEXR output stream into memory.
class memory_stream : public Imf::OStream {
public:
    memory_stream()
        : Imf::OStream("memory")
    {
    }
    void write(const char c[], int n) override
    {
        if (pos_ + static_cast<std::size_t>(n) > bytes.size())
            bytes.resize(pos_ + static_cast<std::size_t>(n));
        std::memcpy(bytes.data() + pos_, c, static_cast<std::size_t>(n));
        pos_ += static_cast<std::size_t>(n);
    }
    uint64_t tellp() override { return pos_; }
    void seekp(uint64_t pos) override { pos_ = static_cast<std::size_t>(pos); }
    std::string bytes;

private:
    std::size_t pos_ = 0;
};

int mirror(int i, int n)
{
    const int period = 2 * n;
    const int k = i % period;
    return k < n ? k : period - 1 - k;
}

struct photograph {
    std::vector<Imf::Rgba> rgba; // 6000 x 4000, half floats, for OpenEXR
    std::unique_ptr<qel::image::_internal_image> image; // the same in the working colour space
    std::size_t exr_piz_bytes = 0;
};

const photograph& get_photograph()
{
    static const std::unique_ptr<photograph> p = [] {
        qel::threads::init_thread_count();
        const char* env = std::getenv("NVT_QOZ_BENCH_EXR");
        const std::string path = env ? env : NVT_SOURCE_DIR "/tests/data/hdr/real-studio.exr";
        Imf::RgbaInputFile in(path.c_str());
        const Imath::Box2i dw = in.dataWindow();
        const int w = dw.max.x - dw.min.x + 1;
        const int h = dw.max.y - dw.min.y + 1;
        Imf::Array2D<Imf::Rgba> source(h, w);
        in.setFrameBuffer(&source[0][0] - dw.min.x - static_cast<std::ptrdiff_t>(dw.min.y) * w, 1, w);
        in.readPixels(dw.min.y, dw.max.y);

        auto out = std::make_unique<photograph>();
        const std::size_t n = static_cast<std::size_t>(k_width) * k_height;
        out->rgba.resize(n);
        std::vector<float> xyz(3 * n);
        for (int y = 0; y < k_height; ++y)
            for (int x = 0; x < k_width; ++x) {
                const Imf::Rgba& s = source[mirror(y, h)][mirror(x, w)];
                const std::size_t i = static_cast<std::size_t>(y) * k_width + x;
                out->rgba[i] = s;
                const float r = std::max(float(s.r), 1e-6f);
                const float g = std::max(float(s.g), 1e-6f);
                const float b = std::max(float(s.b), 1e-6f);
                xyz[3 * i] = 0.4124f * r + 0.3576f * g + 0.1805f * b;
                xyz[3 * i + 1] = 0.2126f * r + 0.7152f * g + 0.0722f * b;
                xyz[3 * i + 2] = 0.0193f * r + 0.1192f * g + 0.9505f * b;
            }
        qel::utils::locus::initialize();
        qel::color::initialize_conversions();
        out->image = std::make_unique<qel::image::_internal_image>(k_width, k_height, k_bnoise);
        qel::color::_ccs_converter(qel::color::ccs_XYZ, qel::color::ccs_qoz)
            .convert_interleaved_to_planar(xyz.data(), 12, out->image->chnb().data(), out->image->chne().data(),
                out->image->chnf().data(), static_cast<int>(n), 1.0f, qel::dummy_task_controller);
        out->image->fix_ranges();

        memory_stream exr;
        {
            Imf::RgbaOutputFile file(exr,
                Imf::Header(k_width, k_height, 1.0f, Imath::V2f(0, 0), 1.0f, Imf::INCREASING_Y, Imf::PIZ_COMPRESSION),
                Imf::WRITE_RGB);
            file.setFrameBuffer(out->rgba.data(), 1, k_width);
            file.writePixels(k_height);
        }
        out->exr_piz_bytes = exr.bytes.size();
        return out;
    }();
    return *p;
}

std::size_t coded_bytes(const qel::iQoz::_compressed_data& d)
{
    std::size_t n = d.m_background.tableB.size() + d.m_background.tableC.size() + d.m_background.miniature.size();
    for (const auto& t : d.m_tiles)
        n += t.data.size();
    return n;
}

void report_sizes(benchmark::State& state, std::size_t qoz_bytes)
{
    const double pixels = double(k_width) * k_height;
    state.counters["MP/s"] = benchmark::Counter(pixels / 1e6, benchmark::Counter::kIsIterationInvariantRate);
    state.counters["qoz_bpp"] = double(qoz_bytes) * 8 / pixels;
    state.counters["exr_piz_half_bpp"] = double(get_photograph().exr_piz_bytes) * 8 / pixels;
    state.counters["qoz_MB"] = double(qoz_bytes) / 1e6;
    state.counters["exr_piz_half_MB"] = double(get_photograph().exr_piz_bytes) / 1e6;
    state.counters["threads"] = qel::threads::get_thread_count();
}

void BM_QozCompress(benchmark::State& state)
{
    const photograph& p = get_photograph();
    std::size_t bytes = 0;
    for (auto _ : state) {
        qel::iQoz::_sqoz_compressor c;
        c.compress(p.image.get(), k_precision, qel::dummy_task_controller);
        bytes = coded_bytes(c);
        benchmark::DoNotOptimize(bytes);
    }
    report_sizes(state, bytes);
}
BENCHMARK(BM_QozCompress)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(nvt_bench::min_time(3.0));

void BM_QozDecompress(benchmark::State& state)
{
    const photograph& p = get_photograph();
    qel::iQoz::_sqoz_compressor c;
    c.compress(p.image.get(), k_precision, qel::dummy_task_controller);
    const qel::iQoz::_sqoz_decompressor d(static_cast<const qel::iQoz::_compressed_data&>(c));
    qel::image::_internal_image out(k_width, k_height, k_bnoise);
    for (auto _ : state) {
        d.decode(out, qel::dummy_task_controller);
        benchmark::DoNotOptimize(out.chnb().data());
    }
    report_sizes(state, coded_bytes(c));
}
BENCHMARK(BM_QozDecompress)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(nvt_bench::min_time(3.0));

void BM_QozCompressCold(benchmark::State& state)
{
    const photograph& p = get_photograph();
    std::size_t bytes = 0;
    for (auto _ : state) {
        state.PauseTiming();
        qel::iQoz::release_codec_scratch();
        state.ResumeTiming();
        qel::iQoz::_sqoz_compressor c;
        c.compress(p.image.get(), k_precision, qel::dummy_task_controller);
        bytes = coded_bytes(c);
        benchmark::DoNotOptimize(bytes);
    }
    report_sizes(state, bytes);
}
BENCHMARK(BM_QozCompressCold)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(nvt_bench::min_time(3.0));

void BM_QozDecompressCold(benchmark::State& state)
{
    const photograph& p = get_photograph();
    qel::iQoz::_sqoz_compressor c;
    c.compress(p.image.get(), k_precision, qel::dummy_task_controller);
    const qel::iQoz::_sqoz_decompressor d(static_cast<const qel::iQoz::_compressed_data&>(c));
    qel::image::_internal_image out(k_width, k_height, k_bnoise);
    for (auto _ : state) {
        state.PauseTiming();
        qel::iQoz::release_codec_scratch();
        state.ResumeTiming();
        d.decode(out, qel::dummy_task_controller);
        benchmark::DoNotOptimize(out.chnb().data());
    }
    report_sizes(state, coded_bytes(c));
}
BENCHMARK(BM_QozDecompressCold)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(nvt_bench::min_time(3.0));

} // namespace
