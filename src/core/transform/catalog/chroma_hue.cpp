/*
 * Turns the parameters of the chroma and hue entries into calls of their engines. Each describe
 * publishes the names and defaults that the matching apply reads back through the same constants
 * and name builder. An apply refuses gains that are not positive, reduces an angle to one turn,
 * and returns early when the value would change nothing; otherwise the mask is read and the engine
 * works on the image.
 */
#include "transform/catalog/chroma_hue.h"

#include "runtime/config_node.h"
#include "runtime/config_params.h"
#include "runtime/mformat.h"
#include "transform/catalog/catalog_detail.h"
#include "transform/chroma_hue/chroma_hue.h"
#include "transform/mask.h"

#include <array>
#include <cmath>
#include <vector>

namespace qel::transformation {

using catalog_detail::k_epsilon;
using catalog_detail::refuse;
using catalog_detail::translate;

namespace {

constexpr char k_gain[] = "gain";
constexpr char k_gain_template[] = "gain{0}";
constexpr float k_gain_default = 1.f;
constexpr char k_angle[] = "angle";
constexpr float k_angle_default = 0.f;

// Red, yellow, green, cyan, blue and magenta: the hue sectors of the equalizer in order.
constexpr std::array<const char*, 6> k_equalizer_texts = { "gain of red (gain > 0)", "gain of yellow (gain > 0)",
    "gain of green (gain > 0)", "gain of cyan (gain > 0)", "gain of blue (gain > 0)", "gain of magenta (gain > 0)" };

// Builds the name for both describe and apply, so index 2 is "gain2" in each, the gain of green.
std::string gain_name(int index)
{
    return (_mformat<char>(k_gain_template) % index).str();
}

} // namespace

_config_node _chroma::describe() const
{
    _config_node node("chroma", translate("Chroma transformation"));
    node.add_float_parameter(k_gain, translate("chroma gain (gain > 0)"), k_gain_default);
    return node;
}

void _chroma::apply(image::_internal_image& image, const _config_params& parameters, _task_controller& controller) const
{
    const float gain = parameters.get_float_or(k_gain, k_gain_default);
    // The negated comparison refuses NaN along with 0 and negative gains.
    if (!(gain > 0.f))
        refuse(QEL_FILE, __LINE__, "Chroma gain must be a positive number");
    if (std::abs(gain - 1.f) < k_epsilon)
        return;
    chroma(image, controller, gain, read_mask(parameters, image));
}

_config_node _colorequalizer::describe() const
{
    _config_node node("color-equalizer", translate("Chroma transformation"));
    for (int i = 0; i < static_cast<int>(k_equalizer_texts.size()); ++i)
        node.add_float_parameter(
            gain_name(i), translate(k_equalizer_texts[static_cast<std::size_t>(i)]), k_gain_default);
    return node;
}

void _colorequalizer::apply(
    image::_internal_image& image, const _config_params& parameters, _task_controller& controller) const
{
    // Filled in index order, so the position of a gain in the vector is its hue sector.
    std::vector<float> gains;
    bool identity = true;
    for (int i = 0; i < static_cast<int>(k_equalizer_texts.size()); ++i) {
        const float gain = parameters.get_float_or(gain_name(i), k_gain_default);
        // All six gains are checked before the engine starts, so a bad last gain is refused while
        // the image is still unchanged.
        if (!(gain > 0.f))
            refuse(QEL_FILE, __LINE__, "Chroma gain values must be positive numbers");
        // One gain away from 1 is enough to clear the flag for good: 1, 1, 1.2, 1, 1, 1 clears it
        // at index 2, and the engine then gets all six values, the ones equal to 1 included.
        identity = identity && std::abs(gain - 1.f) <= k_epsilon;
        gains.push_back(gain);
    }
    if (identity)
        return;
    color_equalizer(image, controller, gains, read_mask(parameters, image));
}

_config_node _hue::describe() const
{
    _config_node node("hue", translate("Hue transformation"));
    node.add_float_parameter(k_angle, translate("angle of Hue rotation in degrees"), k_angle_default);
    return node;
}

void _hue::apply(image::_internal_image& image, const _config_params& parameters, _task_controller& controller) const
{
    const float angle = parameters.get_float_or(k_angle, k_angle_default);
    // Into [0, 360): the remainder is exact for any finite angle, where angle − ⌊angle / 360⌋ × 360 loses the
    // turn of a large one.
    float a = std::fmod(angle, 360.f);
    // The remainder takes the sign of the angle: -90 stays -90 and becomes 270 here, while 450 has
    // already become 90.
    if (a < 0.f)
        a += 360.f;
    // Tested after the reduction, so 360, -360 and 720 all count as no turn.
    if (std::abs(a) <= k_epsilon)
        return;
    const float pi = std::acos(-1.f);
    // The engine takes radians: 90 degrees become about 1.571, and -90, reduced to 270, about
    // 4.712.
    hue(image, controller, a * pi / 180.f, read_mask(parameters, image));
}

} // namespace qel::transformation
