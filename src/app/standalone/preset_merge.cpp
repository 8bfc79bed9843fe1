#include "standalone/preset_merge.h"

#include "base/preset_manager.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>

#include <cstdio>

bool isPresetMergeRequest(const QStringList& arguments)
{
    return arguments.size() >= 3 && arguments.at(1).compare(QLatin1String("-preset_merge"), Qt::CaseInsensitive) == 0;
}

int runPresetMerge(const QStringList& arguments)
{
    PresetManager imported;
    if (!imported.loadFile(arguments.at(2), false)) {
        std::fprintf(stderr, "HDR Zentor: cannot read the presets file %s\n", qPrintable(arguments.at(2)));
        return -1;
    }
    // A folder names the user's file outright, also when it does not exist yet: the merge then
    // creates it there rather than in the default place.
    QString userPath;
    if (arguments.size() == 4) {
        userPath = arguments.at(3) + QLatin1Char('/') + QCoreApplication::applicationName()
            + QStringLiteral("/Presets/Presets.xml");
        PresetManager::setPresetsPath(userPath);
        QDir().mkpath(QFileInfo(userPath).absolutePath());
    }

    PresetManager user;
    if (userPath.isEmpty())
        userPath = user.presetsPath();
    // Only a missing file starts the merge from nothing; one that exists but cannot be read is
    // left as it is, never overwritten with the imported presets alone.
    if (QFileInfo::exists(userPath) && !user.loadFile(userPath, false)) {
        std::fprintf(
            stderr, "HDR Zentor: cannot read the presets file %s; it is left unchanged\n", qPrintable(userPath));
        return -1;
    }
    user.mergePresets(imported.presets());
    if (!user.saveFile(userPath, PresetItem::KindAll)) {
        std::fprintf(stderr, "HDR Zentor: cannot write the presets file %s (%s)\n", qPrintable(userPath),
            qPrintable(user.lastError()));
        return -1;
    }
    return 0;
}
