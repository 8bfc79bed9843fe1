#pragma once
// The embedded-profile choice the TIFF and JPEG save pages share.

#include <QString>

class QComboBox;
class QWidget;

/// Profile types as stored: 1 the user's own file, 2 Adobe RGB, 3 ProPhoto, 4 sRGB. The
/// built-in profiles are installed data in the folder "Color Space Profiles" of the program's
/// data folder. Every key lives under `prefix` ("Settings/tiff", "Settings/jpeg").
class ProfileChoice {
public:
    static constexpr int k_user = 1;
    static constexpr int k_adobe = 2;
    static constexpr int k_prophoto = 3;
    static constexpr int k_srgb = 4;

    /// `defaultType` is the type read when none is stored.
    ProfileChoice(const QString& prefix, int defaultType);

    /// The installed "Color Space Profiles" folder, found through the program's data folders
    /// (programDataFolders: the XDG ones, then the one beside the program); the first data
    /// folder's one when none holds it.
    static QString profilesFolder();

    /// The stored profile type (the default when missing).
    int storedType() const;
    /// Type 1: the stored user file (the screen profile when none); 2 to 4: the built-in
    /// file; any other type: empty. In native separators.
    QString profileFilePath(int type) const;
    /// Type 1 stores the type and the user file, 2 to 4 the type and the built-in path; any
    /// other type writes nothing.
    void storeProfile(int type, const QString& path) const;
    /// Refills the combo: the user file's base name (data 1) when the stored type is 1, then
    /// "Adobe RGB", "ProPhoto", "sRGB" (data 2, 3, 4), a separator and `browseText` (no data);
    /// selects the stored type's entry.
    void fillCombo(QComboBox* combo, const QString& browseText) const;

    /// Entry `index` of a combo filled by fillCombo was picked. The last entry (browse) changes
    /// nothing and returns false: the caller browses. A profile type makes its file `current`
    /// (and `user` for type 1) and stores it; returns true.
    bool pickEntry(const QComboBox* combo, int index, QString& current, QString& user) const;
    /// Asks for a profile file. A chosen one becomes `current` and `user`, is stored as the
    /// user's profile and the combo is refilled; returns whether one was chosen.
    bool browseUserProfile(
        QWidget* parent, QComboBox* combo, const QString& browseText, QString& current, QString& user) const;

private:
    QString key(const char* suffix) const;

    QString prefix_;
    int defaultType_;
};
