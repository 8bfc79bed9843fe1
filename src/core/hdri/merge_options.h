#pragma once
// The choices a merge is run with. The merge workflow fills them in before the call;
// the members start at the values the workflow itself starts from, so a record that is
// only partly filled in never carries indeterminate values.

namespace qel::hdri {

struct _merge_options {
    bool m_align = true; ///< align each image to the base (else identity alignment)
    bool m_deghost = false; ///< detect moving objects and retouch them
    float m_ghost_threshold = 0.5f; ///< relative colour difference above which a pixel is moving
    bool m_smooth_edges = false; ///< smooth the edges of retouched ghost regions
    int m_smooth_radius = 10; ///< radius in pixels of that smoothing
    bool m_raw_camwb = false; ///< camera white balance for RAW sources ("raw.camwb")

    _merge_options& enable_align()
    {
        m_align = true;
        return *this;
    }
    _merge_options& disable_align()
    {
        m_align = false;
        return *this;
    }
    _merge_options& enable_deghost()
    {
        m_deghost = true;
        return *this;
    }
    _merge_options& disable_deghost()
    {
        m_deghost = false;
        return *this;
    }
    _merge_options& enable_smooth_edges()
    {
        m_smooth_edges = true;
        return *this;
    }
    _merge_options& disable_smooth_edges()
    {
        m_smooth_edges = false;
        return *this;
    }
    _merge_options& set_raw_camwb(bool on)
    {
        m_raw_camwb = on;
        return *this;
    }

    bool align() const { return m_align; }
    bool deghost() const { return m_deghost; }
    float ghost_threshold() const { return m_ghost_threshold; }
    bool smooth_edges() const { return m_smooth_edges; }
    int smooth_radius() const { return m_smooth_radius; }
    bool raw_camwb() const { return m_raw_camwb; }
};

} // namespace qel::hdri
