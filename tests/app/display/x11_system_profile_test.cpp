// The system monitor profile on a real X11 display: the program run on the xcb platform of a
// private Xvfb server takes the root window's "_ICC_PROFILE"; without one, or on another
// platform, it falls back to an sRGB profile.

#include "support/app_test_support.h"
#include "support/xvfb_server.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <xcb/xcb.h>

namespace {

using nvt_app_test::dataPath;

QByteArray fileBytes(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return file.readAll();
}

class X11SystemProfile : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_FALSE(server_.display().empty()) << "Xvfb did not start";
        ASSERT_TRUE(home_.isValid());
    }

    void publish(const QByteArray& bytes)
    {
        xcb_connection_t* connection = xcb_connect(server_.display().c_str(), nullptr);
        ASSERT_EQ(xcb_connection_has_error(connection), 0);
        const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(connection)).data->root;
        xcb_intern_atom_reply_t* atom
            = xcb_intern_atom_reply(connection, xcb_intern_atom(connection, 0, 12, "_ICC_PROFILE"), nullptr);
        ASSERT_NE(atom, nullptr);
        xcb_change_property(connection, XCB_PROP_MODE_REPLACE, root, atom->atom, XCB_ATOM_CARDINAL, 8,
            static_cast<std::uint32_t>(bytes.size()), bytes.constData());
        std::free(atom);
        xcb_aux_sync_free(connection);
    }

    // Runs the probe on `platform` and answers the path it printed.
    QString probe(const char* platform)
    {
        QProcess process;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("DISPLAY", QString::fromStdString(server_.display()));
        env.insert("QT_QPA_PLATFORM", platform);
        env.insert("XDG_DATA_HOME", home_.filePath("data"));
        env.insert("XDG_CONFIG_HOME", home_.filePath("config"));
        // libxkbcommon-x11 hands strndup strings that end at their buffer's end, which the
        // strict string checks report although the read stops in time.
        const QString asan = env.value("ASAN_OPTIONS");
        env.insert("ASAN_OPTIONS", asan + (asan.isEmpty() ? "" : ":") + "strict_string_checks=0");
        process.setProcessEnvironment(env);
        process.start(QStringLiteral(NVT_DISPLAY_PROFILE_PROBE), {});
        EXPECT_TRUE(process.waitForFinished(60000));
        EXPECT_EQ(process.exitCode(), 0) << process.readAllStandardError().toStdString();
        return QString::fromUtf8(process.readAllStandardOutput()).trimmed();
    }

    static void xcb_aux_sync_free(xcb_connection_t* connection)
    {
        // A round trip makes sure the server has the property before the probe asks.
        std::free(xcb_get_input_focus_reply(connection, xcb_get_input_focus(connection), nullptr));
        xcb_disconnect(connection);
    }

    nvt_test::XvfbServer server_;
    QTemporaryDir home_;
};

TEST_F(X11SystemProfile, TheRootWindowsProfileIsTheSystemProfileOnX11Only)
{
    const QString without = probe("xcb");
    ASSERT_FALSE(without.isEmpty());
    EXPECT_FALSE(QFileInfo(without).fileName().startsWith("display-")) << without.toStdString();

    const QByteArray t61 = fileBytes(dataPath("icc/colord-ibm-t61.icc"));
    publish(t61);
    const QString with = probe("xcb");
    EXPECT_TRUE(QFileInfo(with).fileName().startsWith("display-")) << with.toStdString();
    EXPECT_EQ(fileBytes(with), t61);

    // Off X11 (offscreen here, Wayland alike) the root window is not asked.
    EXPECT_EQ(probe("offscreen"), without);
}

} // namespace
