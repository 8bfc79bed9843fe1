#pragma once
// The command-line mode that merges a presets file into the user's presets.

#include <QStringList>

/// Whether the argument list (program path first) asks for the preset merge: at least three
/// entries and "-preset_merge", in any letter case, as the first argument.
bool isPresetMergeRequest(const QStringList& arguments);

/// Merges the presets file of entry 2 into the user's presets (entry 3, used only when the list has
/// exactly four entries, names the folder under which the user's presets file lives). Presets with
/// a twin among the user's (equal kind, type name and name) are left out; the rest are appended.
/// Answers 0 when the user's file was written, -1 when the import file cannot be read, when the
/// user's existing file cannot be read (it stays untouched) or when the save fails.
int runPresetMerge(const QStringList& arguments);
