#pragma once
// Single colour values: a colour with its coordinate system, and typed values
// that convert any colour into one fixed system when they are built.

#include "color/ccs2ccs.h"

namespace qel::color {

/// One colour: the id of its coordinate system (0 to 7) and up to three
/// components in that system's order. A value of a two-component system (ef, ch)
/// uses c0 and c1 only. The components are consecutive, so a value is one
/// interleaved item of stride sizeof(_color) starting at c0.
struct _color {
    int id = ccs_XYZ;
    float c0 = 0.f;
    float c1 = 0.f;
    float c2 = 0.f;

    _color() = default;
    _color(int id_, float c0_, float c1_, float c2_ = 0.f)
        : id(id_)
        , c0(c0_)
        , c1(c1_)
        , c2(c2_)
    {
    }
};

static_assert(sizeof(_color) == 16, "a colour value is an id and three floats");

/// Converts `source` into the system named by target.id and stores the components in
/// `target`, on the calling thread. B0 > 0 is the reference brightness. A two-component
/// target receives c0 and c1 only. An unknown id, or a conversion before the engine has
/// started, throws _nvterror_logic "Assertion 'iter != g_conv_map->end()'" and leaves
/// target unchanged.
void convert(const _color& source, _color& target, float B0);

/// A colour value whose system is fixed by its type.
template <int Id> class _typed_color : public _color {
public:
    static constexpr int system = Id;

    /// Black (all components 0).
    _typed_color()
        : _color(Id, 0.f, 0.f, 0.f)
    {
    }
    /// The given components of this type's system.
    _typed_color(float c0_, float c1_, float c2_ = 0.f)
        : _color(Id, c0_, c1_, c2_)
    {
    }
    /// `source`, in any system, converted into this type's system with reference brightness B0
    /// (failures as in convert()).
    _typed_color(const _color& source, float B0)
        : _color(Id, 0.f, 0.f, 0.f)
    {
        convert(source, *this, B0);
    }
};

using _XYZ = _typed_color<ccs_XYZ>; ///< CIE XYZ
using _DEF = _typed_color<ccs_DEF>; ///< D, E, F
using _Qoz = _typed_color<ccs_Qoz>; ///< linear brightness B, e, f
using _qoz = _typed_color<ccs_qoz>; ///< log brightness b, e, f
using _bch = _typed_color<ccs_bch>; ///< log brightness b, polar chroma c, hue h
using _ef = _typed_color<ccs_ef>; ///< chroma e, f
using _ch = _typed_color<ccs_ch>; ///< polar chroma c, hue h

} // namespace qel::color
