#pragma once
// One frame of a bracket on its way through the merge: its float RGB raster, the
// histogram made once from it, its exposure value, its format key and its position in
// the input list. Between the steps that work on it the raster waits in a swap file.

#include "hdri/rgb_histogram.h"
#include "image/bitmap_image.h"
#include "runtime/meta/generic_image_meta.h"
#include "runtime/shared_ptr.h"

#include <memory>
#include <string>
#include <vector>

namespace qel::hdri {

/// A merge raster: three interleaved float samples per pixel, with its meta.
using _raster = image::_bitmap_image_common<float>;

/// The record of one source file. Copies share the raster and the histogram.
class _merge_raster {
public:
    /// Takes ownership of `raster` (also when construction fails), builds its histogram
    /// and reads its exposure value (exposure_value) and format key (source_format).
    /// Throws _nvterror_logic "Assertion '0 != m_pimage.get()'" for a null raster, the
    /// histogram's assertion for an empty one and the format refusal of source_format.
    _merge_raster(std::unique_ptr<_raster> raster, int index);

    /// Whether the record holds a raster.
    bool has_raster() const { return m_pimage.get() != nullptr; }
    /// The raster; _nvterror_logic "Assertion '0 != m_pimage.get()'" when there is none.
    _raster& raster();
    const _raster& raster() const;
    /// Hands the raster over to the caller: no record frees it any more (for every copy
    /// of this record). The record keeps pointing at it; call reset() to forget it.
    _raster* release();
    /// Frees the raster (unless released) and holds none from then on.
    void reset();

    /// The histogram made when the record was built.
    const _rgb_histogram& histogram() const;

    /// Whether the raster's samples wait in a swap file.
    bool is_swapped_out() const;
    /// Writes the samples to a temporary swap file and returns their memory to the
    /// allocator; nothing when already swapped out. The swap's errors pass through and
    /// leave the samples in memory.
    void swap_out();

    /// Exposure value used for ordering (k_unknown_ev when unknown, see exposure.h).
    float ev() const { return m_ev; }
    void set_ev(float ev) { m_ev = ev; }
    /// Position of the file in the input list.
    int index() const { return m_index; }
    void set_index(int index) { m_index = index; }
    /// Format key (source_format).
    const std::string& format() const { return m_format; }
    void set_format(const std::string& format) { m_format = format; }

private:
    utils::_shared_ptr<_raster> m_pimage;
    utils::_shared_ptr<_rgb_histogram> m_phistogram;
    float m_ev;
    std::string m_format;
    int m_index;
};

/// The format key of a raster's meta, which must be equal for all frames of one merge:
/// "RAW::<Make>::<Model>" from the "LibRaw" block, "JPEG" when there is a "JPEG" block,
/// "TIFF::8bit" or "TIFF::16bit" from the "data type" of the "TIFF" block. Anything else,
/// a float TIFF included, throws _nvterror_runtime "When merging HDR only RAW, JPEG, and
/// 8/16bit per channel RGB TIFF files are allowed." (translated in "qel_hdr_merge").
std::string source_format(const image::_generic_image_meta& meta);

/// The float tag "Data scaled" of the raster's "LibRaw" block: the factor by which the
/// RAW reader scaled the data. Throws the meta's error when the block is missing and
/// _nvterror_logic "Assertion 'meta_raw.end() != iter'" when the tag is.
float raw_data_scale(const _raster& raster);

/// The largest raw data scale of the records that hold a readable one, or -1 when none
/// does. Swapped-out rasters are fine (only the meta is read).
float largest_raw_data_scale(const std::vector<_merge_raster>& rasters);

/// Brings a record's raster back into memory (swap file read back and removed;
/// std::bad_alloc when the allocator has no block, the swap's read error otherwise, and
/// the record then stays swapped out), and unless `largest` < 0 multiplies every sample
/// by largest / raw_data_scale (taken as 1 when unreadable) when that factor differs
/// from 1 by more than 1e-6. A non-finite or non-positive factor leaves the samples alone.
void restore(_merge_raster& record, float largest);

} // namespace qel::hdri
