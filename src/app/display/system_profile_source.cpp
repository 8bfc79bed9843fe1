/*
 * Turns whatever profile the system offers into the path of a file on disk. A SystemProfileSource
 * supplies raw bytes and search folders, and resolveSystemProfilePath tries them in order, going
 * through ensureFile whenever bytes held in memory have to become a file. Repeated calls with the
 * same bytes give the same path and leave a matching file untouched.
 */
#include "display/system_profile_source.h"

#include "platform/display/x11_icc_profile.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QSaveFile>
#include <QStandardPaths>

// The sRGB profile compiled into the program (display/profiles/sRGB.icc).
extern const unsigned char nvt_bundled_srgb_profile[];
extern const std::size_t nvt_bundled_srgb_profile_size;

namespace {

class DefaultSystemProfileSource final : public SystemProfileSource {
public:
    QByteArray displayProfile() const override
    {
        auto* app = qobject_cast<QGuiApplication*>(QCoreApplication::instance());
        if (app == nullptr || QGuiApplication::platformName() != QLatin1String("xcb"))
            return {};
        auto* x11 = app->nativeInterface<QNativeInterface::QX11Application>();
        if (x11 == nullptr)
            return {};
        const std::string bytes = nvt::platform::read_x11_icc_profile(x11->connection(), 0);
        return QByteArray(bytes.data(), static_cast<qsizetype>(bytes.size()));
    }

    QStringList colorFolders() const override
    {
        return { QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) + QStringLiteral("/icc"),
            QStringLiteral("/usr/share/color/icc") };
    }
};

QString profileFolder()
{
    const QString base = QStandardPaths::writableLocation(QStandardPaths::AppLocalDataLocation);
    // An empty base would otherwise yield /display-profiles at the file system root; the caller
    // takes the empty result as nowhere to write.
    if (base.isEmpty())
        return {};
    return base + QStringLiteral("/display-profiles");
}

// Writes `bytes` to `path` unless a file of exactly those bytes is there already.
bool ensureFile(const QString& path, const QByteArray& bytes)
{
    QFile existing(path);
    // The size test comes first, so a file of another length is not read into memory.
    if (existing.size() == bytes.size() && existing.open(QIODevice::ReadOnly) && existing.readAll() == bytes)
        return true;
    existing.close();
    if (!QDir().mkpath(QFileInfo(path).absolutePath()))
        return false;
    // QSaveFile writes to a temporary file and renames it in commit(), so a reader finds the old
    // or the complete new profile, not a half-written one.
    QSaveFile out(path);
    if (!out.open(QIODevice::WriteOnly))
        return false;
    if (out.write(bytes) != bytes.size()) {
        out.cancelWriting();
        return false;
    }
    return out.commit();
}

} // namespace

QByteArray bundledSrgbProfile()
{
    // No copy is made: the array points at the compiled-in data, which lives as long as the
    // program.
    return QByteArray::fromRawData(
        reinterpret_cast<const char*>(nvt_bundled_srgb_profile), static_cast<qsizetype>(nvt_bundled_srgb_profile_size));
}

std::shared_ptr<const SystemProfileSource> makeDefaultSystemProfileSource()
{
    return std::make_shared<DefaultSystemProfileSource>();
}

QString resolveSystemProfilePath(const SystemProfileSource& source)
{
    const QString folder = profileFolder();
    const QByteArray display = source.displayProfile();
    if (!display.isEmpty() && !folder.isEmpty()) {
        // Sixteen hex digits are the first 8 bytes of the digest; equal bytes map to one name.
        const QByteArray digest = QCryptographicHash::hash(display, QCryptographicHash::Sha256).toHex().left(16);
        const QString path
            = folder + QStringLiteral("/display-") + QString::fromLatin1(digest) + QStringLiteral(".icc");
        if (ensureFile(path, display))
            return path;
    }
    for (const QString& colorFolder : source.colorFolders()) {
        // Folder order outranks name order: sRGB.icm in the first folder wins over sRGB.icc in the
        // second.
        for (const char* name : { "sRGB.icc", "sRGB.icm", "colord/sRGB.icc" }) {
            const QString path = colorFolder + QLatin1Char('/') + QLatin1String(name);
            if (QFileInfo(path).isFile())
                return path;
        }
    }
    if (folder.isEmpty())
        return {};
    const QString path = folder + QStringLiteral("/sRGB.icc");
    return ensureFile(path, bundledSrgbProfile()) ? path : QString();
}
