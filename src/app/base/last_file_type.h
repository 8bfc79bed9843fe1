#pragma once
// The process-wide type of the file last picked in an open dialog: the file-open command loads
// it from the settings before it asks for a file and stores it back afterwards, and the plain
// open dialog sets it to the type it detected in the chosen file.

/// The current value (10, all supported types, until set).
int lastFileType();
void setLastFileType(int typeId);
