// The main of every application test program: the application object on the offscreen platform whose
// settings store lives in a private temporary folder, never in the user's own.

#include "base/nvt_core_lib.h"
#include "shell/application.h"
#include "standalone/standalone_entry.h"

#include <gtest/gtest.h>

#include <QSettings>
#include <QTemporaryDir>

#include <cstdlib>

int main(int argc, char** argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    QTemporaryDir home;
    if (!home.isValid())
        return 2;
    // Every way Qt finds a settings file points into the private folder.
    qputenv("XDG_CONFIG_HOME", home.filePath("config").toLocal8Bit());
    qputenv("XDG_CACHE_HOME", home.filePath("cache").toLocal8Bit());
    qputenv("XDG_DATA_HOME", home.filePath("data").toLocal8Bit());
    // The program's installed data (colour-space profiles) as the build tree holds it.
    const QByteArray dataDirs = qgetenv("XDG_DATA_DIRS");
    qputenv("XDG_DATA_DIRS",
        QByteArray(NVT_BUILD_DATA_DIR) + ":"
            + (dataDirs.isEmpty() ? QByteArray("/usr/local/share:/usr/share") : dataDirs));
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, home.filePath("config"));
    QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, home.filePath("config"));
    setStandaloneIdentity();

    int result = 0;
    {
        Application application(argc, argv);
        installCoreTranslator();
        result = RUN_ALL_TESTS();
    }
    // Tests that started the core leave it running; it goes down here, after every GUI object.
    NVTCoreLib::destroyInstance();
    return result;
}
