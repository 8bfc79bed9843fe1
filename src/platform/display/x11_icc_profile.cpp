#include "platform/display/x11_icc_profile.h"

#include <xcb/xcb.h>

#include <cstdlib>
#include <memory>

namespace nvt::platform {

namespace {

struct free_deleter {
    void operator()(void* p) const { std::free(p); }
};

template <class T> using xcb_reply = std::unique_ptr<T, free_deleter>;

xcb_window_t root_of_screen(xcb_connection_t* connection, int screen)
{
    xcb_screen_iterator_t it = xcb_setup_roots_iterator(xcb_get_setup(connection));
    for (int i = 0; it.rem > 0; xcb_screen_next(&it), ++i)
        if (i == screen)
            return it.data->root;
    return XCB_WINDOW_NONE;
}

} // namespace

std::string x11_icc_property_name(int screen)
{
    std::string name = "_ICC_PROFILE";
    if (screen > 0)
        name += "_" + std::to_string(screen);
    return name;
}

std::string read_x11_icc_profile(xcb_connection_t* connection, int screen)
{
    if (connection == nullptr || screen < 0 || xcb_connection_has_error(connection) != 0)
        return {};
    const xcb_window_t root = root_of_screen(connection, screen);
    if (root == XCB_WINDOW_NONE)
        return {};

    // only_if_exists: a session that never published a profile has no such atom.
    const std::string name = x11_icc_property_name(screen);
    xcb_reply<xcb_intern_atom_reply_t> atom(xcb_intern_atom_reply(
        connection, xcb_intern_atom(connection, 1, static_cast<std::uint16_t>(name.size()), name.data()), nullptr));
    if (!atom || atom->atom == XCB_ATOM_NONE)
        return {};

    // The first request asks for no data: it answers the type, format and length, so the
    // length is checked before anything is fetched.
    xcb_reply<xcb_get_property_reply_t> probe(xcb_get_property_reply(
        connection, xcb_get_property(connection, 0, root, atom->atom, XCB_GET_PROPERTY_TYPE_ANY, 0, 0), nullptr));
    if (!probe || probe->format != 8 || probe->bytes_after == 0 || probe->bytes_after > k_max_root_profile_bytes)
        return {};
    const std::uint32_t total = probe->bytes_after;

    std::string bytes;
    bytes.reserve(total);
    // Offsets and lengths of the request count 32-bit units; fetch 1 MiB at a time.
    constexpr std::uint32_t chunk_units = 1u << 18;
    while (bytes.size() < total) {
        const auto offset_units = static_cast<std::uint32_t>(bytes.size() / 4);
        xcb_reply<xcb_get_property_reply_t> part(xcb_get_property_reply(connection,
            xcb_get_property(connection, 0, root, atom->atom, XCB_GET_PROPERTY_TYPE_ANY, offset_units, chunk_units),
            nullptr));
        if (!part || part->format != 8)
            return {};
        const int length = xcb_get_property_value_length(part.get());
        // Another client may replace the property between the requests: a length that no
        // longer fits what was announced means the profile changed underneath; give up.
        if (length <= 0 || bytes.size() + static_cast<std::size_t>(length) > total)
            return {};
        bytes.append(static_cast<const char*>(xcb_get_property_value(part.get())), static_cast<std::size_t>(length));
        if (part->bytes_after == 0)
            break;
    }
    if (bytes.size() != total)
        return {};
    return bytes;
}

} // namespace nvt::platform
