#pragma once
// The automatic tone model of the interactive display: an analysis of the brightness
// distribution of one working image, and the two tone curves the display reads per pixel.
//
// All EV values are in the units of plane b (natural logarithm of brightness; one stop is
// ln 2). Every table has samples() entries over [ev_min, ev_min + ev_range).

#include <cstddef>
#include <cstdint>
#include <vector>

namespace qel {
class _task_controller;
}

namespace qel::image {
class _internal_image;
}

namespace qel {

/// One image's tone model: build_histogram once, then compute_curves on every slider change
/// and curve_value per pixel. No lock: while build_histogram or compute_curves runs, no other
/// thread may use the model; curve_value alone may run on many threads at once.
class _atm_model {
public:
    /// The empty model: EV range −20 … 20, 20000 samples, no histogram, no curves.
    _atm_model();

    /// True once build_histogram has finished.
    bool has_histogram() const { return m_has_histogram; }

    /// Analyses plane b of the image (at least one pixel): EV range, sample axes, white point, mid EV and
    /// the multi-scale peak map. The range spans the values above the black floor of −20 (zero brightness)
    /// less their darkest share of 1e-4, widened by four stops; what lies below it counts in the lowest
    /// sample and takes no part in the medians and the peak map. Does nothing on a model that was analysed
    /// already. Progress in six equal steps; a cancellation passes through and leaves the model without
    /// histogram. Throws _nvterror_logic "Assertion 'm_histogram_ev_range>0'" when no value of the plane is a
    /// number within the int range, _nvterror_runtime when the values span more EV than an int holds.
    void build_histogram(const image::_internal_image& image, _task_controller& controller);

    /// Computes the adjusted curve (with the highlights and shadows terms, amounts about −4 … 4) and the
    /// neutral curve (without them), both weighted by the peak map with histogram_weight (0 uniform … 1
    /// histogram). automatic: exposure and slope receive the automatic values; otherwise they are the inputs
    /// (−exposure is the EV that maps to display 0). Does nothing before build_histogram.
    void compute_curves(
        float highlights, float shadows, float histogram_weight, bool automatic, float& exposure, float& slope);

    /// True once compute_curves has run after the analysis.
    bool has_curves() const { return m_has_curves; }

    /// The EV offset of the neutral or the adjusted curve at ev: the sample at index(ev), no interpolation;
    /// 0 before compute_curves.
    float curve_value(const float& ev, bool neutral) const
    {
        if (!m_has_curves)
            return 0.f;
        return (neutral ? m_neutral_curve : m_curve)[static_cast<std::size_t>(index(ev))];
    }

    /// The sample of an EV value: floor((ev − min) / range × samples) clamped to [0, samples − 1]; NaN and
    /// values whose index is beyond the int range give 0.
    int index(float ev) const
    {
        return sample_of((ev - static_cast<float>(m_histogram_ev_min)) / static_cast<float>(m_histogram_ev_range)
                * static_cast<float>(m_samples),
            static_cast<float>(m_samples - 1));
    }

    /// The sample of a scaled value t = (ev − min) / range × samples: floor(t) clamped to [0, top], where NaN
    /// and what no int holds (t ≥ 2^31) give 0. Free of branches, so that loops over it vectorise: for t ≥ 0
    /// the floor is the truncation, and below 0 everything lands at 0 anyway.
    static int sample_of(float t, float top)
    {
        const float low = t > 0.f ? t : 0.f;
        const float clamped = low < top ? low : top;
        const int i = static_cast<int>(clamped);
        return t >= 2147483648.f ? 0 : i;
    }

    /// Read-only views of the analysis and the curves (empty before they are made).
    int ev_min() const { return m_histogram_ev_min; }
    int ev_max() const { return m_histogram_ev_max; }
    int ev_range() const { return m_histogram_ev_range; }
    int samples() const { return m_samples; }
    int white_index() const { return m_white_index; }
    float white_ev() const { return m_white_ev; }
    float mid_ev() const { return m_mid_ev; }
    float auto_exposure() const { return m_auto_exposure; }
    float auto_slope() const { return m_auto_slope; }
    const std::vector<float>& peak_map() const { return m_histogram; }
    const std::vector<float>& ev_axis() const { return m_ev; }
    const std::vector<float>& ev_steps() const { return m_ev_step; }
    const std::vector<float>& uniform_weights() const { return m_weights; }
    const std::vector<float>& curve(bool neutral) const { return neutral ? m_neutral_curve : m_curve; }

private:
    void find_range(const float* values, long long n);
    void count_samples(const float* values, long long n, std::vector<std::uint32_t>& counts) const;
    void prepare_axes();
    void analyse_histogram(std::vector<float> filled, _task_controller& controller);
    void cumulative(float histogram_weight, std::vector<float>& weights, std::vector<float>& c) const;
    void compute_curve(std::vector<float>& curve, float highlights, float shadows, const std::vector<float>& weights,
        const std::vector<float>& c, float exposure, float slope, bool automatic) const;
    void shadows_term(std::vector<float>& curve, float amount, const std::vector<float>& weights,
        const std::vector<float>& shown, float slope) const;
    void highlights_term(std::vector<float>& curve, float amount, const std::vector<float>& weights,
        const std::vector<float>& shown, float slope) const;

    std::vector<float> m_histogram;
    std::vector<float> m_curve;
    std::vector<float> m_neutral_curve;
    bool m_has_histogram = false;
    bool m_has_curves = false;
    std::vector<float> m_ev;
    std::vector<float> m_ev_step;
    std::vector<float> m_weights;
    int m_white_index = 0;
    float m_white_ev = 0.f;
    float m_mid_ev = 0.f;
    float m_auto_exposure = 0.f;
    float m_auto_slope = 0.f;
    int m_histogram_ev_range = 40;
    int m_histogram_ev_min = -20;
    int m_histogram_ev_max = 20;
    int m_samples = 20000;
    float m_shadow_extent = -8.f;
};

} // namespace qel
