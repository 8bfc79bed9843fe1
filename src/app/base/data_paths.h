#pragma once
// Where the program finds the data it ships with (colour-space profiles, the user manual).

#include <QString>
#include <QStringList>

/// The program's data folders, first found first: "NVT/HDR Zentor 2" in each XDG data folder
/// (XDG_DATA_HOME, then XDG_DATA_DIRS), then the same folder in the "share" folder beside the
/// program: "<program folder>/../share" for an installed program, "<program folder>/../../share"
/// for one run from the build tree (whose build copies the data there). Folders that do not
/// exist are listed too.
QStringList programDataFolders();

/// The first existing file or folder `relative` below one of programDataFolders(); empty when
/// there is none.
QString locateProgramData(const QString& relative);
