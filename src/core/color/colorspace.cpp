#include "color/colorspace.h"

#include "color/colorspace_detail.h"
#include "color/functors.h"
#include "runtime/intl.h"
#include "runtime/matrix.h"
#include "runtime/meta/meta_adapter.h"
#include "runtime/meta/meta_xml.h"
#include "runtime/mformat.h"
#include "runtime/nvterror.h"

#include <cfloat>
#include <cmath>
#include <new>
#include <sstream>
#include <vector>

namespace qel::color {

namespace detail {

_color def_from_xyz(float X, float Y, float Z)
{
    // The same single-precision arithmetic as every XYZ → DEF conversion of the engine.
    float c[3] = { X, Y, Z };
    _XYZ2DEF().run_interleaved(c, sizeof(c), 1, 1.f);
    return _DEF(c[0], c[1], c[2]);
}

_color def_from_xy(float x, float y)
{
    return def_from_xyz(x / y, 1.f, (1.f - x - y) / y);
}

} // namespace detail

namespace {

constexpr char k_tag_type[] = "Type";
constexpr char k_tag_highlight[] = "Highlight";
constexpr char k_tag_primaries[4][4] = { "Rxy", "Gxy", "Bxy", "Wxy" };

constexpr char k_name_qoz[] = "qoz";
constexpr char k_name_Qoz[] = "Qoz";
constexpr char k_name_DEF[] = "DEF";
constexpr char k_name_XYZ[] = "XYZ";
constexpr char k_name_XYZ50[] = "XYZ50";
constexpr char k_name_sRGB[] = "sRGB";
constexpr char k_name_linear_sRGB[] = "Linear sRGB";
constexpr char k_name_linear_RGB[] = "Linear RGB";
constexpr char k_name_ICC[] = "ICC";

// White points as chromaticities. The sRGB descriptor uses the exact D65 of its
// standard rather than the rounded (0.3127, 0.3290) of its primaries.
constexpr float k_d65_x = 0.31272688f;
constexpr float k_d65_y = 0.32902321f;
constexpr float k_d50_x = 0.34567f;
constexpr float k_d50_y = 0.3585f;

/// The meta form shared by every kind: "Type" with the name widened byte by byte.
image::_meta_collection type_only_meta(const char* name)
{
    std::wstring wide;
    for (const char* p = name; *p != '\0'; ++p)
        wide.push_back(static_cast<wchar_t>(static_cast<unsigned char>(*p)));
    image::_meta_collection meta;
    meta.set(k_tag_type, image::make_string_tag(wide));
    return meta;
}

/// The kinds without parameters differ only in name, type code, white and start state.
template <class Itf> class _colorspace_simple_impl : public Itf {
public:
    _colorspace_simple_impl(const char* name, int type, const _color& white, int state)
        : Itf(state)
        , name_(name)
        , type_(type)
        , white_(white)
    {
    }
    const char* get_name() const override { return name_; }
    int get_type() const override { return this->type_in_state(type_); }
    image::_meta_collection get_meta() const override { return type_only_meta(name_); }
    _color get_white() const override { return white_; }

private:
    const char* name_;
    int type_;
    _color white_;
};

using _colorspace_qoz_impl = _colorspace_simple_impl<_colorspace_qoz>;
using _colorspace_Qoz_impl = _colorspace_simple_impl<_colorspace_Qoz>;
using _colorspace_DEF_impl = _colorspace_simple_impl<_colorspace_DEF>;
using _colorspace_XYZ_impl = _colorspace_simple_impl<_colorspace_XYZ>;
using _colorspace_XYZ50_impl = _colorspace_simple_impl<_colorspace_XYZ50>;

const _color k_unit_white = _DEF(1.f, 0.f, 0.f);

class _colorspace_sRGB_impl final : public _colorspace_sRGB {
public:
    explicit _colorspace_sRGB_impl(bool gamma)
        : _colorspace_sRGB(gamma ? STATE_EXTERNAL : STATE_LINEARIZED)
        , gamma_(gamma)
    {
    }
    const char* get_name() const override { return gamma_ ? k_name_sRGB : k_name_linear_sRGB; }
    int get_type() const override { return type_in_state(cs_type_RGB); }
    image::_meta_collection get_meta() const override { return type_only_meta(get_name()); }
    _color get_white() const override { return detail::def_from_xy(k_d65_x, k_d65_y); }
    bool has_gamma() const override { return gamma_; }

private:
    bool gamma_;
};

class _colorspace_RGB_impl final : public _colorspace_RGB {
public:
    explicit _colorspace_RGB_impl(const matrix_type& matrix)
        : _colorspace_RGB(STATE_LINEARIZED)
        , matrix_(matrix)
    {
    }
    const char* get_name() const override { return k_name_linear_RGB; }
    int get_type() const override { return type_in_state(cs_type_RGB); }

    image::_meta_collection get_meta() const override
    {
        image::_meta_collection meta = type_only_meta(k_name_linear_RGB);
        const primaries_type xy = get_primaries();
        for (int i = 0; i < 4; ++i)
            meta.set(k_tag_primaries[i], image::make_float_vector_tag({ xy[2 * i], xy[2 * i + 1] }));
        return meta;
    }

    _color get_white() const override { return detail::def_from_xyz(row_sum(0), row_sum(1), row_sum(2)); }

    matrix_type get_matrix() const override { return matrix_; }

    primaries_type get_primaries() const override
    {
        primaries_type xy {};
        for (int j = 0; j < 3; ++j)
            chromaticity(matrix_[j], matrix_[3 + j], matrix_[6 + j], xy[2 * j], xy[2 * j + 1]);
        chromaticity(row_sum(0), row_sum(1), row_sum(2), xy[6], xy[7]);
        return xy;
    }

private:
    matrix_type matrix_;

    float row_sum(int i) const { return matrix_[3 * i] + matrix_[3 * i + 1] + matrix_[3 * i + 2]; }

    static void chromaticity(float X, float Y, float Z, float& x, float& y)
    {
        const float sum = X + Y + Z;
        x = X / sum;
        y = Y / sum;
    }
};

/// The message "Invalid primaries in colorspace Linear RGB", translated.
std::string invalid_primaries_message()
{
    const std::string templ = intl::safe_gettext(intl::k_domain_core, "Invalid primaries in colorspace {0}");
    return (_mformat<char>(templ) % k_name_linear_RGB).str();
}

/// XYZ with Y = 1 of chromaticity (x, y); for y too small to divide by, (x, y, 1 - x - y).
void xyz_of_chromaticity(float x, float y, float& X, float& Y, float& Z)
{
    if (std::fabs(y) > FLT_MIN) {
        X = x / y;
        Y = 1.f;
        Z = (1.f - x - y) / y;
    } else {
        X = x;
        Y = y;
        Z = 1.f - x - y;
    }
}

/// Reads one primaries tag of a "Linear RGB" meta: at least two finite values.
void read_chromaticity(const image::_meta_collection& meta, const char* name, float& x, float& y)
{
    const std::vector<float> values = image::read_float_vector_tag(meta.get(name));
    if (values.size() < 2 || !std::isfinite(values[0]) || !std::isfinite(values[1]))
        QEL_THROW_RUNTIME(invalid_primaries_message());
    x = values[0];
    y = values[1];
}

std::unique_ptr<_colorspace> linear_rgb_from_meta(const image::_meta_collection& meta)
{
    // The primaries come from a file: whatever is wrong with them (a missing or damaged
    // tag, too few values, values that give no invertible matrix), the error keeps its
    // message and names the file as the likely cause.
    try {
        _colorspace_RGB::primaries_type xy {};
        for (int i = 0; i < 4; ++i)
            read_chromaticity(meta, k_tag_primaries[i], xy[2 * i], xy[2 * i + 1]);
        return _colorspace_RGB::create_from_primaries(xy);
    } catch (const _nvterror_runtime& e) {
        throw _nvterror_runtime(e.what(), detail::k_corrupted_input_detail, QEL_FILE, __LINE__);
    }
}

/// The "Highlight" tag, or 0 when it is missing, unreadable or not a finite number.
float highlight_from_meta(const image::_meta_collection& meta)
{
    const auto it = meta.find(k_tag_highlight);
    if (it == meta.end())
        return 0.f;
    try {
        const float value = image::read_float_tag(it->second);
        return std::isfinite(value) ? value : 0.f;
    } catch (const std::bad_alloc&) {
        throw;
    } catch (const std::exception&) {
        return 0.f;
    }
}

std::unique_ptr<_colorspace> kind_from_meta(const image::_meta_collection& meta)
{
    const std::string type = image::read_string_tag(meta.get(k_tag_type));
    using _state = _colorspace::_state;
    if (type == k_name_qoz)
        return _colorspace_qoz::create();
    if (type == k_name_Qoz)
        return std::make_unique<_colorspace_Qoz_impl>(k_name_Qoz, cs_type_Qoz, k_unit_white, _state::STATE_EXTERNAL);
    if (type == k_name_DEF)
        return std::make_unique<_colorspace_DEF_impl>(k_name_DEF, cs_type_DEF, k_unit_white, _state::STATE_EXTERNAL);
    if (type == k_name_sRGB)
        return _colorspace_sRGB::create(true);
    if (type == k_name_linear_sRGB)
        return _colorspace_sRGB::create(false);
    if (type == k_name_XYZ)
        return _colorspace_XYZ::create();
    if (type == k_name_XYZ50)
        return _colorspace_XYZ50::create();
    if (type == k_name_ICC)
        return _colorspace_ICC::create(image::read_binary_tag(meta.get("Profile")));
    if (type == k_name_linear_RGB)
        return linear_rgb_from_meta(meta);

    const std::string templ = intl::safe_gettext(intl::k_domain_core, "Unsupported external colorspace {0}");
    throw _nvterror_runtime((_mformat<char>(templ) % type).str(), detail::k_corrupted_input_detail, QEL_FILE, __LINE__);
}

} // namespace

int datacount_for_type(int type_code)
{
    switch (type_code) {
    case cs_type_GRAY:
        return 1;
    case cs_type_2CLR:
        return 2;
    case cs_type_CMYK:
    case cs_type_2CLR + 2: // 4CLR
        return 4;
    default:
        break;
    }
    // 5CLR (15) to FCLR (25) hold 5 to 15 colours.
    if (type_code >= cs_type_2CLR + 3 && type_code <= cs_type_FCLR)
        return type_code - 10;
    return 3;
}

// ---- _colorspace -------------------------------------------------------------

_colorspace::~_colorspace() = default;

std::unique_ptr<_colorspace> _colorspace::clone() const
{
    std::unique_ptr<_colorspace> copy = create_from_meta(get_meta());
    copy->set_state(state_);
    copy->set_highlight(highlight_);
    return copy;
}

bool _colorspace::operator==(const _colorspace& other) const
{
    std::ostringstream mine;
    std::ostringstream theirs;
    image::write_tags_xml(mine, get_meta());
    image::write_tags_xml(theirs, other.get_meta());
    return mine.str() == theirs.str();
}

std::unique_ptr<_colorspace> _colorspace::create_from_meta(const image::_meta_collection& meta)
{
    std::unique_ptr<_colorspace> result = kind_from_meta(meta);
    result->set_highlight(highlight_from_meta(meta));
    return result;
}

// ---- create functions ----------------------------------------------------------

std::unique_ptr<_colorspace_qoz> _colorspace_qoz::create()
{
    return std::make_unique<_colorspace_qoz_impl>(k_name_qoz, cs_type_qoz, k_unit_white, STATE_EXTERNAL);
}

std::unique_ptr<_colorspace_XYZ> _colorspace_XYZ::create()
{
    // Plain XYZ is taken relative to D50, like XYZ50.
    return std::make_unique<_colorspace_XYZ_impl>(
        k_name_XYZ, cs_type_RGB, detail::def_from_xy(k_d50_x, k_d50_y), STATE_LINEARIZED);
}

std::unique_ptr<_colorspace_XYZ50> _colorspace_XYZ50::create()
{
    return std::make_unique<_colorspace_XYZ50_impl>(
        k_name_XYZ50, cs_type_RGB, detail::def_from_xy(k_d50_x, k_d50_y), STATE_LINEARIZED);
}

std::unique_ptr<_colorspace_sRGB> _colorspace_sRGB::create(bool gamma)
{
    return std::make_unique<_colorspace_sRGB_impl>(gamma);
}

std::unique_ptr<_colorspace_RGB> _colorspace_RGB::create_from_matrix(const matrix_type& matrix)
{
    return std::make_unique<_colorspace_RGB_impl>(matrix);
}

std::unique_ptr<_colorspace_RGB> _colorspace_RGB::create_from_primaries(const primaries_type& xy)
{
    for (float v : xy)
        if (!std::isfinite(v))
            QEL_THROW_RUNTIME(invalid_primaries_message());

    // P: the columns are red, green and blue as XYZ with Y = 1.
    _matrix p(3, 3);
    for (int j = 0; j < 3; ++j)
        xyz_of_chromaticity(xy[2 * j], xy[2 * j + 1], p(0, j), p(1, j), p(2, j));
    _matrix white(3, 1);
    xyz_of_chromaticity(xy[6], xy[7], white(0, 0), white(1, 0), white(2, 0));

    // Collinear primaries make P singular; the inverse says so.
    const _matrix s = p.inverse() * white;

    matrix_type m {};
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            m[3 * i + j] = p(i, j) * s(j, 0);

    // A white on a side of the triangle zeroes a column, and extreme values overflow:
    // either way the matrix could not be inverted when samples are converted back.
    (void)_matrix(m[0], m[1], m[2], m[3], m[4], m[5], m[6], m[7], m[8]).inverse();

    return std::make_unique<_colorspace_RGB_impl>(m);
}

} // namespace qel::color
