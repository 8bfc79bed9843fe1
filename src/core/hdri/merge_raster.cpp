/*
 * Derives what ordering and matching need from a frame while its samples are in memory, so that
 * they can be swapped out and metadata alone consulted until the frame is needed again.
 * Construction computes the histogram, exposure value and format key. Then largest_raw_data_scale
 * picks one common scale from the tags of the whole list, and restore reads a frame back and
 * multiplies it to that scale.
 */
#include "hdri/merge_raster.h"

#include "hdri/exposure.h"
#include "io/jpeg/jpeg_input.h"
#include "io/raw/raw_processor.h"
#include "io/tiff_container/tiff_meta.h"
#include "runtime/intl.h"
#include "runtime/meta/meta_adapter.h"
#include "runtime/nvterror.h"
#include "runtime/threads.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace qel::hdri {

namespace {

// Samples per parallel work item when rescaling.
constexpr int k_block = 1 << 16;

} // namespace

_merge_raster::_merge_raster(std::unique_ptr<_raster> raster, int index)
    : m_pimage(raster.release())
    , m_ev(k_unknown_ev)
    , m_index(index)
{
    QEL_ASSERT(0 != m_pimage.get());
    const std::int64_t width = m_pimage->get_width();
    const std::int64_t height = m_pimage->get_height();
    QEL_ASSERT(0 != width * height);
    // Has to run before swap_out(), since it reads the samples directly; the stored counts stay
    // usable while the raster is swapped out or after reset().
    m_phistogram.reset(new _rgb_histogram(m_pimage->data(), m_pimage->samples().count()));
    QEL_ASSERT(0 != m_phistogram.get());
    const image::_generic_image_meta& meta = m_pimage->get_meta();
    m_ev = exposure_value(meta);
    m_format = source_format(meta);
}

_raster& _merge_raster::raster()
{
    QEL_ASSERT(0 != m_pimage.get());
    return *m_pimage;
}

const _raster& _merge_raster::raster() const
{
    QEL_ASSERT(0 != m_pimage.get());
    return *m_pimage;
}

_raster* _merge_raster::release()
{
    return m_pimage.release();
}

void _merge_raster::reset()
{
    m_pimage.reset();
}

const _rgb_histogram& _merge_raster::histogram() const
{
    QEL_ASSERT(0 != m_phistogram.get());
    return *m_phistogram;
}

bool _merge_raster::is_swapped_out() const
{
    return raster().samples().is_swapped_out();
}

void _merge_raster::swap_out()
{
    raster().samples().swap_out();
}

std::string source_format(const image::_generic_image_meta& meta)
{
    try {
        // RAW is tested first, so a readable make and model win even when a JPEG or TIFF block is
        // also present. An _nvterror here only moves on to the next format.
        const image::_meta_collection& raw = meta.external(raw::k_libraw_block);
        return "RAW::" + raw.get("Make").value() + "::" + raw.get("Model").value();
    } catch (const _nvterror&) {
    }
    if (meta.external_blocks().count(io::jpeg_input::k_jpeg_block) != 0)
        return "JPEG";
    try {
        const std::string type = image::read_string_tag(meta.external(io::k_tiff_block).get("data type"));
        // Only integer samples; the float (and any unknown) sample type is refused below.
        if (type == "8bit" || type == "16bit")
            return "TIFF::" + type;
    } catch (const _nvterror&) {
    }
    throw _nvterror_runtime(intl::gettext(intl::k_domain_hdr_merge,
                                "When merging HDR only RAW, JPEG, and 8/16bit per channel RGB TIFF files are allowed."),
        "", QEL_FILE, __LINE__);
}

float raw_data_scale(const _raster& raster)
{
    const image::_meta_collection& meta_raw = raster.get_meta().external(raw::k_libraw_block);
    const auto iter = meta_raw.find("Data scaled");
    QEL_ASSERT(meta_raw.end() != iter);
    return image::read_float_tag(iter->second);
}

float largest_raw_data_scale(const std::vector<_merge_raster>& rasters)
{
    float largest = -1.f;
    for (const _merge_raster& record : rasters) {
        if (!record.has_raster())
            continue;
        try {
            const float scale = raw_data_scale(record.raster());
            // One infinite scale would make the factor in restore() infinite for the other frames
            // too, and leave them all unscaled.
            if (std::isfinite(scale))
                largest = std::max(largest, scale);
        } catch (const std::exception&) {
        }
    }
    return largest;
}

void restore(_merge_raster& record, float largest)
{
    _raster& raster = record.raster();
    raster.samples().swap_in();
    if (largest < 0.f)
        return;
    float factor = 1.f;
    try {
        // With largest 4, a frame tagged 2 is doubled and one tagged 4 is left alone. The tag
        // itself is not updated, so a second call with the same largest would multiply again.
        factor = largest / raw_data_scale(raster);
    } catch (const std::exception&) {
        factor = 1.f;
    }
    // A scale of 0 or a damaged tag would zero or blow up the frame: leave it as it is.
    if (!std::isfinite(factor) || factor <= 0.f || std::fabs(factor - 1.f) <= 1e-6f)
        return;
    float* samples = raster.data();
    const int count = raster.samples().count();
    const int blocks = (count + k_block - 1) / k_block;
    threads::parallel_for(0, blocks, [samples, count, factor](int from, int to) {
        // Blocks are rounded up, so the last one is cut at count: 100000 samples make 2 blocks,
        // the second ending at 100000 instead of 131072. The 64-bit product holds a rounded-up end
        // beyond the int range.
        const std::int64_t end = std::min<std::int64_t>(count, static_cast<std::int64_t>(to) * k_block);
        for (std::int64_t i = static_cast<std::int64_t>(from) * k_block; i < end; ++i)
            samples[i] *= factor;
    });
}

} // namespace qel::hdri
