// The preferences dialog as a user meets it, for the screenshot check under a real X server:
// the program starts as the standalone one does, opens the preferences from the settings
// manager over the main window, clicks every tab (and every tab of the Export page) with the
// mouse and saves the screen around the dialog for each, then closes the dialog and ends.
//
//   preferences_screen OUTPUT_DIR

#include "base/nvt_core_lib.h"
#include "base/preset_manager.h"
#include "preferences/preferences.h"
#include "preferences/settings_manager.h"
#include "shell/app_manager.h"
#include "shell/application.h"
#include "shell/main_window.h"
#include "standalone/standalone_entry.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QPixmap>
#include <QScreen>
#include <QTabBar>
#include <QTabWidget>
#include <QTest>
#include <QTimer>

#include <cstdio>

namespace {

int g_failures = 0;

void shoot(const QWidget& dialog, const QString& file)
{
    QTest::qWait(600);
    const QRect area = dialog.frameGeometry().adjusted(-24, -24, 24, 24);
    const QPixmap screen
        = QGuiApplication::primaryScreen()->grabWindow(0, area.x(), area.y(), area.width(), area.height());
    if (screen.isNull() || !screen.save(file)) {
        std::fprintf(stderr, "preferences: cannot save %s\n", qPrintable(file));
        ++g_failures;
        return;
    }
    std::printf("preferences: saved %s (%dx%d dialog)\n", qPrintable(file), dialog.width(), dialog.height());
}

void clickTab(QTabWidget* tabs, int index)
{
    QTabBar* bar = tabs->tabBar();
    QTest::mouseClick(bar, Qt::LeftButton, Qt::NoModifier, bar->tabRect(index).center());
    if (tabs->currentIndex() != index) {
        std::fprintf(stderr, "preferences: a click did not select the tab \"%s\"\n", qPrintable(tabs->tabText(index)));
        ++g_failures;
    }
}

void walkTabs(const QString& out)
{
    auto* dialog = qobject_cast<Preferences*>(QApplication::activeModalWidget());
    if (!dialog) {
        std::fprintf(stderr, "preferences: the dialog did not open\n");
        ++g_failures;
        QCoreApplication::exit(1);
        return;
    }
    QTabWidget* tabs = dialog->tabWidget();
    for (int i = 0; i < tabs->count(); ++i) {
        clickTab(tabs, i);
        const QString name = tabs->tabText(i).toLower();
        shoot(*dialog, out + "/preferences-" + name + ".png");
        if (auto* inner = tabs->widget(i)->findChild<QTabWidget*>("exportTabWidget")) {
            for (int j = 0; j < inner->count(); ++j) {
                clickTab(inner, j);
                shoot(*dialog, out + "/preferences-" + name + "-" + inner->tabText(j).toLower() + ".png");
            }
        }
    }
    dialog->close();
}

/// A few global presets in the user's presets file, so the Presets tab shows rows.
void writeSamplePresets()
{
    QFile file(PresetManager().presetsPath());
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return;
    file.write(R"(<?xml version="1.0" encoding="UTF-8"?>
<operations>
    <operation description="Natural" kind="const" name="Global Preset" version="6.0.5407"/>
    <operation description="Dramatic" kind="const" name="Global Preset" version="6.0.5407"/>
    <operation description="Soft evening" kind="user" name="Global Preset" version="6.0.5407"/>
    <operation description="Architecture" kind="user" name="Global Preset" version="6.0.5407"/>
    <operation description="Last used" kind="recent" name="Global Preset" version="6.0.5407"/>
</operations>
)");
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: preferences_screen OUTPUT_DIR\n");
        return 2;
    }
    const QString out = QString::fromLocal8Bit(argv[1]);
    QDir().mkpath(out);
    NVTCoreLib::instance();
    setStandaloneIdentity();
    int code = 0;
    {
        Application application(argc, argv);
        writeSamplePresets();
        CoreAppManager::createInstance<AppManager>();
        MainWindow* window = AppManager::instance()->mainWindow();
        window->showAtStartup();
        QTimer::singleShot(800, window, [window, out] {
            QTimer::singleShot(800, window, [out] { walkTabs(out); });
            AppManager::instance()->settingsManager()->slotShowSettings(0);
            QCoreApplication::exit(g_failures ? 1 : 0);
        });
        code = QApplication::exec();
        CoreAppManager::destroyInstance();
        NVTCoreLib::destroyInstance();
    }
    return code;
}
