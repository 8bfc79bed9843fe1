/*
 * Puts cropping, resizing and rotation behind the describe/apply pair of the catalog. describe()
 * declares parameters with translated texts and the defaults that apply() falls back on. apply()
 * turns special values (negative bounds, non-positive sizes, angles beyond half a turn) into plain
 * ones, returns early when there is nothing to change, and otherwise calls the function that does
 * the pixel work. The quarter turns have no parameters and go straight to that function. No state
 * is kept between calls.
 */
#include "transform/catalog/geometry.h"

#include "image/internal_image.h"
#include "runtime/config_node.h"
#include "runtime/config_params.h"
#include "runtime/intl.h"
#include "runtime/nvterror.h"
#include "transform/crop/crop.h"
#include "transform/resize/resize.h"
#include "transform/rotate/rotate.h"

#include <cmath>

namespace qel::transformation {

namespace {

constexpr char k_crop[] = "crop";
constexpr char k_left[] = "left";
constexpr char k_right[] = "right";
constexpr char k_bottom[] = "bottom";
constexpr char k_top[] = "top";
constexpr int k_near_default = 0; // left and top
constexpr int k_far_default = -1; // right and bottom: the image's width and height

constexpr char k_resize[] = "resize";
constexpr char k_width[] = "width";
constexpr char k_height[] = "height";
constexpr int k_size_default = 0;

constexpr char k_rotate[] = "rotate";
constexpr char k_angle[] = "angle";
constexpr float k_angle_default = 0.f;
// π / 180 in single precision, and a hundredth of a degree in radians.
constexpr float k_degree = 0.017453292f;
constexpr float k_smallest_turn = 0.00017453292f;

constexpr char k_rotcw[] = "rotcw";
constexpr char k_rotccw[] = "rotccw";

intl::_text_domain text_domain()
{
    return intl::_text_domain(intl::k_domain_transform);
}

} // namespace

float reduce_angle(float degrees)
{
    // fmod keeps the sign of its first argument, so the remainder lies strictly between −360 and
    // 360 and a single step of 360 is enough to bring it into range.
    float angle = std::fmod(degrees, 360.f);
    // The upper bound is open and the lower one closed, so a half turn has one form only: 180 and
    // 540 both give −180. Likewise 270 gives −90 and −270 gives 90.
    if (angle >= 180.f)
        angle -= 360.f;
    else if (angle < -180.f)
        angle += 360.f;
    return angle;
}

_config_node _crop::describe() const
{
    const auto domain = text_domain();
    _config_node node(k_crop, domain.translate("Image cropping transformation, left <= x < right, top <= y < bottom"));
    node.add_int_parameter(
        k_left, domain.translate("Left bound of crop area, if negative 0 is assumed"), k_near_default);
    node.add_int_parameter(
        k_right, domain.translate("Right bound of crop area, if negative width is assumed"), k_far_default);
    node.add_int_parameter(
        k_bottom, domain.translate("Bottom bound of crop area, if negative height is assumed"), k_far_default);
    node.add_int_parameter(k_top, domain.translate("Top bound of crop area, if negative 0 is assumed"), k_near_default);
    return node;
}

void _crop::apply(image::_internal_image& image, const _config_params& parameters, _task_controller& controller) const
{
    const int width = image.get_width();
    const int height = image.get_height();
    const int left = parameters.get_int_or(k_left, k_near_default);
    const int right = parameters.get_int_or(k_right, k_far_default);
    const int bottom = parameters.get_int_or(k_bottom, k_far_default);
    const int top = parameters.get_int_or(k_top, k_near_default);
    // Only negative values stand for an image edge; 0 is a real position. On an image 100 wide,
    // left 10 and right −1 keep columns 10 to 99, while right 0 stays 0 and fails the check below.
    const int l = left < 0 ? 0 : left;
    const int r = right < 0 ? width : right;
    const int t = top < 0 ? 0 : top;
    const int b = bottom < 0 ? height : bottom;
    // l and t are at least 0 by now, so these two chains prove that the area lies inside the image
    // and holds at least one pixel. Nothing is clamped: a right bound of 101 on an image 100 wide
    // is refused, and so is l equal to r.
    if (!(l < r && r <= width) || !(t < b && b <= height)) {
        const auto domain = text_domain();
        throw_bad_argument(QEL_FILE, __LINE__, domain.translate("Can't crop image"),
            domain.translate("The crop area is not of valid position"));
    }
    if (l == 0 && t == 0 && r == width && b == height)
        return;
    // The order here is left, top, right, bottom, unlike the declared order left, right, bottom,
    // top. All four are ints, so a swapped pair would still compile.
    crop(image, controller, l, t, r, b);
}

_config_node _resize::describe() const
{
    const auto domain = text_domain();
    _config_node node(k_resize, domain.translate("Resize transformation"));
    node.add_int_parameter(k_width,
        domain.translate("Width of new image in pixels, if non-positive current width is assumed"), k_size_default);
    node.add_int_parameter(k_height,
        domain.translate("Height of new image in pixels, if non-positive current height is assumed"), k_size_default);
    return node;
}

void _resize::apply(image::_internal_image& image, const _config_params& parameters, _task_controller& controller) const
{
    const int width = parameters.get_int_or(k_width, k_size_default);
    const int height = parameters.get_int_or(k_height, k_size_default);
    const int current_width = image.get_width();
    const int current_height = image.get_height();
    // Each side is settled on its own: an 800 by 600 image with width 400 and no height becomes
    // 400 by 600, not 400 by 300.
    const int w = width < 1 ? current_width : width;
    const int h = height < 1 ? current_height : height;
    // An image with a zero side has no pixels to resample, so it is left alone whatever size is
    // asked for.
    if ((w == current_width && h == current_height) || current_width == 0 || current_height == 0)
        return;
    resize(image, controller, w, h);
}

_config_node _rotate_arbitrary::describe() const
{
    const auto domain = text_domain();
    _config_node node(k_rotate, domain.translate("Arbitrary image rotation by given angle"));
    node.add_float_parameter(k_angle,
        domain.translate("Angle of rotation (degrees). Negative value corresponds clockwise rotation"),
        k_angle_default);
    return node;
}

void _rotate_arbitrary::apply(
    image::_internal_image& image, const _config_params& parameters, _task_controller& controller) const
{
    // Reducing before the size test makes whole turns count as no turn: 360 gives 0, and 359.995
    // gives about −0.005 degrees or −0.000087 radians, which is under the limit.
    const float angle = reduce_angle(parameters.get_float_or(k_angle, k_angle_default));
    const float radians = angle * k_degree;
    if (std::abs(radians) < k_smallest_turn)
        return;
    rotate(image, controller, radians);
}

_config_node _rotate_cw::describe() const
{
    return _config_node(k_rotcw, text_domain().translate("Rotate clockwise, -90 degrees rotation"));
}

void _rotate_cw::apply(image::_internal_image& image, const _config_params&, _task_controller& controller) const
{
    // The quarter turns have functions of their own, so no angle is converted to radians and no
    // rounding of it enters.
    rotate_cw(image, controller);
}

_config_node _rotate_ccw::describe() const
{
    return _config_node(k_rotccw, text_domain().translate("Rotate counter clockwise, +90 degrees rotation"));
}

void _rotate_ccw::apply(image::_internal_image& image, const _config_params&, _task_controller& controller) const
{
    rotate_ccw(image, controller);
}

} // namespace qel::transformation
