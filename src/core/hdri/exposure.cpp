/*
 * Works out how far apart bracket frames are exposed, in stops, and puts them in order from
 * darkest to brightest. An exposure value is read from the metadata, the RAW block first and EXIF
 * after it, and a higher value means less light reached the frame. Where values are unknown or
 * equal, the difference is measured from the two histograms instead, with the same sign: positive
 * when the first frame is the darker one. Unreadable metadata yields k_unknown_ev rather than an
 * exception, whereas histograms that cannot be compared throw.
 */
#include "hdri/exposure.h"

#include "io/exif/exif_reader.h"
#include "io/raw/raw_processor.h"
#include "runtime/intl.h"
#include "runtime/meta/meta_adapter.h"
#include "runtime/nvterror.h"

#include <algorithm>
#include <cmath>
#include <numeric>

namespace qel::hdri {

namespace {

// Apertures below this are lenses that report none; they are taken as f/4.
constexpr float k_min_aperture = 1.1920929e-7f;
// EVs closer than this count as equal.
constexpr float k_ev_tolerance = 1.1920929e-7f;

const float k_ln2 = std::log(2.f);

bool positive_finite(float v)
{
    return std::isfinite(v) && v > 0.f;
}

// A rational EXIF tag as a float (numerator / denominator in single precision). A value
// that is not finite is as unreadable as a missing tag.
float rational(const image::_meta_collection& block, const char* name)
{
    const image::_meta_rational r = image::read_rational_tag(block.get(name));
    const float value = static_cast<float>(r.numerator) / static_cast<float>(r.denominator);
    // Both parts are floats before the division, so a zero denominator arrives here as infinity or
    // NaN and is reported like a missing tag, which lets callers try their next source.
    if (!std::isfinite(value))
        QEL_THROW_RUNTIME(std::string("Metadata I/O error: ") + name + " is not finite");
    return value;
}

float sixths(float v)
{
    // Rounds to the nearest sixth, halves upwards: 6.64 * 6 + 0.5 = 40.34, floored to 40, gives
    // 6.667.
    return std::floor(v * 6.f + 0.5f) / 6.f;
}

// The RAW reader's own exposure data, unrounded; k_unknown_ev when unusable.
float raw_exposure_value(const image::_generic_image_meta& meta)
{
    try {
        const image::_meta_collection& raw = meta.external(raw::k_libraw_block);
        const float iso = image::read_float_tag(raw.get("ISO Speed"));
        const float shutter = image::read_float_tag(raw.get("Shutter"));
        float aperture = image::read_float_tag(raw.get("Aperture"));
        // The negated comparison also catches NaN, which fails every ordering test.
        if (!(aperture >= k_min_aperture) || !std::isfinite(aperture))
            aperture = 4.f;
        if (!positive_finite(iso) || !positive_finite(shutter))
            return k_unknown_ev;
        // Log2 of N² / t scaled to ISO 100: ISO 200, f/4 and 1/100 s give log2(0.5 * 16 * 100) =
        // log2(800), about 9.64.
        const float ev = std::log(100.f / iso * aperture * aperture / shutter) / k_ln2;
        return std::isfinite(ev) ? ev : k_unknown_ev;
    } catch (const std::exception&) {
        return k_unknown_ev;
    }
}

// The EXIF exposure, each APEX term rounded to sixths of a stop; k_unknown_ev when the
// shutter time is missing or nothing can be read.
float exif_exposure_value(const image::_generic_image_meta& meta)
{
    try {
        const image::_meta_collection& exif = meta.external(io::exif::k_exif_block);

        float iso = 200.f;
        try {
            iso = static_cast<float>(image::read_int_tag(exif.get("ISOSpeedRatings")));
        } catch (const std::exception&) {
            iso = 200.f;
        }
        // A zero or negative ISO would make the logarithm for sv below infinite or NaN.
        if (!positive_finite(iso))
            iso = 200.f;

        float av = 4.f;
        try {
            // ApertureValue is already logarithmic and only needs rounding; FNumber, the fallback,
            // is converted with 2 * log2(N), so f/4 gives 4.
            av = sixths(rational(exif, "ApertureValue"));
        } catch (const _nvterror&) {
            try {
                const float n = rational(exif, "FNumber");
                if (!positive_finite(n))
                    QEL_THROW_RUNTIME("Metadata I/O error: FNumber is not positive");
                av = std::floor(2.f * std::log(n) / k_ln2 * 6.f + 0.5f) / 6.f;
            } catch (const std::exception&) {
                av = 4.f;
            }
        }

        float tv = 0.f;
        try {
            tv = sixths(rational(exif, "ShutterSpeedValue"));
        } catch (const _nvterror&) {
            // Unlike ISO and aperture, the shutter time has no default: if this read throws too,
            // the outer handler returns k_unknown_ev.
            const float t = rational(exif, "ExposureTime");
            if (!positive_finite(t))
                return k_unknown_ev;
            // The minus sign turns short times into large values: 1/100 s gives floor(0.5 + 39.86)
            // / 6 = 6.667.
            tv = std::floor(0.5f - std::log(t) / k_ln2 * 6.f) / 6.f;
        }

        const float sv = std::floor(std::log(iso / 100.f) / k_ln2 * 6.f + 0.5f) / 6.f;
        const float ev = tv + av - sv;
        return std::isfinite(ev) ? ev : k_unknown_ev;
    } catch (const std::exception&) {
        return k_unknown_ev;
    }
}

// The line comes from the caller, so the error points at the check that failed and not at this
// helper.
[[noreturn]] void refuse(const char* message, int line)
{
    throw _nvterror_runtime(intl::gettext(intl::k_domain_hdr_merge, message), "", QEL_FILE, line);
}

} // namespace

bool is_known_ev(float ev)
{
    // k_unknown_ev acts as a lower bound, so a usable value has to lie strictly above it.
    return std::isfinite(ev) && ev > k_unknown_ev;
}

float exposure_value(const image::_generic_image_meta& meta)
{
    const float raw = raw_exposure_value(meta);
    if (is_known_ev(raw))
        return raw;
    return exif_exposure_value(meta);
}

float exposure_bias(const image::_generic_image_meta& meta)
{
    try {
        const float bias = rational(meta.external(io::exif::k_exif_block), "ExposureBiasValue");
        return std::isfinite(bias) ? bias : k_unknown_ev;
    } catch (const std::exception&) {
        return k_unknown_ev;
    }
}

namespace {

float histogram_difference(const _merge_raster& a, const _merge_raster& b);

} // namespace

float exposure_difference(const _merge_raster& a, const _merge_raster& b)
{
    // Equal values say nothing about which frame is darker, so such pairs are measured from their
    // histograms, which may throw.
    if (is_known_ev(a.ev()) && is_known_ev(b.ev()) && std::fabs(a.ev() - b.ev()) > k_ev_tolerance)
        return a.ev() - b.ev();
    return histogram_difference(a, b);
}

float neighbour_difference(const std::vector<_merge_raster>& sorted, std::size_t v)
{
    QEL_ASSERT(v >= 1 && v < sorted.size());
    // A single unknown value switches every pair to histograms, so metadata steps are not mixed
    // with measured ones because of gaps in the metadata.
    const bool by_ev
        = std::all_of(sorted.begin(), sorted.end(), [](const _merge_raster& r) { return is_known_ev(r.ev()); });
    return by_ev ? exposure_difference(sorted[v], sorted[v - 1]) : histogram_difference(sorted[v], sorted[v - 1]);
}

namespace {

float histogram_difference(const _merge_raster& a, const _merge_raster& b)
{

    const _rgb_histogram& ha = a.histogram();
    const _rgb_histogram& hb = b.histogram();
    // The range of pixel fractions that both frames hold between levels -7 and -1. The larger
    // lower end and the smaller upper end keep every sample inside that span for both; if nothing
    // remains, there is no common ground to compare.
    const float lo = std::max(hb.fraction_below(-7.f), ha.fraction_below(-7.f));
    const float hi = std::min(hb.fraction_below(-1.f), ha.fraction_below(-1.f));
    if (lo >= hi)
        refuse(
            "Can't merge HDR. Some source images are too dark (underexposed) or too bright (overexposed).", __LINE__);

    float sum = 0.f;
    for (int i = 0; i < 5; ++i) {
        // Five evenly spaced fractions, both ends included: lo 0.2 and hi 0.8 give 0.2, 0.35, 0.5,
        // 0.65 and 0.8. At the same fraction, the brighter frame has the higher level.
        const float f = lo + static_cast<float>(i) * (hi - lo) * 0.25f;
        const float diff = hb.level_at(f) - ha.level_at(f);
        // Each difference must agree in sign with the sum so far; 1.0, 0.9, then -0.1 is refused.
        // A zero difference passes.
        if (diff * sum < 0.f)
            refuse("Can't merge HDR. Source images may contain different subjects or there're several images with "
                   "the same ISO/Aperture/Shutter Speed.",
                __LINE__);
        sum = sum + diff;
    }
    return sum / 5.f;
}

} // namespace

bool darker_than(const _merge_raster& a, const _merge_raster& b)
{
    return exposure_difference(a, b) > 0.f;
}

void apply_user_evs(std::vector<_merge_raster>& rasters, const std::list<float>& user_biases)
{
    int position = 0;
    for (const float bias : user_biases) {
        if (std::isfinite(bias)) {
            // Matched by the record's index, not its place in the vector, so the result does not
            // depend on the current order. The bias is negated because a positive one means a
            // brighter frame, while a higher EV means a darker one.
            for (_merge_raster& record : rasters)
                if (record.index() == position)
                    record.set_ev(-bias);
        }
        // Non-finite entries are counted too, so later biases stay with their own frames; a
        // skipped frame keeps the EV it had.
        ++position;
    }
}

void sort_darker_first(std::vector<_merge_raster>& rasters)
{
    struct _key {
        double primary; // lower first
        double secondary; // lower first
        int index;
    };
    // One unknown EV makes the whole sort use mean levels, because the two kinds of key cannot be
    // compared with each other.
    const bool all_known
        = std::all_of(rasters.begin(), rasters.end(), [](const _merge_raster& r) { return is_known_ev(r.ev()); });
    std::vector<_key> keys;
    keys.reserve(rasters.size());
    for (const _merge_raster& record : rasters) {
        const double mean = record.histogram().mean_level();
        // Negated so that the highest EV comes first: 10, 12 and 8 become -10, -12 and -8, giving
        // the order 12, 10, 8. The mean level decides between equal EVs.
        if (all_known)
            keys.push_back({ -static_cast<double>(record.ev()), mean, record.index() });
        else
            keys.push_back({ mean, 0., record.index() });
    }
    // Holds places in rasters, which also index keys; these can differ from the records' own
    // index(), used only as the last tie-break.
    std::vector<std::size_t> order(rasters.size());
    std::iota(order.begin(), order.end(), std::size_t { 0 });
    std::stable_sort(order.begin(), order.end(), [&keys](std::size_t x, std::size_t y) {
        const _key& a = keys[x];
        const _key& b = keys[y];
        if (a.primary != b.primary)
            return a.primary < b.primary;
        if (a.secondary != b.secondary)
            return a.secondary < b.secondary;
        return a.index < b.index;
    });
    std::vector<_merge_raster> sorted;
    sorted.reserve(rasters.size());
    for (const std::size_t i : order)
        sorted.push_back(rasters[i]);
    rasters.swap(sorted);
}

} // namespace qel::hdri
