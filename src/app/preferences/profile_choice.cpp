/*
 * Keeps the ICC profile choice of a save page in the settings, under keys that begin with the
 * page's prefix. The stored type number drives the rest: the file path is worked out from it, the
 * combo is filled from it, and a pick writes it back. fillCombo has to come before pickEntry,
 * which relies on the entry data and on the browse entry being last. The object holds just the
 * prefix and the default type, so two objects with one prefix see each other's changes.
 */
#include "preferences/profile_choice.h"

#include "base/data_paths.h"
#include "preferences/profile_source.h"

#include <QComboBox>
#include <QDir>
#include <QFileInfo>
#include <QSettings>

namespace {

constexpr char k_folder[] = "Color Space Profiles";
constexpr char k_typeKey[] = "/profile_type";
constexpr char k_userKey[] = "/user_profile";
// storeProfile writes this for the built-in types, but profileFilePath rebuilds a built-in path
// from the type and the folder instead of reading it.
constexpr char k_profileKey[] = "/profile";

QString builtInFile(int type)
{
    switch (type) {
    case ProfileChoice::k_adobe:
        return QStringLiteral("AdobeRGB1998.icc");
    case ProfileChoice::k_prophoto:
        return QStringLiteral("ProPhoto.icm");
    case ProfileChoice::k_srgb:
        return QStringLiteral("sRGB.icm");
    default:
        return QString();
    }
}

} // namespace

ProfileChoice::ProfileChoice(const QString& prefix, int defaultType)
    : prefix_(prefix)
    , defaultType_(defaultType)
{
}

QString ProfileChoice::profilesFolder()
{
    const QString found = locateProgramData(QLatin1String(k_folder));
    if (!found.isEmpty())
        return found;
    const QStringList folders = programDataFolders();
    return (folders.isEmpty() ? QString() : folders.first()) + QLatin1Char('/') + QLatin1String(k_folder);
}

QString ProfileChoice::key(const char* suffix) const
{
    return prefix_ + QLatin1String(suffix);
}

int ProfileChoice::storedType() const
{
    return QSettings().value(key(k_typeKey), defaultType_).toInt();
}

QString ProfileChoice::profileFilePath(int type) const
{
    QString path;
    if (type == k_user)
        path = QSettings().value(key(k_userKey), profile_source::systemProfilePath()).toString();
    else if (type >= k_adobe && type <= k_srgb)
        path = profilesFolder() + QLatin1Char('/') + builtInFile(type);
    return QDir::toNativeSeparators(path);
}

// A built-in choice leaves the user key alone, so the user's file can still be found when type 1
// is stored again.
void ProfileChoice::storeProfile(int type, const QString& path) const
{
    QSettings settings;
    if (type == k_user) {
        settings.setValue(key(k_typeKey), type);
        settings.setValue(key(k_userKey), path);
    } else if (type >= k_adobe && type <= k_srgb) {
        settings.setValue(key(k_typeKey), type);
        settings.setValue(key(k_profileKey), path);
    }
}

void ProfileChoice::fillCombo(QComboBox* combo, const QString& browseText) const
{
    if (!combo)
        return;
    combo->clear();
    const int type = storedType();
    // Without a user entry the index is the type minus 2: Adobe RGB (2) gives 0 and sRGB (4) gives
    // 2.
    int selected = type - k_adobe;
    if (type == k_user) {
        combo->addItem(QFileInfo(profileFilePath(k_user)).baseName(), k_user);
        selected = 0;
    }
    combo->addItem(QStringLiteral("Adobe RGB"), k_adobe);
    combo->addItem(QStringLiteral("ProPhoto"), k_prophoto);
    combo->addItem(QStringLiteral("sRGB"), k_srgb);
    combo->insertSeparator(combo->count());
    combo->addItem(browseText);
    combo->setCurrentIndex(selected);
}

bool ProfileChoice::pickEntry(const QComboBox* combo, int index, QString& current, QString& user) const
{
    if (index == combo->count() - 1)
        return false;
    const int type = combo->itemData(index).toInt();
    // The separator carries no data and reads as 0, so landing on it counts as handled and changes
    // nothing.
    if (type < k_user || type > k_srgb)
        return true;
    current = profileFilePath(type);
    if (type == k_user)
        user = current;
    storeProfile(type, current);
    return true;
}

bool ProfileChoice::browseUserProfile(
    QWidget* parent, QComboBox* combo, const QString& browseText, QString& current, QString& user) const
{
    const QString path = profile_source::browseProfile(parent);
    if (path.isEmpty())
        return false;
    current = user = path;
    // The store comes before the refill because fillCombo reads the type and the user file back
    // from the settings.
    storeProfile(k_user, path);
    fillCombo(combo, browseText);
    return true;
}
