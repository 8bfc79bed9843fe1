#pragma once
// Where the system's monitor profile comes from: the display's own profile (on X11 the
// root window's "_ICC_PROFILE"), else a standard sRGB profile found in the colour folders,
// else the sRGB profile that ships inside the program.

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <memory>

/// What the system tells about monitor profiles. The default asks X11 and the usual
/// colour folders; tests put a fake in its place (ImageConverter::setSystemProfileSource).
/// Called from the GUI thread and from the profile watcher's thread.
class SystemProfileSource {
public:
    virtual ~SystemProfileSource() = default;
    /// The bytes of the display's own profile; empty when the display publishes none.
    virtual QByteArray displayProfile() const = 0;
    /// The folders searched for a standard sRGB profile, in order of preference.
    virtual QStringList colorFolders() const = 0;
};

/// The bytes of the sRGB profile that ships inside the program (colord's sRGB profile).
QByteArray bundledSrgbProfile();

/// The default source: on the xcb platform the root window's "_ICC_PROFILE" of screen 0;
/// on any other platform (offscreen, Wayland) no display profile. Colour folders: the
/// user's (GenericDataLocation + "/icc", i.e. ~/.local/share/icc), then "/usr/share/color/icc".
std::shared_ptr<const SystemProfileSource> makeDefaultSystemProfileSource();

/// The system profile path by the rule: a display profile is written once to
/// "<AppLocalDataLocation>/display-profiles/display-<16 hex digits of its SHA-256>.icc"
/// (so a changed profile gets a new path) and that path is answered; else the first of
/// "sRGB.icc", "sRGB.icm", "colord/sRGB.icc" found in a colour folder; else the bundled
/// profile written to "<AppLocalDataLocation>/display-profiles/sRGB.icc". Empty only when
/// none of them can be had (nothing writable). Never throws.
QString resolveSystemProfilePath(const SystemProfileSource& source);
