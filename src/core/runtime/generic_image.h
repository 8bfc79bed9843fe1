#pragma once
// The base of every image of the core library: an owned meta (which also holds the
// width and height) and a kind that tells the image classes apart.

#include "runtime/meta/generic_image_meta.h"

#include <memory>

namespace qel::image {

/// Kinds of image known to the core library. Other subsystems add kinds of their own
/// (camera images use 2), so a kind is an open integer, not a closed enumeration.
inline constexpr int k_kind_internal = 0; ///< the three-plane working image
inline constexpr int k_kind_bitmap = 1; ///< an interleaved 8-bit, 16-bit or float bitmap

/// An image: its meta (owned) and its kind. Width and height are the meta's "width" and
/// "height" tags. Not copyable; destroyed through its virtual destructor.
class _generic_image {
public:
    /// Takes ownership of `meta`, which must not be null (_nvterror_logic otherwise).
    _generic_image(std::unique_ptr<_generic_image_meta> meta, int kind);
    virtual ~_generic_image();

    _generic_image(const _generic_image&) = delete;
    _generic_image& operator=(const _generic_image&) = delete;

    /// The image class: k_kind_internal, k_kind_bitmap or a kind of another subsystem.
    virtual int kind() const;

    /// The owned meta.
    virtual _generic_image_meta& get_meta();
    virtual const _generic_image_meta& get_meta() const;

private:
    std::unique_ptr<_generic_image_meta> meta_;
    int kind_;
};

} // namespace qel::image
