// The monitor profile published on an X11 root window, read from a private Xvfb server.
// The property is set through the X protocol and checked with xprop, the X utility.

#include "platform/display/x11_icc_profile.h"

#include "support/oracle_tool.h"
#include "support/test_support.h"
#include "support/xvfb_server.h"

#include <gtest/gtest.h>

#include <xcb/xcb.h>

#include <csignal>
#include <fstream>
#include <iterator>
#include <random>
#include <string>

#include <sys/wait.h>
#include <unistd.h>

namespace {

// Gives each test its own X server, so a property set by one test is not seen by the next, and a
// connection to set properties and read them back through.
class X11Profile : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_FALSE(server_.display().empty()) << "Xvfb did not start";
        connection_ = xcb_connect(server_.display().c_str(), nullptr);
        // xcb_connect does not return null on failure; the error has to be asked for.
        ASSERT_EQ(xcb_connection_has_error(connection_), 0);
        // The first root in the setup data belongs to screen 0, the number the tests read from.
        root_ = xcb_setup_roots_iterator(xcb_get_setup(connection_)).data->root;
    }
    void TearDown() override
    {
        // TearDown also runs when SetUp stopped at its first check, and then there is no
        // connection to close.
        if (connection_)
            xcb_disconnect(connection_);
    }

    void setProperty(const std::string& name, int format, const std::string& bytes)
    {
        xcb_intern_atom_reply_t* atom = xcb_intern_atom_reply(connection_,
            xcb_intern_atom(connection_, 0, static_cast<std::uint16_t>(name.size()), name.data()), nullptr);
        ASSERT_NE(atom, nullptr);
        // The protocol counts units of the given format, not bytes: 64 bytes at format 32 are 16
        // units.
        const auto units = static_cast<std::uint32_t>(bytes.size() / (format / 8));
        xcb_void_cookie_t cookie = xcb_change_property_checked(connection_, XCB_PROP_MODE_REPLACE, root_, atom->atom,
            XCB_ATOM_CARDINAL, static_cast<std::uint8_t>(format), units, bytes.data());
        std::free(atom);
        // Waits for the server's answer, so the property is in place, or its error known, when
        // this method returns.
        xcb_generic_error_t* error = xcb_request_check(connection_, cookie);
        EXPECT_EQ(error, nullptr);
        std::free(error);
    }

    nvt_test::XvfbServer server_;
    xcb_connection_t* connection_ = nullptr;
    xcb_window_t root_ = 0;
};

std::string fixture(const std::string& name)
{
    std::ifstream in(nvt_test::data_file(name), std::ios::binary);
    return { std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>() };
}

TEST_F(X11Profile, AMeasuredDisplayProfileOnTheRootWindowIsReadWhole)
{
    EXPECT_EQ(nvt::platform::read_x11_icc_profile(connection_, 0), ""); // nothing published yet
    const std::string t61 = fixture("icc/colord-ibm-t61.icc");
    setProperty("_ICC_PROFILE", 8, t61);
    EXPECT_EQ(nvt::platform::read_x11_icc_profile(connection_, 0), t61);

    // What the X server holds, as xprop prints it: the first bytes as decimal numbers.
    const std::string shown = nvt_test::run_tool("xprop", "-display " + server_.display() + " -root _ICC_PROFILE");
    // The bytes go through unsigned char because plain char may be signed: 200 would otherwise be
    // printed as -56.
    std::string first = "_ICC_PROFILE(CARDINAL) = ";
    for (int i = 0; i < 8; ++i)
        first += std::to_string(static_cast<unsigned char>(t61[i])) + (i < 7 ? ", " : "");
    EXPECT_EQ(shown.rfind(first, 0), 0u) << shown.substr(0, 200);
}

TEST_F(X11Profile, AProfileLargerThanOneRequestIsFetchedInParts)
{
    // 3145733 bytes. The 5 extra leave a remainder of 1 after division by 4, the unit in which X
    // counts property offsets, so the end of the data falls inside a unit.
    std::string big(3 * (1 << 20) + 5, '\0');
    // A fixed seed gives the same bytes on each run, and random content shows up a part that is
    // lost, repeated or out of order.
    std::mt19937 random(37);
    for (char& c : big)
        c = static_cast<char>(random());
    setProperty("_ICC_PROFILE", 8, big);
    EXPECT_EQ(nvt::platform::read_x11_icc_profile(connection_, 0), big);
}

TEST_F(X11Profile, AnythingButAnEightBitPropertyOfAnExistingScreenIsNoProfile)
{
    setProperty("_ICC_PROFILE", 32, std::string(64, '\1'));
    EXPECT_EQ(nvt::platform::read_x11_icc_profile(connection_, 0), "");
    // The property exists but holds nothing, which reads the same as no property.
    setProperty("_ICC_PROFILE", 8, "");
    EXPECT_EQ(nvt::platform::read_x11_icc_profile(connection_, 0), "");
    // With a readable property on screen 0, the empty results below can come only from the screen
    // number or the null connection.
    setProperty("_ICC_PROFILE", 8, "abc");
    EXPECT_EQ(nvt::platform::read_x11_icc_profile(connection_, 1), ""); // the server has one screen
    EXPECT_EQ(nvt::platform::read_x11_icc_profile(connection_, -1), "");
    EXPECT_EQ(nvt::platform::read_x11_icc_profile(nullptr, 0), "");
    EXPECT_EQ(nvt::platform::x11_icc_property_name(0), "_ICC_PROFILE");
    // Screen 0 uses the bare name; a later screen has its number appended.
    EXPECT_EQ(nvt::platform::x11_icc_property_name(2), "_ICC_PROFILE_2");
}

} // namespace
