#pragma once
// The working image: three float planes of equal size in the working colour space
// "qoz": b, the brightness as a natural logarithm, and e and f, the two chroma
// coordinates. Every transformation works on it; documents and their undo history
// keep it, possibly with the planes parked in swap files.
//
// This header stays free of the colour model's headers (the colour types are only
// declared), so that code below the colour model can name the class.

#include "runtime/channel.h"
#include "runtime/generic_image.h"
#include "runtime/meta/generic_image_meta.h"

#include <cstdint>
#include <iosfwd>
#include <memory>
#include <string>

namespace qel::color {
class _colorspace;
struct _color;
} // namespace qel::color

namespace qel::image {

/// The brightness noise level of a working image whose noise was never measured, -30: the
/// floor of b, so that no sample counts as noise.
inline constexpr float k_unset_noise_floor = -30.f;

/// The meta of a working image: the generic meta plus the float tag "NVT::bnoise", the
/// brightness noise level (negative: not measured; new images get k_unset_noise_floor).
class _internal_image_meta : public _generic_image_meta {
public:
    /// Integer tags "width" and "height", float tag "NVT::bnoise" set to bnoise.
    _internal_image_meta(std::int32_t width, std::int32_t height, float bnoise);
    ~_internal_image_meta() override;

    /// The process-wide "qoz" descriptor (not owned). Throws _nvterror_logic when it does
    /// not exist (before create_qoz_colorspace or after free_qoz_colorspace).
    const color::_colorspace& get_colorspace() const override;

    /// The name of the brightness-noise tag, "NVT::bnoise".
    static std::string bnoise_tag_name();
};

/// Creates the process-wide "qoz" descriptor (library start-up); does nothing when it exists.
void create_qoz_colorspace();
/// Deletes the process-wide "qoz" descriptor (library shut-down); does nothing when it is gone.
void free_qoz_colorspace();
/// The process-wide "qoz" descriptor, or null outside start-up and shut-down.
const color::_colorspace* get_qoz_colorspace();

/// The working image (kind k_kind_internal). Sample (x, y) of each plane is at index
/// x + y × width. The planes are resident (in memory) or swapped out to temporary files;
/// every operation on the samples requires them resident. No lock: one thread changes an
/// image at a time.
class _internal_image : public _generic_image {
public:
    /// Takes ownership of `meta` (also when construction fails) and creates three
    /// zero-filled planes of the meta's width × height. Throws _nvterror_logic
    /// "Assertion '( get_width() > 0 ) && ( get_height() > 0 )'" unless both are positive,
    /// std::bad_alloc when the planes cannot be had.
    explicit _internal_image(std::unique_ptr<_internal_image_meta> meta);
    /// As above, for a caller that writes every sample of the planes next, in parallel: the
    /// fresh pages under them are left for the writers to touch first (see _untouched_pages_t).
    _internal_image(std::unique_ptr<_internal_image_meta> meta, _untouched_pages_t);
    /// A zero-filled image with a meta of its own; failures as above.
    _internal_image(int width, int height, float bnoise);
    ~_internal_image() override;

    /// The meta, with its bnoise tag.
    _internal_image_meta& get_internal_meta();
    const _internal_image_meta& get_internal_meta() const;

    /// The meta's "width" and "height"; tag errors pass through.
    int get_width() const;
    int get_height() const;

    /// Planes b (log brightness), e and f (chroma).
    _channel<float>& chnb() { return b_; }
    _channel<float>& chne() { return e_; }
    _channel<float>& chnf() { return f_; }
    const _channel<float>& chnb() const { return b_; }
    const _channel<float>& chne() const { return e_; }
    const _channel<float>& chnf() const { return f_; }

    /// The "NVT::bnoise" tag as stored; tag errors pass through.
    float get_bnoise() const;
    /// The stored bnoise, or 22.661951 / (2^8 × 12.92) = 0.0068516443 when it is below 0
    /// (not measured). NaN is returned as it is.
    float get_effective_bnoise() const;

    /// The pixel (x, y) as a "qoz" colour value (b, e, f). Throws _nvterror_logic for a
    /// position outside the image.
    color::_color get_pixel(int x, int y) const;

    /// The mean of b over the samples above -30 (the floor of b), summed row by row in
    /// double precision; NaN when no sample qualifies.
    float compute_mean_b() const;
    /// Same as compute_mean_b.
    float get_mean_b() const { return compute_mean_b(); }

    /// True when every sample lies in its tolerated range: b in [-30, ln(FLT_MAX) + 2^-23],
    /// e and f within 1 % beyond ±0.96 (plus 2^-23); NaN is out of range.
    bool has_valid_ranges() const;
    /// Clamps b to [-30, ln(FLT_MAX)] and e, f to [-0.96, 0.96] (NaN becomes the upper
    /// bound) and returns the number of samples written.
    std::uint64_t fix_ranges();

    /// New size with zero-filled planes. Throws _nvterror_logic "Assertion '0 != new_width'"
    /// or "Assertion '0 != new_height'" for a zero size, and for a negative one;
    /// std::bad_alloc when the planes cannot be had. On failure the image keeps its size
    /// and samples: the three new planes are allocated before any old one is let go, so
    /// b, e and f never end up at different sizes.
    void resize(int new_width, int new_height);

    /// Takes a copy of the samples of three planes of new_width × new_height (which stay
    /// with the caller; they may be this image's own). Throws _nvterror_logic for a zero
    /// size or a plane of another size (checked in the order width, then height, each for
    /// b, e, f), and std::bad_alloc; on failure the image is unchanged.
    void assign(int new_width, int new_height, const _channel<float>& new_chnb, const _channel<float>& new_chne,
        const _channel<float>& new_chnf);

    /// Takes over three planes of one size (width, height > 0; resident) in place of the old ones, which are
    /// freed, and sets "width" and "height"; no sample is copied and every other meta entry stays. Throws
    /// _nvterror_logic for planes of different or zero sizes or swapped-out planes, std::bad_alloc; on failure
    /// the image and the planes are unchanged.
    void take_planes(_channel<float>&& new_chnb, _channel<float>&& new_chne, _channel<float>&& new_chnf);
    /// A copy: same size and samples, a new meta with the extra meta of this one (external
    /// blocks, "Thumbnail", "NVT::bnoise", "DPI"). The caller owns it.
    /// The source must be resident: cloning a swapped-out image throws _nvterror_logic
    /// "Assertion 'is_resident()'" and changes nothing. Swapping the source in behind the
    /// caller's back would undo the memory saving the swap was made for; callers that
    /// want a copy of a parked image call swap_in first.
    std::unique_ptr<_internal_image> clone() const;

    /// Writes each resident plane (b, e, f in order) to a swap file and frees its block.
    /// On a swap error the planes already written stay swapped out.
    void swap_out();
    /// Reads each swapped-out plane (b, e, f in order) back into a new block, bit for bit.
    /// Does nothing on a resident image; restores any mix of states.
    void swap_in();
    /// True when none of the planes is swapped out.
    bool is_resident() const;

    /// Reads a whole working-image dump (internal_dump.h) from the start of `in`. The
    /// caller owns the result. Throws _nvterror_runtime for a damaged or truncated dump.
    static std::unique_ptr<_internal_image> read_dump(std::istream& in);

private:
    _channel<float> b_;
    _channel<float> e_;
    _channel<float> f_;
};

/// A zero-filled working image of the source's width × height with bnoise -30, whose meta
/// receives the source's extra meta. The caller owns it.
std::unique_ptr<_internal_image> create_internal_image(const _generic_image& source);

} // namespace qel::image
