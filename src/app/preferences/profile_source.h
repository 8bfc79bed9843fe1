#pragma once
// Where the save pages get the screen profile and the user's own profile file from.
// Declared here, on the floor of the save pages; defined on the display floor
// (display/profile_source.cpp), which owns the display converter that answers.

#include <QString>

#include <functional>

class QWidget;

namespace profile_source {

/// The screen's ICC profile file (the display converter's system profile).
QString systemProfilePath();

/// The display converter's "Open ICC profile" dialog over `parent`; the chosen path, empty
/// when cancelled.
QString browseProfile(QWidget* parent);

/// Answers browseProfile in place of the dialog (tests); an empty function restores the dialog.
void setBrowseHook(std::function<QString(QWidget*)> hook);

} // namespace profile_source
