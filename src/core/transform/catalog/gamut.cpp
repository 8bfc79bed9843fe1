#include "transform/catalog/gamut.h"

#include "color/colorspace.h"
#include "runtime/charconv.h"
#include "runtime/config_node.h"
#include "runtime/config_params.h"
#include "transform/catalog/catalog_detail.h"
#include "transform/gamut_clip/gamut_clip.h"
#include "transform/gamut_mapping/gamut_mapping.h"

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <system_error>

namespace qel::transformation {

using catalog_detail::translate;

namespace {

constexpr char k_profile[] = "profile";
constexpr char k_unreadable[] = "Can't read Color Profile";
constexpr char k_io_error[] = "Can't read Color Profile due to I/O error";
// No display profile comes near this; a larger file is refused before it is read.
constexpr std::uintmax_t k_profile_limit = 64u << 20;

// The bytes of the profile file. File names go from wide text to UTF-8, so names beyond ASCII open.
std::string read_profile(const std::wstring& file_name)
{
    const std::filesystem::path path(utils::wide_to_utf8(file_name));
    // Only a regular file is read: a device or a pipe could give bytes without end or block the open.
    std::error_code error;
    const auto status = std::filesystem::status(path, error);
    if (error || !std::filesystem::is_regular_file(status))
        throw_bad_argument(QEL_FILE, __LINE__, translate(k_unreadable));
    std::ifstream in(path, std::ios::binary);
    if (!in)
        throw_bad_argument(QEL_FILE, __LINE__, translate(k_unreadable));
    const std::uintmax_t size = std::filesystem::file_size(path, error);
    if (!error && size > k_profile_limit)
        throw_bad_argument(QEL_FILE, __LINE__, translate(k_unreadable), "The file is larger than 64 MiB");
    std::string bytes;
    char block[16384];
    while (in.read(block, sizeof(block)) || in.gcount() > 0) {
        bytes.append(block, static_cast<std::size_t>(in.gcount()));
        if (bytes.size() > k_profile_limit)
            throw_bad_argument(QEL_FILE, __LINE__, translate(k_unreadable), "The file is larger than 64 MiB");
    }
    if (bytes.empty() || in.bad())
        throw_bad_argument(QEL_FILE, __LINE__, translate(k_io_error));
    return bytes;
}

} // namespace

_config_node _gamutclip::describe() const
{
    return _config_node("gamut-clip", translate("Clip colors outside the human gamut to gamut boundary"));
}

void _gamutclip::apply(image::_internal_image& image, const _config_params&, _task_controller& controller) const
{
    gamut_clip(image, controller);
}

_config_node _gamutmapping::describe() const
{
    _config_node node("gamut-mapping", translate("Map colors outside the device gamut to gamut boundary"));
    node.add_string_parameter(k_profile, translate("ICC RGB display profile filename (sRGB if empty)"), L"");
    return node;
}

void _gamutmapping::apply(
    image::_internal_image& image, const _config_params& parameters, _task_controller& controller) const
{
    std::wstring profile;
    if (parameters.is_set(k_profile))
        profile = parameters.get_wstring_or(k_profile, L"");
    // The target space is ours alone and goes with this scope, also when the engine throws.
    std::unique_ptr<color::_colorspace> target;
    if (profile.empty())
        target = color::_colorspace_sRGB::create(true);
    else
        target = color::_colorspace_ICC::create(read_profile(profile));
    gamut_mapping(image, controller, *target);
}

} // namespace qel::transformation
