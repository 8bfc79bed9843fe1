#pragma once
// Colour-space descriptors: what an image's samples mean. A descriptor has a kind
// (its name), a processing state and a highlight offset; it writes itself as a meta
// collection ("Type", plus the kind's own tags) and is re-created from one. Two
// descriptors are equal when their meta collections print alike; state and
// highlight do not take part.
//
// Kinds and their meta form:
//   "qoz", "Qoz", "DEF"   the library's own spaces            Type only
//   "XYZ", "XYZ50"        CIE XYZ, white D50                  Type only
//   "sRGB"                sRGB with its gamma encoding        Type only
//   "Linear sRGB"         sRGB without the gamma              Type only
//   "Linear RGB"          linear RGB given by a matrix        Type, Rxy, Gxy, Bxy, Wxy
//   "ICC"                 the space of an ICC profile         Type, Profile (icc_descriptor.h)

#include "color/color.h"
#include "runtime/meta/meta_tag.h"

#include <array>
#include <memory>
#include <string>

namespace qel::color {

/// Type codes of the descriptors: the ICC data colour spaces (1 to 25, in the order
/// of the ICC signature table), the library's own spaces (0, 26, 27) and 28 for an
/// ICC signature that names none of them.
enum _colorspace_type : int {
    cs_type_DEF = 0, ///< DEF, and any descriptor in the internal state
    cs_type_XYZ = 1, ///< "XYZ "
    cs_type_Lab = 2, ///< "Lab "
    cs_type_Luv = 3, ///< "Luv "
    cs_type_YCbr = 4, ///< "YCbr"
    cs_type_Yxy = 5, ///< "Yxy "
    cs_type_RGB = 6, ///< "RGB "
    cs_type_GRAY = 7, ///< "GRAY"
    cs_type_HSV = 8, ///< "HSV "
    cs_type_HLS = 9, ///< "HLS "
    cs_type_CMYK = 10, ///< "CMYK"
    cs_type_CMY = 11, ///< "CMY "
    cs_type_2CLR = 12, ///< "2CLR"; "3CLR" to "FCLR" follow as 13 to 25
    cs_type_FCLR = 25, ///< "FCLR" (15 colours)
    cs_type_qoz = 26, ///< the working space qoz
    cs_type_Qoz = 27, ///< the linear-brightness space Qoz
    cs_type_unknown = 28, ///< an ICC signature outside the table
};

/// Number of data channels of a type code: GRAY 1, 2CLR 2, CMYK and 4CLR 4,
/// 5CLR to FCLR 5 to 15, every other code 3.
int datacount_for_type(int type_code);

/// A colour-space descriptor. Made only by the create functions of the kinds and by
/// create_from_meta; the caller owns what they return. Not shared between threads
/// while one of them changes state or highlight.
class _colorspace {
public:
    /// Processing states of the samples.
    enum _state : int {
        STATE_EXTERNAL = 0, ///< in the space's own encoding (sRGB with its gamma)
        STATE_LINEARIZED = 1, ///< linear values of the space
        STATE_INTERNAL = 2, ///< already converted to the internal DEF representation
        STATE_UNKNOWN = 3,
    };

    virtual ~_colorspace();
    _colorspace& operator=(const _colorspace&) = delete;

    /// The kind's name ("qoz", "sRGB", "Linear RGB", ...); a constant text.
    virtual const char* get_name() const = 0;
    /// The type code (_colorspace_type); 0 whenever the state is STATE_INTERNAL.
    virtual int get_type() const = 0;
    /// A new collection describing the descriptor: "Type" with the name, plus the
    /// kind's own tags. State and highlight are not in it.
    virtual image::_meta_collection get_meta() const = 0;
    /// The reference white as a DEF colour value (id 1).
    virtual _color get_white() const = 0;

    int get_state() const { return state_; }
    void set_state(int state) { state_ = state; }
    /// Brightness offset in exposure steps (EV); 0 unless set.
    float get_highlight() const { return highlight_; }
    void set_highlight(float highlight) { highlight_ = highlight; }

    /// Number of data channels of this descriptor's type code (datacount_for_type).
    int datacount() const { return datacount_for_type(get_type()); }
    /// Same as datacount_for_type(type_code).
    static int datacount(int type_code) { return datacount_for_type(type_code); }

    /// A new descriptor made from get_meta(), with this one's state and highlight.
    std::unique_ptr<_colorspace> clone() const;

    /// Equal when the tag lines of both meta collections are the same text.
    bool operator==(const _colorspace& other) const;
    bool operator!=(const _colorspace& other) const { return !(*this == other); }

    /// A new descriptor from a collection written by get_meta(): chosen by the exact
    /// text of "Type", highlight from the float tag "Highlight" (0 when missing or
    /// unreadable), state that of the kind. Throws:
    /// - _nvterror_runtime "Unsupported external colorspace {0}" (translated in
    ///   "qel_core", detail "Corrupted or unsupported input file?") for an unknown Type;
    /// - for "Linear RGB", _nvterror_runtime with that detail when a primaries tag is
    ///   missing or unreadable, holds fewer than two values or values that are not
    ///   finite, or the primaries give no invertible matrix;
    /// - the collection's and tag readers' errors for a missing or mistyped "Type";
    /// - the errors of _colorspace_ICC::create for "ICC".
    static std::unique_ptr<_colorspace> create_from_meta(const image::_meta_collection& meta);

protected:
    explicit _colorspace(int state)
        : state_(state)
    {
    }
    _colorspace(const _colorspace&) = default;

    /// `code`, or 0 when the state is STATE_INTERNAL.
    int type_in_state(int code) const { return state_ == STATE_INTERNAL ? cs_type_DEF : code; }

private:
    int state_;
    float highlight_ = 0.f;
};

/// The working space qoz: log brightness and chroma. White DEF (1, 0, 0), type 26.
class _colorspace_qoz : public _colorspace {
public:
    /// A new "qoz" descriptor, state external.
    static std::unique_ptr<_colorspace_qoz> create();

protected:
    using _colorspace::_colorspace;
};

/// Linear brightness and chroma. White DEF (1, 0, 0), type 27. Made by create_from_meta.
class _colorspace_Qoz : public _colorspace {
protected:
    using _colorspace::_colorspace;
};

/// The internal linear space DEF. White DEF (1, 0, 0), type 0. Made by create_from_meta.
class _colorspace_DEF : public _colorspace {
protected:
    using _colorspace::_colorspace;
};

/// CIE XYZ with the D50 white. Type 6.
class _colorspace_XYZ : public _colorspace {
public:
    /// A new "XYZ" descriptor, state linearized.
    static std::unique_ptr<_colorspace_XYZ> create();

protected:
    using _colorspace::_colorspace;
};

/// CIE XYZ relative to D50. Type 6.
class _colorspace_XYZ50 : public _colorspace {
public:
    /// A new "XYZ50" descriptor, state linearized.
    static std::unique_ptr<_colorspace_XYZ50> create();

protected:
    using _colorspace::_colorspace;
};

/// sRGB, with or without its gamma encoding. White D65, type 6.
class _colorspace_sRGB : public _colorspace {
public:
    /// gamma true: "sRGB", state external; false: "Linear sRGB", state linearized.
    static std::unique_ptr<_colorspace_sRGB> create(bool gamma);
    /// Whether the samples carry the sRGB gamma encoding.
    virtual bool has_gamma() const = 0;

protected:
    using _colorspace::_colorspace;
};

/// A linear RGB space given by its RGB → XYZ matrix. Type 6; white XYZ = the row sums.
class _colorspace_RGB : public _colorspace {
public:
    /// Nine floats row by row: the X, Y and Z rows, each the factors of R, G, B.
    using matrix_type = std::array<float, 9>;
    /// x, y of red, green, blue and white.
    using primaries_type = std::array<float, 8>;

    /// A new "Linear RGB" descriptor of the given matrix, state linearized.
    static std::unique_ptr<_colorspace_RGB> create_from_matrix(const matrix_type& matrix);
    /// A new "Linear RGB" descriptor whose matrix maps R = G = B = 1 to the white with
    /// Y = 1 and each primary to its chromaticity. Throws _nvterror_runtime when a value
    /// is not finite or the primaries give no invertible matrix (collinear primaries, a
    /// white on a side of the triangle, y = 0).
    static std::unique_ptr<_colorspace_RGB> create_from_primaries(const primaries_type& primaries);

    /// A copy of the matrix.
    virtual matrix_type get_matrix() const = 0;
    /// The chromaticities of the matrix columns (red, green, blue) and of its row sums (white).
    virtual primaries_type get_primaries() const = 0;

protected:
    using _colorspace::_colorspace;
};

/// The space of an ICC profile; reading the profile is in icc_descriptor.cpp.
class _colorspace_ICC : public _colorspace {
public:
    /// A new "ICC" descriptor holding `profile` unchanged, state external. Throws
    /// _nvterror_runtime "Corrupted or unsupported Color Profile" for bytes it cannot use
    /// (header, tag table or media white point); see icc_descriptor.h.
    static std::unique_ptr<_colorspace_ICC> create(const std::string& profile);
    /// The profile bytes, whole.
    virtual const std::string& get_profile() const = 0;

protected:
    using _colorspace::_colorspace;
};

} // namespace qel::color
