#include "transform/catalog/gamut.h"

#include "color/colorspace.h"
#include "platform/input_file.h"
#include "runtime/charconv.h"
#include "runtime/config_node.h"
#include "runtime/config_params.h"
#include "transform/catalog/catalog_detail.h"
#include "transform/gamut_clip/gamut_clip.h"
#include "transform/gamut_mapping/gamut_mapping.h"

#include <cerrno>
#include <cstring>
#include <memory>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace qel::transformation {

using catalog_detail::translate;

namespace {

constexpr char k_profile[] = "profile";
constexpr char k_unreadable[] = "Can't read Color Profile";
constexpr char k_io_error[] = "Can't read Color Profile due to I/O error";
// No display profile comes near this; a larger file is refused before it is read.
constexpr std::uintmax_t k_profile_limit = 64u << 20;

// An open descriptor, closed with the scope.
struct _descriptor {
    explicit _descriptor(int descriptor)
        : fd(descriptor)
    {
    }
    ~_descriptor() { ::close(fd); }
    _descriptor(const _descriptor&) = delete;
    _descriptor& operator=(const _descriptor&) = delete;
    int fd;
};

// The bytes of the profile file. The name's bytes go to the system as they were read (UTF-8, or
// whatever bytes a name that is no valid UTF-8 holds), and only a regular file is opened: a device
// or a pipe could give bytes without end, block the open or be acted on by it.
std::string read_profile(const std::wstring& file_name)
{
    const std::string name = utils::wide_to_file_name(file_name);
    const nvt::platform::input_file opened = nvt::platform::open_input_file(name.c_str());
    if (!opened.is_open())
        throw_bad_argument(QEL_FILE, __LINE__, translate(k_unreadable), nvt::platform::input_file_refusal(opened));
    const _descriptor file(opened.fd);
    struct stat status { };
    if (::fstat(file.fd, &status) == 0 && static_cast<std::uintmax_t>(status.st_size) > k_profile_limit)
        throw_bad_argument(QEL_FILE, __LINE__, translate(k_unreadable), "The file is larger than 64 MiB");
    std::string bytes;
    char block[16384];
    for (;;) {
        const ssize_t got = ::read(file.fd, block, sizeof(block));
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            throw_bad_argument(QEL_FILE, __LINE__, translate(k_io_error), std::strerror(errno));
        if (got == 0)
            break;
        bytes.append(block, static_cast<std::size_t>(got));
        if (bytes.size() > k_profile_limit)
            throw_bad_argument(QEL_FILE, __LINE__, translate(k_unreadable), "The file is larger than 64 MiB");
    }
    if (bytes.empty())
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
